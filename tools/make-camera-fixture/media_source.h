// Where the fixture's media comes from, before the block is added.
#pragma once

#include "tools/make-camera-fixture/fixture_options.h"

#include <string>

// Produces the media file that receives the calibration block and stores its
// path in `media`. `work_dir` is a private folder (mode 0700) that lives
// until the fixture is written; a source that draws its own pictures writes
// its file there. Today the media is the --from file as it is; picture
// sources (for example a renderer of the camera's fisheye pictures) are
// chosen here from the options. False with a message on failure.
bool prepare_fixture_media(const FixtureOptions& opts, const std::string& work_dir,
                           std::string* media, std::string* error);
