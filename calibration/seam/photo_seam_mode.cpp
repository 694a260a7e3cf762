/*
 * Keeps the registered service in an atomic pointer; a query with no service, or any nonzero
 * answer, yields 1, so results are only 0 or 1.
 */
#include "calibration/photo_seam_mode.h"

#include <atomic>

namespace {

std::atomic<PhotoSeamModeService> registered{nullptr};

}  // namespace

void photo_seam_mode_register(PhotoSeamModeService service) {
    registered.store(service);
}

int photo_seam_mode(const char* path) {
    const PhotoSeamModeService service = registered.load();
    if (service == nullptr) return 1;
    return service(path) == 0 ? 0 : 1;
}
