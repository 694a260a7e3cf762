/*
 * Decides whether a photo's XMP segment marks it as a maker panorama. It fetches the segment and
 * finds the first GPano:UsePanoramaViewer property. It then checks that the property's value reads
 * "true" in element or attribute form, and finally requires the stitching software name anywhere
 * in the same bytes. Returns 1 only when all three hold, and 0 otherwise, including when there is
 * no segment.
 */
#include "calibration/xmp_panorama.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "calibration/jpeg_app1_reader.h"

namespace {

constexpr std::string_view kViewerProperty = "GPano:UsePanoramaViewer";
// "true" starts one character after the name (element form: ">true") or two
// (attribute form: "=\"true\"").
constexpr size_t kValueOffsets[] = {kViewerProperty.size() + 1, kViewerProperty.size() + 2};

// Byte-wise search giving the offset of the first match, or npos when there is none.
size_t find(std::span<const uint8_t> bytes, std::string_view what) {
    const auto* w = reinterpret_cast<const uint8_t*>(what.data());
    const auto it = std::search(bytes.begin(), bytes.end(), w, w + what.size());
    return it == bytes.end() ? std::string_view::npos : static_cast<size_t>(it - bytes.begin());
}

bool is_true_at(std::span<const uint8_t> bytes, size_t at) {
    constexpr std::string_view kTrue = "true";
    // Because at can lie past the end, the subtraction runs only after at <= size, so it cannot
    // wrap. For example, size 10 and at 8 leave 2 < 4 bytes, which gives false.
    if (at > bytes.size() || bytes.size() - at < kTrue.size()) return false;
    for (size_t i = 0; i < kTrue.size(); ++i) {
        // Only the file byte is lowered, so "TRUE" or "True" also match.
        if (std::tolower(bytes[at + i]) != kTrue[i]) return false;
    }
    return true;
}

}  // namespace

int xmp_is_maker_panorama(const char* path) {
    int size = 0;
    // The segment is released with std::free on every return path.
    std::unique_ptr<uint8_t, decltype(&std::free)> segment(jpeg_find_xmp_app1(path, &size), &std::free);
    if (!segment || size <= 0) return 0;
    const std::span<const uint8_t> bytes(segment.get(), static_cast<size_t>(size));
    const size_t name = find(bytes, kViewerProperty);
    if (name == std::string_view::npos) return 0;
    const bool viewer = std::any_of(std::begin(kValueOffsets), std::end(kValueOffsets),
                                    [&](size_t offset) { return is_true_at(bytes, name + offset); });
    if (!viewer) return 0;
    // The name is sought in the whole segment, independent of where the property sits.
    return find(bytes, {kStitchingSoftwareName, kStitchingSoftwareNameSize}) != std::string_view::npos ? 1 : 0;
}
