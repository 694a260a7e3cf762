// The engine's photo entry, and the photo seam service of the two-lens grid
// calls. The entry converts through the photo converter under the engine's
// process-wide gate, as transcode_run does. The seam service only decodes a
// photo and runs the seam test on lens records of its own, so it shares no
// state with a run and never waits for one: opening a photo in the viewer
// does not wait for a conversion or a merge.
//
// The calibration library asks for the seam mode of lens-model-1302 photos
// through a hook that the photo converter, which sits above it, must fill.
// The engine fills it when the program starts: this file is always linked
// into programs that use the engine (see the engine's CMakeLists.txt), and
// its registration runs during static initialisation.
#include <mutex>

#include "calibration/photo_seam_mode.h"
#include "engine/run/run_gate.h"
#include "engine/run/run_state.h"
#include "engine/transcode.h"
#include "photo/panorama_photo.h"

namespace {

struct PhotoSeamServiceRegistration {
    PhotoSeamServiceRegistration() { photo_seam_mode_register(decode_calibration_photo); }
};

const PhotoSeamServiceRegistration registration;

}  // namespace

// Named by the linker option that keeps this file in every program.
extern "C" {
extern const int panoview_engine_photo_entry;
const int panoview_engine_photo_entry = 1;
}

int transcode_image(const char* input_path, const char* output_path, int rotation, int nadir_logo,
                    int quality, const unsigned char* logo_image, int logo_image_size,
                    int logo_height, int logo_rotation) {
    std::lock_guard<std::mutex> gate(engine_run_gate());
    // As for a run: a stop asked between runs does not stop this one, the
    // caller's own token does, also when it was set before the call.
    stop_requested = 0;
    if (run_stop_asked()) return TC_STOPPED;
    return convert_panorama_photo_stoppable(input_path, output_path, rotation, nadir_logo, quality,
                                            logo_image, logo_image_size, logo_height, logo_rotation,
                                            run_stop_asked);
}
