// 'ftyp' and the movie box: 'mvhd', one 'trak' per track ('tkhd', 'mdia'
// with 'mdhd', 'hdlr' and 'minf', and the spherical-video 'uuid' box of a
// video track), then 'udta'. Durations that pass 32 bits take the version-1
// (64-bit) form of 'mvhd', 'tkhd' and 'mdhd'.
#include <algorithm>
#include <cstring>

#include "media/mp4/boxes/movie_layout.h"
#include "media/mp4/boxes/table_boxes.h"
#include "media/mp4/common/fourcc.h"

namespace {

// 100000 units per second, so milliseconds are multiplied by 100 for movie and track durations.
constexpr uint32_t kMovieTimeScale = 100000;
constexpr uint16_t kLanguageUnd = 0x55C4;

// Spherical Video V1: the box's extended type and its RDF/XML text, which
// declares an equirectangular, stitched spherical video.
constexpr uint8_t kSphericalUuid[16] = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                        0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};
constexpr char kSphericalXml[] =
    "<rdf:SphericalVideo"
    " xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""
    " xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">"
    "  <GSpherical:Spherical>true</GSpherical:Spherical>"
    "  <GSpherical:Stitched>true</GSpherical:Stitched>"
    "  <GSpherical:StitchingSoftware>Spherical Metadata Tool</GSpherical:StitchingSoftware>"
    "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>"
    "</rdf:SphericalVideo>";
// Pins the text length, so the 'uuid' box stays 8 + 16 + 417 = 441 bytes.
static_assert(sizeof kSphericalXml - 1 == 417);

// Track matrix coefficients a, b, c, d of a rotation in degrees.
void rotation_matrix(const TrackLayout& t, uint32_t m[4])
{
    // 1 and -1 in 16.16 fixed point.
    uint32_t one = 0x00010000, minus = 0xFFFF0000;
    uint32_t identity[4] = {one, 0, 0, one};
    // Only video tracks turn; every other track, or rotation 0, gets the identity.
    if (t.kind != fourcc("vide") || t.rotation == 0) {
        std::copy(identity, identity + 4, m);
        return;
    }
    switch (t.rotation) {
    case 90: m[0] = 0, m[1] = one, m[2] = minus, m[3] = 0; break;
    case 180: m[0] = minus, m[1] = 0, m[2] = 0, m[3] = minus; break;
    case 270: m[0] = 0, m[1] = minus, m[2] = one, m[3] = 0; break;
    default: m[0] = m[1] = m[2] = m[3] = 0; break;
    }
}

void put_matrix(BoxOut& o, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // a, b, c, d go in the first two rows; the translation is zero and the last term is
    // 0x40000000.
    o.u32(a), o.u32(b), o.u32(0);
    o.u32(c), o.u32(d), o.u32(0);
    o.u32(0), o.u32(0), o.u32(0x40000000);
}

// Creation and modification times and a duration: 32-bit fields in
// version 0, 64-bit in version 1.
void put_times(BoxOut& o, uint8_t version, const MovieLayout& m)
{
    if (version == 1) {
        o.u64(m.creation), o.u64(m.modification);
    } else {
        // In version 0 the times keep only their low 32 bits.
        o.u32(m.creation), o.u32(m.modification);
    }
}

void put_duration(BoxOut& o, uint8_t version, uint64_t d)
{
    if (version == 1) {
        o.u64(d);
    } else {
        o.u32(uint32_t(d));
    }
}

uint8_t version_for(uint64_t duration) { return duration > 0xFFFFFFFFu ? 1 : 0; }

void movie_header(BoxOut& o, const MovieLayout& m)
{
    // The movie lasts as long as its longest track, and the next track id is one past the largest,
    // at least 1: ids 1 and 2 give 3.
    uint64_t longest_ms = 0;
    uint32_t next_id = 1;
    for (const TrackLayout& t : m.tracks) {
        longest_ms = std::max(longest_ms, t.duration_ms);
        next_id = std::max(next_id, t.id + 1);
    }
    uint64_t duration = longest_ms * (kMovieTimeScale / 1000);
    uint8_t version = version_for(duration);
    o.full_box(fourcc("mvhd"), version, 0, [&](BoxOut& b) {
        put_times(b, version, m);
        b.u32(kMovieTimeScale);
        put_duration(b, version, duration);
        b.u32(0x00010000);  // rate
        b.u16(0x0100);      // volume
        b.zeros(10);
        put_matrix(b, 0x00010000, 0, 0, 0x00010000);
        b.zeros(24);
        b.u32(next_id);
    });
}

