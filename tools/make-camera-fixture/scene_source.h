// The --scene picture source: the fixture's media drawn by the fisheye
// renderer from an equirectangular picture or video.
#pragma once

#include <string>

#include "tools/make-camera-fixture/fixture_options.h"

// Renders opts.scene with the two-lens record the options describe into a
// file in work_dir (an MP4, or a JPEG when opts.out names one) and stores its
// path in `media`. False with a message on failure.
bool prepare_scene_media(const FixtureOptions& opts, const std::string& work_dir,
                         std::string* media, std::string* error);
