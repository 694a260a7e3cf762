// The web pages the share sheet opens: settings of the application, all
// https addresses (the workspace opens nothing else).
#pragma once

namespace app {

inline constexpr const char* kYoutubeUploadPage = "https://www.youtube.com/upload";
inline constexpr const char* kYoukuUploadPage = "https://mp.youku.com/new/upload";
inline constexpr const char* kFacebookPage = "https://www.facebook.com/?ref=panoview";

}  // namespace app
