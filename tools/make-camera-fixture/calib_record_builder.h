// Builds the plaintext calibration record a camera would write.
#pragma once

#include "tools/make-camera-fixture/fixture_options.h"

#include <cstdint>
#include <vector>

// The record, tag included: header (tag, total length, item count, used
// length), then the name, camera-type and lens items, with the record damage
// of the options (oversized total, item past the end, lens length, long name,
// no camera type) applied. Empty for --camera none.
std::vector<uint8_t> build_calibration_record(const FixtureOptions& opts);
