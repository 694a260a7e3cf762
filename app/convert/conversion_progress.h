// The progress of a conversion as the panels see it: the engine's progress
// callback posts the percentage as a notification on the application's
// notification centre, on the converting thread.
#pragma once

namespace app {

// Its object is the percentage (0 to 100) as a float.
inline constexpr const char* kConversionProgressNotification = "com.vorand.pilu360player.progress";

// A function of the engine's callback shape; the context is not used.
void post_conversion_progress(void* context, float percent);

}  // namespace app
