/*
 * Parses make-camera-fixture's arguments into FixtureOptions. Each option name maps to a handler
 * that stores its one value and reports whether it was valid, and the value parsers are shared by
 * those handlers. After the loop, the camera, output and exactly one media source are checked, and
 * a key is required unless the camera is none.
 */
#include "tools/make-camera-fixture/fixture_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

namespace {

bool parse_int(const std::string& text, int* out) {
    // from_chars must consume the whole text; a leading '+', spaces, trailing characters or a
    // value outside int all give false.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_float(const std::string& text, float* out) {
    // An empty string is rejected here because strtod would stop at its start, which is also its
    // end, and so it would pass the end check below.
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Inf and NaN are rejected, and so is any text left after the number.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *out = float(v);
    return true;
}

bool parse_circle(const std::string& text, std::array<float, 3>* out) {
    // Exactly two separators are looked for: "1,2" fails because there is no second comma, and
    // "1,2,3,4" fails because the third field, "3,4", is not a number.
    size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos) return false;
    return parse_float(text.substr(0, a), &(*out)[0]) &&
           parse_float(text.substr(a + 1, b - a - 1), &(*out)[1]) &&
           parse_float(text.substr(b + 1), &(*out)[2]);
}

template <typename E>
bool parse_choice(const std::string& text, const std::map<std::string, E>& names, E* out) {
    // The match is exact and case-sensitive against the keys of the map.
    auto it = names.find(text);
    if (it == names.end()) return false;
    *out = it->second;
    return true;
}

const std::map<std::string, FixtureCamera> kCameras = {
    {"dual", FixtureCamera::Dual}, {"single", FixtureCamera::Single},
    {"other", FixtureCamera::Other}, {"none", FixtureCamera::None}};

const std::map<std::string, FixturePlace> kPlaces = {
    {"moov-udta", FixturePlace::MoovUdta}, {"trak-udta", FixturePlace::TrakUdta},
    {"udat", FixturePlace::Udat},          {"trailing", FixturePlace::Trailing},
    {"mdat64", FixturePlace::Mdat64},      {"jpeg-soi", FixturePlace::JpegSoi},
    {"jpeg-app0", FixturePlace::JpegApp0}};

const std::map<std::string, FixtureDamage> kDamages = {
    {"wrong-key", FixtureDamage::WrongKey},
    {"bad-padding", FixtureDamage::BadPadding},
    {"truncated-text", FixtureDamage::TruncatedText},
    {"oversized-total", FixtureDamage::OversizedTotal},
    {"item-past-end", FixtureDamage::ItemPastEnd},
    {"lens-length", FixtureDamage::LensLength},
    {"long-name", FixtureDamage::LongName},
    {"no-camera-type", FixtureDamage::NoCameraType}};

bool valid_key(const std::string& key) {
    // The key must be 16 characters from space to '~'. On a signed char, bytes of 0x80 and above
    // are negative, so the lower bound rejects them too.
    if (key.size() != 16) return false;
    for (char c : key)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

const char* fixture_usage() {
    return "usage: make-camera-fixture --key KEY --camera dual|single|other|none\n"
           "         --from INPUT|--scene EQUIRECT --out OUTPUT [--lens-model N] [--fov F]\n"
           "         [--circle1 x,y,r] [--circle2 x,y,r] [--seam-count N] [--seam-value V]\n"
           "         [--name TEXT] [--other-type N]\n"
           "         [--place moov-udta|trak-udta|udat|trailing|mdat64|jpeg-soi|jpeg-app0]\n"
           "         [--damage wrong-key|bad-padding|truncated-text|oversized-total|\n"
           "                   item-past-end|lens-length|long-name|no-camera-type]\n"
           "         [--record-out PATH]\n"
           "KEY is the 16-character calibration key. INPUT is an MP4, MOV or JPEG file;\n"
           "OUTPUT gets the same media with the camera's calibration block.\n"
           "EQUIRECT is an equirectangular picture or video: with --camera dual its frames\n"
           "are drawn as the camera's two fisheye pictures (MP4, or JPEG for a .jpg OUTPUT).\n";
}

bool parse_fixture_options(const std::vector<std::string>& args, FixtureOptions* o,
                           std::string* error) {
    using Handler = std::function<bool(const std::string&)>;
    // This is set only by a --camera value that parses; a later invalid --camera also makes the
    // whole parse fail.
    bool have_camera = false;
    // Each option takes one value; its handler stores it and says whether it was valid.
    const std::map<std::string, Handler> handlers = {
        {"--key", [&](const std::string& v) { o->key = v; return valid_key(v); }},
        {"--camera", [&](const std::string& v) {
             // The assignment records whether the last --camera parsed, and its result is the
             // handler's answer.
             return have_camera = parse_choice(v, kCameras, &o->camera); }},
        {"--from", [&](const std::string& v) { o->from = v; return !v.empty(); }},
        {"--scene", [&](const std::string& v) { o->scene = v; return !v.empty(); }},
        {"--out", [&](const std::string& v) { o->out = v; return !v.empty(); }},
        {"--lens-model", [&](const std::string& v) { return parse_int(v, &o->lens_model); }},
        {"--fov", [&](const std::string& v) { return parse_float(v, &o->fov); }},
        {"--circle1", [&](const std::string& v) {
             // have_circle1 tells dual_record and single_record whether to use this circle instead
             // of their defaults.
             return o->have_circle1 = parse_circle(v, &o->circle1); }},
        {"--circle2", [&](const std::string& v) {
             return o->have_circle2 = parse_circle(v, &o->circle2); }},
        {"--seam-count", [&](const std::string& v) {
             // The count is limited to 0 through 50 inclusive.
             return parse_int(v, &o->seam_count) && o->seam_count >= 0 && o->seam_count <= 50; }},
        {"--seam-value", [&](const std::string& v) { return parse_float(v, &o->seam_value); }},
        {"--name", [&](const std::string& v) { o->name = v; return v.size() <= 36; }},
        {"--other-type", [&](const std::string& v) { return parse_int(v, &o->other_type); }},
        {"--place", [&](const std::string& v) { return parse_choice(v, kPlaces, &o->place); }},
        {"--damage", [&](const std::string& v) { return parse_choice(v, kDamages, &o->damage); }},
        {"--record-out", [&](const std::string& v) { o->record_out = v; return !v.empty(); }},
    };
    // Arguments are read in name/value pairs. A repeated option runs its handler again, so its
    // last value wins.
    for (size_t i = 0; i < args.size(); i += 2) {
        auto it = handlers.find(args[i]);
        if (it == handlers.end()) {
            *error = "unknown option " + args[i];
            return false;
        }
        // The option name is checked before this, so an unknown last word is reported as unknown
        // rather than as missing its value.
        if (i + 1 >= args.size()) {
            *error = "option " + args[i] + " needs a value";
            return false;
        }
        // Handlers that store before they validate, such as --key and --name, leave the bad value
        // in the options, but parsing stops and returns false.
        if (!it->second(args[i + 1])) {
            // The key's value is never echoed.
            *error = "invalid value for " + args[i] +
                     (args[i] == "--key" ? " (16 ASCII characters)" : ": " + args[i + 1]);
            return false;
        }
    }
    // The equality is true when --from and --scene are both empty or both set, so exactly one of
    // them is required.
    if (!have_camera || o->from.empty() == o->scene.empty() || o->out.empty()) {
        *error = "--camera, --out and one of --from and --scene are required";
        return false;
    }
    // --camera none needs no key because no block is enciphered for it.
    if (o->camera != FixtureCamera::None && o->key.empty()) {
        *error = "--key is required";
        return false;
    }
    return true;
}
