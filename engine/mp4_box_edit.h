// Editing the movie box of a finished MP4/MOV file.
//
// An `Mp4Edit` reads the file's top-level boxes (32- and 64-bit sizes, size 0
// running to the end of the file), loads the 'moov' box into a tree of `Mp4Box`
// values and leaves every other top-level box (the media data above all) in
// the file. The caller changes the tree (inserts, replaces or removes child
// boxes, edits fields such as the track size), may append top-level boxes or
// ask for a 64-bit header on a top-level box, and then writes the result.
// Fragmented files are edited too: the file positions their fragments and
// fragment indexes hold are moved with the bytes they point at, and a file
// whose positions cannot all be kept pointing at their bytes is refused.
//
// Writing goes to a temporary file in the target's folder that is renamed
// over the target only when everything was written, so a failure never
// leaves a half-written target, and the source may be the target itself.
// Boxes kept in the file are copied in chunks. When boxes move (the movie box
// grows while it precedes the media data, a header becomes 64-bit, a box is
// inserted), every chunk offset in 'stco' and 'co64' is moved with the data
// it points at; a 'stco' table whose offsets no longer fit 32 bits becomes a
// 'co64' table.
//
// Every size read from the file is checked before use: the movie box is
// limited to `kMp4MaxMoovSize` bytes, the tree to `kMp4MaxDepth` levels and
// `kMp4MaxBoxes` boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp4edit {

using FourCC = uint32_t;
struct BoxMove;

// The four characters of a box type as a number ("moov" -> 0x6d6f6f76).
constexpr FourCC fourcc(const char (&s)[5]) {
    return (FourCC(uint8_t(s[0])) << 24) | (FourCC(uint8_t(s[1])) << 16) |
           (FourCC(uint8_t(s[2])) << 8) | FourCC(uint8_t(s[3]));
}
std::string fourcc_text(FourCC type);

inline constexpr uint64_t kMp4MaxMoovSize = 256ull << 20;
inline constexpr int kMp4MaxDepth = 16;
inline constexpr size_t kMp4MaxBoxes = 1u << 20;

// One box of the movie tree. A container box holds `data` (bytes that come
// before its children: the entry count of 'stsd', the fixed fields of a
// visual sample entry; empty for plain containers), then `children`, then
// `tail` (bytes after the last child that are not a box, such as the 32-bit
// zero that ends a QuickTime 'udta'). A leaf box holds its whole payload in
// `data`. A 'uuid' box keeps its 16-byte extended type at the start of `data`.
struct Mp4Box {
    FourCC type = 0;
    bool container = false;
    std::vector<uint8_t> data;
    std::vector<Mp4Box> children;
    std::vector<uint8_t> tail;

    static Mp4Box leaf(FourCC type, std::span<const uint8_t> payload);
    static Mp4Box make_container(FourCC type);

    // Size of the box as written, header included (64-bit header above 4 GiB).
    uint64_t size() const;

    // The index-th child of that type (counting only children of that type),
    // or null.
    Mp4Box* child(FourCC type, int index = 0);
    const Mp4Box* child(FourCC type, int index = 0) const;
    // Removes every child of that type; returns how many went.
    int remove_children(FourCC type);
    // Replaces the first child of the box's type, or appends the box.
    void put_child(Mp4Box box);
    // Inserts the box before the first child of type `before`, or appends it
    // when there is none. Returns the inserted child.
    Mp4Box& insert_child(Mp4Box box, FourCC before);
};

// Box paths below 'moov': segments separated by '/', each a four-character
// type optionally followed by an index among siblings of that type, for
// example "trak[1]/mdia/minf/stbl/stsd/avc1" or "udta". An empty path is the
// movie box itself.
Mp4Box* find_box(Mp4Box& root, std::string_view path);
// As `find_box`, creating missing plain containers along the path (indexes
// must name existing boxes). Null when the path is malformed or passes
// through a leaf.
Mp4Box* ensure_box(Mp4Box& root, std::string_view path);

// Parses the payload of a box of the given type into `out` (children of the
// known container types are parsed, recursively). Returns false with a
// message on malformed input. Used for the movie box; offered for tests and
// the fuzzer.
bool parse_box_payload(FourCC type, std::span<const uint8_t> payload, Mp4Box* out,
                       std::string* error);
// Appends the box, header included, to `out`.
void serialize_box(const Mp4Box& box, std::vector<uint8_t>* out);

// Field edits.
// Track header width and height (16.16 fixed point); false if 'tkhd' is malformed.
bool set_track_header_size(Mp4Box& tkhd, double width, double height);
// Width and height fields of a visual sample entry ('avc1', 'hvc1', ...).
bool set_visual_entry_size(Mp4Box& entry, uint16_t width, uint16_t height);
// Handler type of a 'trak' ('vide', 'soun', ...), or 0.
FourCC track_handler(const Mp4Box& trak);

class Mp4Edit {
public:
    ~Mp4Edit();
    Mp4Edit(const Mp4Edit&) = delete;
    Mp4Edit& operator=(const Mp4Edit&) = delete;

    // Opens the file and loads its movie box. Null with a message when the
    // file cannot be read, has no single valid 'moov', a box runs past the end
    // of the file, or bytes follow the last box.
    static std::unique_ptr<Mp4Edit> open(const std::string& path, std::string* error);

    Mp4Box& moov() { return moov_; }
    const Mp4Box& moov() const { return moov_; }

    // Top-level boxes in file order ('moov' among them).
    size_t top_level_count() const;
    FourCC top_level_type(size_t index) const;

    // Writes every top-level box of that type with a 64-bit header (size
    // field 1 followed by the 64-bit size). Returns how many boxes it marks.
    int use_large_header(FourCC type);
    // Appends a box at the end of the file.
    void append_top_level(Mp4Box box);

    // True for a fragmented file: the movie extends into fragments ('mvex')
    // or the file holds fragments ('moof') or fragment indexes ('sidx',
    // 'mfra').
    bool fragmented() const;

    // Checks that the edited file can be written: every offset that the
    // changes move can follow the bytes it points at. False with a message
    // otherwise; `write` fails for the same reasons, and else only when the
    // file system fails it.
    bool check(std::string* error) const;

    // Writes the edited file to `path` (which may be the source). False with
    // a message on failure; the target is then unchanged.
    bool write(const std::string& path, std::string* error) const;

private:
    struct Entry;
    struct Plan;
    Mp4Edit();
    bool plan(Plan* plan, std::string* error) const;
    bool read_payload(const BoxMove& box, std::vector<uint8_t>* buf, std::string* error) const;
    std::vector<FourCC> top_level_types() const;
    int fd_ = -1;
    uint64_t file_size_ = 0;
    std::vector<Entry> entries_;
    Mp4Box moov_;
};

}  // namespace mp4edit
