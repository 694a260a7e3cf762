/*
 * Copies a movie with a calibration block added as a box at a chosen place, and sniffs whether a
 * file is a JPEG or a box-structured movie. place_block_in_movie opens the input through mp4edit
 * and edits the 'moov' tree in memory. The placements that need the block to be the only user data
 * first strip 'udta' and 'udat' from the movie, and for Trailing from each track too. Nothing
 * reaches the output until the final write.
 */
#include "tools/make-camera-fixture/placement.h"

#include "engine/mp4_box_edit.h"

#include <fstream>

using mp4edit::fourcc;
using mp4edit::Mp4Box;

namespace {

constexpr mp4edit::FourCC kUdta = fourcc("udta");
constexpr mp4edit::FourCC kUdat = fourcc("udat");
constexpr mp4edit::FourCC kTrak = fourcc("trak");

// Both user-data box kinds are removed, because either one alone could still be read in place of
// the block.
void remove_movie_user_data(Mp4Box& moov) {
    moov.remove_children(kUdta);
    moov.remove_children(kUdat);
}

// Index of the first video track among the 'trak' boxes (the first track when
// there is no video track), or -1.
int video_track_index(Mp4Box& moov) {
    // index counts only 'trak' children, so it matches the n of the "trak[n]" path built by the
    // caller. For example, tracks soun,vide return 1, soun,soun return 0, and no track returns -1.
    int index = 0, first = -1;
    for (const Mp4Box& c : moov.children) {
        if (c.type != kTrak) continue;
        if (mp4edit::track_handler(c) == fourcc("vide")) return index;
        if (first < 0) first = index;
        ++index;
    }
    return first;
}

}  // namespace

MediaKind detect_media_kind(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    unsigned char h[8] = {};
    // Files shorter than 8 bytes are Unknown.
    if (!f.read(reinterpret_cast<char*>(h), 8)) return MediaKind::Unknown;
    // The JPEG start-of-image marker is tested before the box test.
    if (h[0] == 0xFF && h[1] == 0xD8) return MediaKind::Jpeg;
    // ISO base media and QuickTime files start with a box: a size and four letters.
    for (int i = 4; i < 8; ++i)
        if (h[i] < 0x20 || h[i] > 0x7E) return MediaKind::Unknown;
    // Only the four type bytes are checked, and only for printable ASCII; the size bytes are not
    // looked at.
    return MediaKind::Movie;
}

bool place_block_in_movie(const std::string& in, const std::string& out,
                          const std::vector<uint8_t>& block, FixturePlace place,
                          std::string* error) {
    auto edit = mp4edit::Mp4Edit::open(in, error);
    if (!edit) return false;
    Mp4Box& moov = edit->moov();
    // The holder is moved into exactly one place below; the default case fails without using it.
    Mp4Box holder = Mp4Box::leaf(fourcc(kBlockBoxType), block);

    switch (place) {
    case FixturePlace::Default:
    case FixturePlace::MoovUdta:
    case FixturePlace::Mdat64: {
        // ensure_box gives null when an existing 'udta' cannot be parsed as child boxes.
        Mp4Box* udta = mp4edit::ensure_box(moov, "udta");
        if (!udta) {
            *error = "the movie's 'udta' is not made of boxes";
            return false;
        }
        udta->put_child(std::move(holder));
        // Mdat64 places the block like MoovUdta and also switches 'mdat' to a large header; a zero
        // result is taken to mean there is no 'mdat'.
        if (place == FixturePlace::Mdat64 && edit->use_large_header(fourcc("mdat")) == 0) {
            *error = "the movie has no 'mdat' box";
            return false;
        }
        break;
    }
    case FixturePlace::TrakUdta: {
        // The movie's own user data would win over the track's: drop it.
        remove_movie_user_data(moov);
        int track = video_track_index(moov);
        Mp4Box* udta =
            track < 0 ? nullptr : mp4edit::ensure_box(moov, "trak[" + std::to_string(track) + "]/udta");
        if (!udta) {
            *error = "the movie has no track with usable user data";
            return false;
        }
        udta->put_child(std::move(holder));
        break;
    }
    case FixturePlace::Udat: {
        remove_movie_user_data(moov);
        // After the removal, the fresh 'udat' appended at the end of moov is the movie's only
        // user-data box.
        Mp4Box udat = Mp4Box::make_container(kUdat);
        udat.children.push_back(std::move(holder));
        moov.children.push_back(std::move(udat));
        break;
    }
    case FixturePlace::Trailing:
        // Trailing clears user data from the movie and from every track, then appends the block as
        // a top-level box after the existing ones.
        remove_movie_user_data(moov);
        for (Mp4Box& c : moov.children)
            if (c.type == kTrak) {
                c.remove_children(kUdta);
                c.remove_children(kUdat);
            }
        edit->append_top_level(std::move(holder));
        break;
    // The JPEG placements end up here.
    default:
        *error = "that place is for JPEG files";
        return false;
    }
    return edit->write(out, error);
}
