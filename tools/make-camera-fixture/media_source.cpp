/*
 * Chooses the media that will receive the block: a rendered scene when --scene is given, otherwise
 * the --from path as it is, once it is readable.
 */
#include "tools/make-camera-fixture/media_source.h"

#include "tools/make-camera-fixture/scene_source.h"

#include <unistd.h>

bool prepare_fixture_media(const FixtureOptions& opts, const std::string& work_dir,
                           std::string* media, std::string* error) {
    if (!opts.scene.empty()) return prepare_scene_media(opts, work_dir, media, error);
    if (access(opts.from.c_str(), R_OK) != 0) {
        *error = "cannot read " + opts.from;
        return false;
    }
    *media = opts.from;
    return true;
}
