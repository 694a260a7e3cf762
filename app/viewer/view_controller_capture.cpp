// The viewer's screenshots and screen recording: the two bar buttons, the
// frames the render view grabs while recording, and stopping a recording
// when the window closes. The recorder and the result alerts come with the
// recording code; until then the buttons do nothing.
#include "app/viewer/view_controller.h"

void ViewController::screenShotAction() {}

void ViewController::screenRecordAction() {}

void ViewController::onGrapFrame(const uint8_t*, float, float) {}

void ViewController::stopRecordingAtClose() { setRecordingOn(false); }