void track_header(BoxOut& o, const MovieLayout& m, const TrackLayout& t)
{
    uint64_t duration = t.duration_ms * (kMovieTimeScale / 1000);
    uint8_t version = version_for(duration);
    bool video = t.kind == fourcc("vide");
    uint32_t matrix[4];
    rotation_matrix(t, matrix);
    // Flag 1 marks the track enabled; width and height are whole pixels in 16.16 form, masked to
    // 16 bits, and 0 for other kinds.
    o.full_box(fourcc("tkhd"), version, 1, [&](BoxOut& b) {
        put_times(b, version, m);
        b.u32(t.id);
        b.u32(0);
        put_duration(b, version, duration);
        b.zeros(8);
        b.u16(0);  // layer
        b.u16(0);  // alternate group
        // Full volume, 0x0100, only for sound tracks.
        b.u16(t.kind == fourcc("soun") ? 0x0100 : 0);
        b.u16(0);
        put_matrix(b, matrix[0], matrix[1], matrix[2], matrix[3]);
        b.u32(video ? (t.video.width & 0xFFFF) << 16 : 0);
        b.u32(video ? (t.video.height & 0xFFFF) << 16 : 0);
    });
}

void media_header(BoxOut& o, const MovieLayout& m, const TrackLayout& t)
{
    uint32_t scale = media_time_scale(t);
    // Rounds down in the media scale: a 44100 Hz track of 1500 ms lasts 66150 units.
    uint64_t duration = uint64_t(scale) * t.duration_ms / 1000;
    uint8_t version = version_for(duration);
    o.full_box(fourcc("mdhd"), version, 0, [&](BoxOut& b) {
        put_times(b, version, m);
        b.u32(scale);
        put_duration(b, version, duration);
        b.u16(kLanguageUnd);
        b.u16(0);
    });
}

void handler(BoxOut& o, const TrackLayout& t)
{
    // Any kind other than video or sound is declared as 'hint'.
    uint32_t type = t.kind == fourcc("vide") ? fourcc("vide") : t.kind == fourcc("soun") ? fourcc("soun") : fourcc("hint");
    o.full_box(fourcc("hdlr"), 0, 0, [&](BoxOut& b) {
        b.u32(0);
        b.fourcc(type);
        b.zeros(12);
        // Without a name the box ends after the reserved zeros, with no terminator.
        if (t.has_name) {
            b.bytes(t.name.data(), t.name.size());
            b.u8(0);
        }
    });
}

void media_information(BoxOut& o, const TrackLayout& t, const MovieLayout& m, TableFeed& feed)
{
    o.box(fourcc("minf"), [&](BoxOut& b) {
        // The media header box follows the kind; 'vmhd' takes flag 1.
        if (t.kind == fourcc("vide")) {
            b.full_box(fourcc("vmhd"), 0, 1, [](BoxOut& h) { h.zeros(8); });
        } else if (t.kind == fourcc("soun")) {
            b.full_box(fourcc("smhd"), 0, 0, [](BoxOut& h) { h.zeros(4); });
        } else {
            b.full_box(fourcc("nmhd"), 0, 0, [](BoxOut&) {});
        }
        b.box(fourcc("dinf"), [](BoxOut& d) {
            d.full_box(fourcc("dref"), 0, 0, [](BoxOut& r) {
                r.u32(1);
                r.full_box(fourcc("url "), 0, 1, [](BoxOut&) {});  // media in this file
            });
        });
        put_sample_tables(b, t, m, feed);
    });
}

void track(BoxOut& o, const MovieLayout& m, const TrackLayout& t, TableFeed& feed)
{
    o.box(fourcc("trak"), [&](BoxOut& b) {
        track_header(b, m, t);
        b.box(fourcc("mdia"), [&](BoxOut& d) {
            media_header(d, m, t);
            handler(d, t);
            media_information(d, t, m, feed);
        });
        // Every video track gets the spherical 'uuid' box, after its 'mdia'.
        if (t.kind == fourcc("vide")) {
            b.box(fourcc("uuid"), [](BoxOut& u) {
                u.bytes(kSphericalUuid, sizeof kSphericalUuid);
                u.bytes(kSphericalXml, sizeof kSphericalXml - 1);
            });
        }
    });
}

