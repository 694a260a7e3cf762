// The end of a sink whose output belongs to the main thread (the device's
// QAudioSink). A player closes its sink on whatever thread it ends on; the
// output itself is stopped on the main thread, at once when the close comes
// from there, otherwise posted to the main event loop. A close posted after
// that loop has ended would never run: finish_posted_audio_closes()
// (platform/audio_sink.h) runs such closes at the application's end.
// Internal to the sinks.
#pragma once

#include <functional>

namespace platform {

void close_on_main_thread(std::function<void()> finish);

}  // namespace platform
