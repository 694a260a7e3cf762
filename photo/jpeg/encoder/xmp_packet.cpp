// Text of the panorama XMP packet.
#include "photo/jpeg/encoder/xmp_packet.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "calibration/xmp_panorama.h"

namespace {

// The identifier of XMP in JPEG APP1 segments, with its terminating zero byte.
constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";

class Appender {
public:
    explicit Appender(char (&out)[kXmpPacketCapacity]) : out_(out) {}
    void bytes(const char* s, size_t n) {
        // Clamps n to the room left, so once the buffer is full later bytes are dropped: a packet
        // longer than kXmpPacketCapacity comes out cut short rather than written past the end.
        n = std::min(n, sizeof(out_) - size_);
        std::memcpy(out_ + size_, s, n);
        size_ += n;
    }
    void text(const char* s) { bytes(s, std::strlen(s)); }
    int size() const { return static_cast<int>(size_); }

private:
    char (&out_)[kXmpPacketCapacity];
    size_t size_ = 0;
};

}  // namespace

int jpeg_panorama_xmp_packet(int64_t width, int64_t height, char (&out)[kXmpPacketCapacity]) {
    // 24 characters hold any int64_t in decimal: at most 19 digits, a minus sign and the
    // terminating zero.
    char w[24], h[24];
    std::snprintf(w, sizeof w, "%" PRId64, width);
    std::snprintf(h, sizeof h, "%" PRId64, height);
    // The name is copied by its size and given a zero byte here so that text(), which measures
    // with strlen, can append it.
    char maker[kStitchingSoftwareNameSize + 1];
    std::memcpy(maker, kStitchingSoftwareName, kStitchingSoftwareNameSize);
    maker[kStitchingSoftwareNameSize] = '\0';

    const char* const properties[][2] = {
        {"UsePanoramaViewer", "True"},
        {"ProjectionType", "equirectangular"},
        {"CroppedAreaImageHeightPixels", h},
        {"CroppedAreaImageWidthPixels", w},
        {"FullPanoHeightPixels", h},
        {"FullPanoWidthPixels", w},
        {"CroppedAreaTopPixels", "0"},
        {"CroppedAreaLeftPixels", "0"},
        {"PoseHeadingDegrees", "0.0"},
        {"StitchingSoftware", maker},
        {"PosePitchDegrees", "0.0"},
        {"PoseRollDegrees", "0.0"},
    };
    Appender a(out);
    // sizeof counts the string's terminating zero, so the identifier goes out followed by its zero
    // byte, unlike text(), which stops before it.
    a.bytes(kXmpIdentifier, sizeof kXmpIdentifier);
    a.text("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n");
    a.text("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n");
    a.text("<rdf:Description rdf:about=\"\" xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"\n");
    const size_t count = sizeof properties / sizeof properties[0];
    for (size_t i = 0; i < count; ++i) {
        a.text("GPano:");
        a.text(properties[i][0]);
        a.text("=\"");
        a.text(properties[i][1]);
        // Every property but the last ends its line with a closing quote. The last also closes the
        // rdf:Description element as an empty element.
        a.text(i + 1 == count ? "\"/>\n" : "\"\n");
    }
    a.text("</rdf:RDF>\n");
    a.text("</x:xmpmeta>\n");
    // The packet ends with a zero byte, and the returned size counts it.
    a.bytes("", 1);
    return a.size();
}
