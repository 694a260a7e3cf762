// Command line of make-camera-fixture, parsed into one record.
#pragma once

#include <array>
#include <string>
#include <vector>

enum class FixtureCamera { Dual, Single, Other, None };

// Where the block goes. Movies: a child box of 'moov/udta' (the default), of a
// track's 'udta', of a 'udat' box, a top-level box at the end of a movie
// without user data, or 'moov/udta' with a 64-bit 'mdat' header. JPEG: the
// Exif APP1 segment right after SOI (the default) or after one APP0.
enum class FixturePlace { Default, MoovUdta, TrakUdta, Udat, Trailing, Mdat64, JpegSoi, JpegApp0 };

enum class FixtureDamage {
    None,
    WrongKey,        // enciphered under another key
    BadPadding,      // the last block's PKCS#7 padding is invalid
    TruncatedText,   // one Base64 character: empty text for a reader
    OversizedTotal,  // the record's total length exceeds the record
    ItemPastEnd,     // the last item's length runs past the end of the record
    LensLength,      // lens item of a wrong length (1650 or 27 bytes)
    LongName,        // a 37-byte name item
    NoCameraType,    // no camera-type item
};

struct FixtureOptions {
    std::string key;                  // 16 ASCII characters; never printed
    FixtureCamera camera = FixtureCamera::Dual;
    std::string from;                 // input media (MP4/MOV/JPEG)
    std::string scene;                // equirectangular picture or video to render (--scene)
    std::string out;
    int lens_model = 1301;
    float fov = 200.0f;
    bool have_circle1 = false, have_circle2 = false;
    std::array<float, 3> circle1{};   // x, y, r
    std::array<float, 3> circle2{};
    int seam_count = 8;
    float seam_value = 0.99f;
    std::string name = "PANOVIEW-FIXTURE";
    int other_type = 1000;            // camera type written for --camera other
    FixturePlace place = FixturePlace::Default;
    FixtureDamage damage = FixtureDamage::None;
    std::string record_out;           // where the plaintext record goes, if set
};

// Parses argv[1..]; false with a message on an unknown or malformed option
// or when a required one is missing.
bool parse_fixture_options(const std::vector<std::string>& args, FixtureOptions* opts,
                           std::string* error);

const char* fixture_usage();