// 'mvex': 'mehd' with the fragment duration, and one 'trex' per track
// whose defaults are all given again by each fragment.
void movie_extends(BoxOut& o, const MovieLayout& m)
{
    o.box(fourcc("mvex"), [&](BoxOut& b) {
        // 'mehd' is 16 bytes and each 'trex' 32 (12 of header, five 4-byte fields), the sizes
        // movie_fragment_duration_offset relies on.
        b.full_box(fourcc("mehd"), 0, 0, [&](BoxOut& h) { h.u32(m.fragment_duration); });
        for (const TrackLayout& t : m.tracks) {
            b.full_box(fourcc("trex"), 0, 0, [&](BoxOut& x) {
                x.u32(t.id);
                x.u32(1);  // sample description index
                x.u32(0);  // duration
                x.u32(0);  // size
                x.u32(0);  // flags
            });
        }
    });
}

// A feed for the counting pass, which never reads entries.
class NoFeed : public TableFeed {
public:
    // Any table body that reads entries makes the count fail with this code, so movie_size returns
    // 0.
    int32_t feed(uint32_t, SampleTable, const std::function<int32_t(std::span<const uint8_t>)>&) override
    {
        return MEDIA_ERR_UNSUPPORTED;
    }
};

}  // namespace

uint32_t media_time_scale(const TrackLayout& track)
{
    // Sound tracks use their sample rate; all others the movie scale.
    return track.kind == fourcc("soun") ? track.audio.sample_rate : kMovieTimeScale;
}

void put_file_type(BoxOut& out, uint32_t major_brand)
{
    out.box(fourcc("ftyp"), [&](BoxOut& b) {
        // A zero brand becomes '3gp5'; the compatible brands are always '3gp5' and '3gp4', so the
        // box is 24 bytes.
        b.fourcc(major_brand == 0 ? fourcc("3gp5") : major_brand);
        b.u32(1);  // minor version
        b.fourcc(fourcc("3gp5"));
        b.fourcc(fourcc("3gp4"));
    });
}

void put_movie(BoxOut& out, const MovieLayout& movie, TableFeed& feed)
{
    out.box(fourcc("moov"), [&](BoxOut& b) {
        movie_header(b, movie);
        for (const TrackLayout& t : movie.tracks) track(b, movie, t, feed);
        // 'mvex' and then 'udta' close the box; movie_fragment_duration_offset counts back from
        // the end over them.
        if (movie.fragmented) movie_extends(b, movie);
        if (!movie.user_data.empty()) {
            b.box(fourcc("udta"), [&](BoxOut& u) { u.bytes(movie.user_data.data(), movie.user_data.size()); });
        }
    });
}

uint64_t movie_fragment_duration_offset(const MovieLayout& movie, int32_t* status)
{
    // Precondition: the movie is fragmented, since the sum assumes its 'mvex' is the box before
    // any 'udta'.
    uint64_t total = movie_size(movie, status);
    if (*status != MEDIA_OK) return 0;
    uint64_t user_data = movie.user_data.empty() ? 0 : 8 + movie.user_data.size();
    // Example: a 1000-byte movie with 32 bytes of user data (a 40-byte 'udta') and two tracks has
    // an 88-byte 'mvex', so the field is at 1000 - 40 - 88 + 20 = 892 from the 'moov' start.
    uint64_t extends = 8 + 16 + 32 * uint64_t(movie.tracks.size());
    // 'mvex' header, then the 'mehd' header with its version and flags.
    return total - user_data - extends + 8 + 12;
}

uint64_t movie_size(const MovieLayout& movie, int32_t* status)
{
    BoxOut counter;
    NoFeed none;
    // The counting pass writes nothing; NoFeed keeps it from reading entries.
    put_movie(counter, movie, none);
    *status = counter.status();
    // On a failure the size is 0 and the code is left in status.
    return counter.status() == MEDIA_OK ? counter.count() : 0;
}
