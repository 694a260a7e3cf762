/*
 * Edits an MP4 file by parsing only the movie box into an in-memory tree, while every other
 * top-level box stays in the source file as an offset and size. `Mp4Edit::open` indexes the
 * top-level boxes and parses the movie box. Callers then change the tree through `find_box`,
 * `ensure_box` and the `Mp4Box` helpers, or append new top-level boxes. `plan` lays the output out
 * in entry order, remaps chunk offsets through a `PositionMap` and, for fragmented files, prepares
 * a `FragmentOffsets`. `check` runs that plan and the fragment patching without writing, and
 * `write` streams the result into a temporary file that replaces the target only when every step
 * succeeds.
 */
#include "engine/mp4_box_edit.h"

#include "engine/mp4/mp4_box_moves.h"
#include "engine/mp4/mp4_bytes.h"
#include "engine/mp4/mp4_fragment_offsets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace mp4edit {

namespace {

constexpr FourCC kMoov = fourcc("moov");
constexpr FourCC kStco = fourcc("stco");
constexpr FourCC kCo64 = fourcc("co64");
// Largest value a 32-bit box size or chunk offset can hold; anything past it needs a 16-byte
// header or a 'co64' table.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
// Copy unit of 1 MiB, which is also the granularity at which zero runs are detected and turned
// into holes.
constexpr size_t kCopyChunk = 1u << 20;
// `open` fails once this many top-level entries are indexed, which bounds `entries_` for files
// made of many tiny boxes.
constexpr size_t kMaxTopLevelBoxes = 100000;

void append32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    out->insert(out->end(), b, b + 4);
}
void append64(std::vector<uint8_t>* out, uint64_t v) {
    uint8_t b[8];
    put64(b, v);
    out->insert(out->end(), b, b + 8);
}

// How the parser treats a box type. Strict containers must hold well-formed
// children (the sample tables live in them); a lenient one whose content does
// not parse as boxes is kept whole as a leaf.
struct ContainerKind {
    bool container = false;
    bool strict = false;
    size_t prefix = 0;   // bytes before the first child
};

// Types not listed are leaves: their payload is kept as raw bytes and never searched for children.
ContainerKind container_kind(FourCC type) {
    switch (type) {
    case fourcc("moov"): case fourcc("trak"): case fourcc("mdia"): case fourcc("minf"):
    case fourcc("stbl"): case fourcc("dinf"): case fourcc("edts"): case fourcc("mvex"):
        return {true, true, 0};
    case fourcc("udta"): case fourcc("udat"):
        return {true, false, 0};
    case fourcc("stsd"):   // full box header and entry count
        return {true, false, 8};
    case fourcc("avc1"): case fourcc("avc3"): case fourcc("hvc1"): case fourcc("hev1"):
    case fourcc("mp4v"): case fourcc("encv"):   // visual sample entry fields
        return {true, false, 78};
    default:
        return {};
    }
}

// Shared across the whole recursive parse, so `boxes` counts every box at every level and
// `kMp4MaxBoxes` bounds the tree as a whole.
struct ParseState {
    size_t boxes = 0;
    bool limit_hit = false;   // a limit error fails the whole parse
    std::string error;
};

bool parse_payload(FourCC type, std::span<const uint8_t> payload, Mp4Box* out, int depth,
                   ParseState& st);

// Parses consecutive children of `p` from `start`. A size of 1 takes a 64-bit size after the type.
// A size of 0 (to the end) is rejected inside a container. Fewer than 8 leftover bytes end the
// loop and are kept as the tail.
bool parse_children(std::span<const uint8_t> p, size_t start, Mp4Box* out, int depth,
                    ParseState& st) {
    size_t off = start;
    // `off` never passes `p.size()` because each child's size is checked against `p.size() - off`,
    // so this subtraction cannot wrap.
    while (p.size() - off >= 8) {
        uint64_t size = be32(&p[off]);
        FourCC type = be32(&p[off + 4]);
        uint64_t header = 8;
        if (size == 1) {
            if (p.size() - off < 16) {
                st.error = "truncated 64-bit box header in '" + fourcc_text(out->type) + "'";
                return false;
            }
            size = be64(&p[off + 8]);
            header = 16;
        } else if (size == 0) {
            st.error = "box of size 0 inside '" + fourcc_text(out->type) + "'";
            return false;
        }
        // A size below the header length would give a negative payload; the second test keeps the
        // child inside its parent.
        if (size < header || size > p.size() - off) {
            st.error = "box '" + fourcc_text(type) + "' runs past the end of '" +
                       fourcc_text(out->type) + "'";
            return false;
        }
        Mp4Box child;
        if (!parse_payload(type, p.subspan(off + header, size - header), &child, depth + 1, st))
            return false;
        out->children.push_back(std::move(child));
        off += size;
    }
    // Example: a 30-byte payload holding one 24-byte box leaves 6 bytes in the tail, which
    // `serialize_box` writes back after the children.
    out->tail.assign(p.begin() + off, p.end());
    return true;
}

// Applies the count and depth limits, then for a container keeps the prefix bytes in `data` and
// parses children after them. A strict container that fails fails the parse; a lenient one falls
// back to a leaf.
bool parse_payload(FourCC type, std::span<const uint8_t> payload, Mp4Box* out, int depth,
                   ParseState& st) {
    out->type = type;
    if (++st.boxes > kMp4MaxBoxes || depth > kMp4MaxDepth) {
        st.error = depth > kMp4MaxDepth ? "boxes nested too deeply" : "too many boxes";
        st.limit_hit = true;
        return false;
    }
    ContainerKind kind = container_kind(type);
    // A container payload shorter than its prefix, such as a 6-byte 'stsd', is kept as a leaf.
    if (kind.container && payload.size() >= kind.prefix) {
        out->container = true;
        out->data.assign(payload.begin(), payload.begin() + kind.prefix);
        if (parse_children(payload, kind.prefix, out, depth, st)) return true;
        // A limit hit deep inside a lenient box is not retried as a leaf, so the limit error
        // reaches the caller instead of being cleared.
        if (kind.strict || st.limit_hit) return false;
        st.error.clear();   // a lenient container that is not made of boxes stays whole
        out->children.clear();
        out->tail.clear();
    }
    out->container = false;
    out->data.assign(payload.begin(), payload.end());
    return true;
}

// Payload length without this box's header: the prefix bytes, each child's full size with its own
// header, and the tail. It is recomputed on every call, so it follows edits of the tree.
uint64_t content_size(const Mp4Box& box) {
    uint64_t n = box.data.size() + box.tail.size();
    for (const Mp4Box& c : box.children) n += c.size();
    return n;
}

// `total` already counts the header. The short form is size then type; the long form is 1, type,
// then a 64-bit size.
void append_header(std::vector<uint8_t>* out, FourCC type, uint64_t total, bool large) {
    if (large) {
        append32(out, 1);
        append32(out, type);
        append64(out, total);
    } else {
        // Both callers pass `large` whenever `total` exceeds 32 bits, so this narrowing keeps
        // every bit.
        append32(out, uint32_t(total));
        append32(out, type);
    }
}

// Collects every leaf 'stco' and 'co64' below `box`, depth first. The pointers stay valid only
// while no children vector above them is resized.
void collect_chunk_tables(Mp4Box& box, std::vector<Mp4Box*>* out) {
    for (Mp4Box& c : box.children) {
        if (!c.container && (c.type == kStco || c.type == kCo64)) out->push_back(&c);
        else if (c.container) collect_chunk_tables(c, out);
    }
}

// Entries of a 'stco' or 'co64' table; false when the count does not fit the box.
bool read_chunk_offsets(const Mp4Box& table, std::vector<uint64_t>* out) {
    const auto& d = table.data;
    if (d.size() < 8) return false;
    // The layout is 4 bytes of version and flags, a 4-byte count, then entries of 4 ('stco') or 8
    // ('co64') bytes. Dividing the bytes left by the width avoids overflow: 20 data bytes with
    // width 4 accept at most 3 entries.
    uint64_t count = be32(&d[4]);
    uint64_t width = table.type == kCo64 ? 8 : 4;
    if (count > (d.size() - 8) / width) return false;
    out->resize(count);
    for (uint64_t i = 0; i < count; ++i)
        (*out)[i] = width == 8 ? be64(&d[8 + 8 * i]) : be32(&d[8 + 4 * i]);
    return true;
}

// Keeps the first 4 payload bytes and rebuilds the count and entries. A narrow table keeps only
// the low 32 bits of each value, so `plan` writes a narrow table only after checking that every
// mapped value fits.
void write_chunk_offsets(Mp4Box& table, const std::vector<uint64_t>& values, bool wide) {
    std::vector<uint8_t> d(table.data.begin(), table.data.begin() + 4);   // version, flags
    append32(&d, uint32_t(values.size()));
    for (uint64_t v : values) {
        if (wide) append64(&d, v);
        else append32(&d, uint32_t(v));
    }
    table.type = wide ? kCo64 : kStco;
    table.data = std::move(d);
}

// Loops `pread`, retrying on `EINTR`, until all `n` bytes arrive; end of file or any other error
// gives false. `pread` leaves the file position alone, so reads at scattered offsets do not
// disturb one another.
bool read_exact(int fd, uint64_t offset, uint8_t* dst, size_t n) {
    while (n > 0) {
        ssize_t got = pread(fd, dst, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        dst += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

// Sequential writer of the output file; runs of zero chunks copied from the
// source become holes, so sparse inputs stay sparse.
class OutputFile {
public:
    explicit OutputFile(int fd) : fd_(fd) {}
    bool write(const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t put = ::write(fd_, p, n);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            p += put;
            n -= size_t(put);
            // `pos_` follows every byte and skip, so `finish` knows the final length.
            pos_ += uint64_t(put);
        }
        return true;
    }
    bool write(const std::vector<uint8_t>& v) { return write(v.data(), v.size()); }
    // Moves the file position forward without writing, so the gap reads back as zeros. When
    // nothing is written after it, only the `ftruncate` in `finish` gives the file its full
    // length.
    bool skip_zeros(size_t n) {
        if (lseek(fd_, off_t(n), SEEK_CUR) < 0) return false;
        pos_ += n;
        return true;
    }
    // Sets the length to `pos_`, which covers a trailing skip, and syncs before `write` renames
    // the file into place.
    bool finish() { return ftruncate(fd_, off_t(pos_)) == 0 && fsync(fd_) == 0; }

private:
    int fd_;
    uint64_t pos_ = 0;
};

// True when the first byte is zero and each byte equals the next, which makes every byte zero; an
// empty range counts as not zero.
bool all_zero(const uint8_t* p, size_t n) {
    return n > 0 && p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

// Sparse sources: how many bytes from `at` (at most `left`) hold data before
// the next hole, and how long the hole at `at` is. Without hole support in
// the file system the whole range counts as data.
uint64_t data_before_hole(int fd, uint64_t at, uint64_t left, uint64_t file_size) {
    off_t data = lseek(fd, off_t(at), SEEK_DATA);
    if (data < 0) return errno == ENXIO && at < file_size ? 0 : left;
    if (uint64_t(data) > at) return 0;
    off_t hole = lseek(fd, off_t(at), SEEK_HOLE);
    if (hole < 0 || uint64_t(hole) <= at) return left;
    return std::min<uint64_t>(left, uint64_t(hole) - at);
}

// The hole runs to the next data, or to `file_size` when no data follows. The result is at least
// 1, so `copy_range` always advances, and at most `left`, so it never passes the range.
uint64_t hole_length(int fd, uint64_t at, uint64_t left, uint64_t file_size) {
    off_t data = lseek(fd, off_t(at), SEEK_DATA);
    uint64_t end = data < 0 ? file_size : uint64_t(data);
    return std::max<uint64_t>(1, std::min<uint64_t>(left, end - at));
}

// Copies `size` bytes of the source from `from` in chunks; holes of the
// source and zero chunks become holes of the output.
bool copy_range(int fd, uint64_t from, uint64_t size, uint64_t file_size, OutputFile& out,
                std::vector<uint8_t>& buf) {
    // `buf` is the caller's buffer, reused for every box; it is sized once here.
    buf.resize(kCopyChunk);
    uint64_t done = 0;
    while (done < size) {
        uint64_t left = size - done;
        uint64_t data = data_before_hole(fd, from + done, left, file_size);
        if (data == 0) {
            uint64_t hole = hole_length(fd, from + done, left, file_size);
            if (!out.skip_zeros(hole)) return false;
            done += hole;
            continue;
        }
        // A long data run is handled a chunk at a time: 3.5 MiB is read as 1, 1, 1 and 0.5 MiB,
        // and each piece is tested for zeros on its own.
        size_t n = size_t(std::min<uint64_t>(kCopyChunk, data));
        if (!read_exact(fd, from + done, buf.data(), n)) return false;
        if (!(all_zero(buf.data(), n) ? out.skip_zeros(n) : out.write(buf.data(), n)))
            return false;
        done += n;
    }
    return true;
}

// Stores the message only when `error` is non-null and returns false, so callers can return its
// result directly.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

// Renders the four bytes high byte first; any byte outside printable ASCII shows as '?'.
std::string fourcc_text(FourCC type) {
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i) {
        char c = char((type >> (24 - 8 * i)) & 0xFF);
        s[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

Mp4Box Mp4Box::leaf(FourCC type, std::span<const uint8_t> payload) {
    Mp4Box b;
    b.type = type;
    b.data.assign(payload.begin(), payload.end());
    return b;
}

Mp4Box Mp4Box::make_container(FourCC type) {
    Mp4Box b;
    b.type = type;
    b.container = true;
    return b;
}

// The header grows to 16 bytes once content plus an 8-byte header would pass 32 bits. For example,
// content 0xFFFFFFF7 gives size 0xFFFFFFFF with 8 bytes, while content 0xFFFFFFF8 gives a 16-byte
// header and size 0x100000008.
uint64_t Mp4Box::size() const {
    uint64_t content = content_size(*this);
    return content + (content + 8 > kMax32 ? 16 : 8);
}

// `index` counts only children of type `t` because the decrement runs only on a type match, so
// index 1 is the second such child whatever lies between them.
Mp4Box* Mp4Box::child(FourCC t, int index) {
    for (Mp4Box& c : children)
        if (c.type == t && index-- == 0) return &c;
    return nullptr;
}

const Mp4Box* Mp4Box::child(FourCC t, int index) const {
    return const_cast<Mp4Box*>(this)->child(t, index);
}

// Removes every child of type `t`, keeps the order of the rest, and returns how many were removed.
int Mp4Box::remove_children(FourCC t) {
    auto end = std::remove_if(children.begin(), children.end(),
                              [t](const Mp4Box& c) { return c.type == t; });
    int n = int(children.end() - end);
    children.erase(end, children.end());
    return n;
}

// Replaces the first child of the same type in place, keeping its position, or appends the box
// when there is none.
void Mp4Box::put_child(Mp4Box box) {
    if (Mp4Box* existing = child(box.type)) *existing = std::move(box);
    else children.push_back(std::move(box));
}

// When no child has type `before`, `find_if` yields end and the box is appended. The returned
// reference lasts until `children` is next resized.
Mp4Box& Mp4Box::insert_child(Mp4Box box, FourCC before) {
    auto it = std::find_if(children.begin(), children.end(),
                           [before](const Mp4Box& c) { return c.type == before; });
    return *children.insert(it, std::move(box));
}

namespace {

// One path segment: "type" or "type[index]".
bool parse_segment(std::string_view seg, FourCC* type, int* index) {
    // The first four characters are taken as the type byte for byte. The length check of 7 to 12
    // allows 1 to 6 digits, so the index stays below 1000000 and cannot overflow; "trak[2]" gives
    // index 2, while "trak[]" and "trak[x]" fail.
    if (seg.size() < 4) return false;
    *type = (FourCC(uint8_t(seg[0])) << 24) | (FourCC(uint8_t(seg[1])) << 16) |
            (FourCC(uint8_t(seg[2])) << 8) | FourCC(uint8_t(seg[3]));
    *index = 0;
    if (seg.size() == 4) return true;
    if (seg[4] != '[' || seg.back() != ']' || seg.size() < 7 || seg.size() > 12) return false;
    int v = 0;
    for (char c : seg.substr(5, seg.size() - 6)) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *index = v;
    return true;
}

// Follows slash-separated segments, each requiring the current node to be a container. An empty
// path returns `root`. With `create`, a missing segment of index 0 is appended as an empty
// container; a nonzero index is never created.
Mp4Box* walk_path(Mp4Box& root, std::string_view path, bool create) {
    Mp4Box* node = &root;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view seg = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        FourCC type;
        int index;
        if (!parse_segment(seg, &type, &index) || !node->container) return nullptr;
        Mp4Box* next = node->child(type, index);
        if (!next) {
            if (!create || index != 0) return nullptr;
            node->children.push_back(Mp4Box::make_container(type));
            next = &node->children.back();
        }
        node = next;
    }
    return node;
}

}  // namespace

Mp4Box* find_box(Mp4Box& root, std::string_view path) { return walk_path(root, path, false); }

// An existing leaf at the path yields null, so callers only ever get containers here.
Mp4Box* ensure_box(Mp4Box& root, std::string_view path) {
    Mp4Box* box = walk_path(root, path, true);
    return box && box->container ? box : nullptr;
}

bool parse_box_payload(FourCC type, std::span<const uint8_t> payload, Mp4Box* out,
                       std::string* error) {
    ParseState st;
    *out = Mp4Box();
    if (parse_payload(type, payload, out, 0, st)) return true;
    return fail(error, st.error);
}

// Writes data, children, then tail, the same order the parser split them. Headers come from size
// alone, so a child that had an unneeded 64-bit header in the source is written back with 8 bytes.
void serialize_box(const Mp4Box& box, std::vector<uint8_t>* out) {
    uint64_t total = box.size();
    append_header(out, box.type, total, total > kMax32);
    out->insert(out->end(), box.data.begin(), box.data.end());
    for (const Mp4Box& c : box.children) serialize_box(c, out);
    out->insert(out->end(), box.tail.begin(), box.tail.end());
}

// Width and height are 16.16 fixed point at payload byte 76 (version 0) or 88 (version 1, whose
// times are 64-bit). For example, 1280.5 becomes 83918848, that is 0x05008000. The negated range
// test also rejects NaN.
bool set_track_header_size(Mp4Box& tkhd, double width, double height) {
    if (tkhd.container || tkhd.data.empty()) return false;
    size_t off = tkhd.data[0] == 1 ? 88 : 76;
    if (tkhd.data.size() < off + 8 || !(width >= 0 && width < 65536) ||
        !(height >= 0 && height < 65536))
        return false;
    put32(&tkhd.data[off], uint32_t(std::lround(width * 65536.0)));
    put32(&tkhd.data[off + 4], uint32_t(std::lround(height * 65536.0)));
    return true;
}

// Writes big-endian 16-bit width and height at data bytes 24 and 26. For a parsed visual entry
// these lie in its 78-byte prefix. The box type is not checked; any box with 28 data bytes is
// changed.
bool set_visual_entry_size(Mp4Box& entry, uint16_t width, uint16_t height) {
    if (entry.data.size() < 28) return false;
    entry.data[24] = uint8_t(width >> 8);
    entry.data[25] = uint8_t(width);
    entry.data[26] = uint8_t(height >> 8);
    entry.data[27] = uint8_t(height);
    return true;
}

FourCC track_handler(const Mp4Box& trak) {
    const Mp4Box* mdia = trak.child(fourcc("mdia"));
    const Mp4Box* hdlr = mdia ? mdia->child(fourcc("hdlr")) : nullptr;
    // The handler type follows 4 bytes of version and flags and 4 bytes of pre_defined. The result
    // is 0 when the chain of boxes is missing or the box is too short.
    if (!hdlr || hdlr->container || hdlr->data.size() < 12) return 0;
    return be32(&hdlr->data[8]);
}

// A top-level box: kept in the source file (offset, header and size there)
// or the movie box and appended boxes, held in memory.
struct Mp4Edit::Entry {
    FourCC type = 0;
    // True while the bytes stay in the source and are copied; false for the movie box and for
    // appended boxes.
    bool in_file = false;
    bool movie = false;
    // Set by a 64-bit header in the source or by `use_large_header`; `plan` also picks 16 bytes
    // whenever the content needs it.
    bool large = false;
    // Source position, header length and whole size including the header; they stay 0 for appended
    // boxes.
    uint64_t offset = 0, header = 0, size = 0;
    Mp4Box box;   // appended boxes
};

Mp4Edit::Mp4Edit() = default;

Mp4Edit::~Mp4Edit() {
    if (fd_ >= 0) close(fd_);
}

// Scans the file once, reading only box headers except for the movie box, which is read whole and
// parsed. It fails on stray trailing bytes, a second movie box, a movie box over
// `kMp4MaxMoovSize`, or no movie box at all.
std::unique_ptr<Mp4Edit> Mp4Edit::open(const std::string& path, std::string* error) {
    std::unique_ptr<Mp4Edit> edit(new Mp4Edit());
    edit->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (edit->fd_ < 0 || fstat(edit->fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(error, "cannot open " + path);
        return nullptr;
    }
    const uint64_t file_size = uint64_t(st.st_size);
    edit->file_size_ = file_size;
    bool have_moov = false;
    uint64_t off = 0;
    while (off < file_size) {
        if (file_size - off < 8) {
            fail(error, "bytes after the last box");
            return nullptr;
        }
        if (edit->entries_.size() >= kMaxTopLevelBoxes) {
            fail(error, "too many top-level boxes");
            return nullptr;
        }
        uint8_t h[16];
        // Reads 16 bytes when that many remain, so a 64-bit size arrives in the same read;
        // otherwise it reads only 8.
        size_t want = file_size - off >= 16 ? 16 : 8;
        if (!read_exact(edit->fd_, off, h, want)) {
            fail(error, "read error");
            return nullptr;
        }
        Entry e;
        e.in_file = true;
        e.offset = off;
        e.type = be32(h + 4);
        e.size = be32(h);
        e.header = 8;
        if (e.size == 1) {
            if (want < 16) {
                fail(error, "truncated 64-bit box header");
                return nullptr;
            }
            e.size = be64(h + 8);
            e.header = 16;
            e.large = true;
        } else if (e.size == 0) {
            // Example: a size-0 box at offset 1000 of a 5000-byte file covers the last 4000 bytes.
            e.size = file_size - off;
        }
        // Comparing against `file_size - off` keeps `off + size` from overflowing.
        if (e.size < e.header || e.size > file_size - off) {
            fail(error, "box '" + fourcc_text(e.type) + "' runs past the end of the file");
            return nullptr;
        }
        if (e.type == kMoov) {
            if (have_moov) {
                fail(error, "more than one movie box");
                return nullptr;
            }
            if (e.size > kMp4MaxMoovSize) {
                fail(error, "movie box too large");
                return nullptr;
            }
            std::vector<uint8_t> payload(e.size - e.header);
            if (!read_exact(edit->fd_, off + e.header, payload.data(), payload.size())) {
                fail(error, "read error");
                return nullptr;
            }
            if (!parse_box_payload(kMoov, payload, &edit->moov_, error)) return nullptr;
            have_moov = true;
            // The movie box is written from the parsed tree, never copied, yet it keeps its source
            // position for the position map.
            e.in_file = false;
            e.movie = true;
        }
        off += e.size;
        edit->entries_.push_back(std::move(e));
    }
    if (!have_moov) {
        fail(error, "no movie box");
        return nullptr;
    }
    return edit;
}

size_t Mp4Edit::top_level_count() const { return entries_.size(); }

FourCC Mp4Edit::top_level_type(size_t index) const {
    return index < entries_.size() ? entries_[index].type : 0;
}

// Marks only boxes kept from the file and returns how many matched. Each mark adds 8 bytes to that
// box's header, which moves every later box.
int Mp4Edit::use_large_header(FourCC type) {
    int n = 0;
    for (Entry& e : entries_)
        if (e.type == type && e.in_file) {
            e.large = true;
            ++n;
        }
    return n;
}

// Appended entries always follow every source entry, so `FragmentOffsets` can take the in-source
// boxes as a prefix of the moves.
void Mp4Edit::append_top_level(Mp4Box box) {
    Entry e;
    e.type = box.type;
    e.box = std::move(box);
    entries_.push_back(std::move(e));
}

// The written file worked out before anything is written: the movie box
// with its chunk offsets moved, the place of every top-level box, and for a
// fragmented file what moves the positions its fragment boxes hold.
struct Mp4Edit::Plan {
    // A copy of the movie box with its chunk tables rewritten for the new layout.
    Mp4Box moov;
    std::vector<BoxMove> moves;   // one per entry
    std::unique_ptr<FragmentOffsets> fragments;   // fragmented files only
};

std::vector<FourCC> Mp4Edit::top_level_types() const {
    std::vector<FourCC> types;
    for (const Entry& e : entries_) types.push_back(e.type);
    return types;
}

bool Mp4Edit::fragmented() const { return is_fragmented_file(moov_, top_level_types()); }

// Reads the payload of a kept fragment box.
bool Mp4Edit::read_payload(const BoxMove& box, std::vector<uint8_t>* buf, std::string* error) const {
    // The payload is loaded whole, bounded by `kMp4MaxFragmentBoxSize`.
    const uint64_t size = box.old_size - box.old_header;
    if (size > kMp4MaxFragmentBoxSize)
        return fail(error, "'" + fourcc_text(box.type) + "' box too large");
    buf->resize(size_t(size));
    if (!read_exact(fd_, box.old_payload(), buf->data(), buf->size()))
        return fail(error, "read error");
    return true;
}

bool Mp4Edit::plan(Plan* plan, std::string* error) const {
    // Work on a copy so that the edit can be written more than once.
    plan->moov = moov_;
    Mp4Box& moov = plan->moov;
    std::vector<Mp4Box*> tables;
    // These point into `plan->moov`; nothing below adds or removes boxes in that tree, so they
    // stay valid.
    collect_chunk_tables(moov, &tables);
    std::vector<std::vector<uint64_t>> offsets(tables.size());
    std::vector<bool> wide(tables.size());
    for (size_t t = 0; t < tables.size(); ++t) {
        if (!read_chunk_offsets(*tables[t], &offsets[t]))
            return fail(error, "malformed chunk offset table");
        wide[t] = tables[t]->type == kCo64;
    }

    // New place of every top-level box.
    std::vector<BoxMove>& moves = plan->moves;
    moves.assign(entries_.size(), BoxMove());
    // Places entries back to back from offset 0. Kept boxes keep their payload length, while tree
    // boxes are measured now so that widened tables count. Example: a 24-byte 'ftyp', 992 bytes of
    // movie content and a kept 'mdat' put the movie box at 24 and 'mdat' at 1024, with its payload
    // at 1032.
    auto layout = [&]() {
        uint64_t pos = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            uint64_t content;
            bool large;
            if (e.in_file) {
                content = e.size - e.header;
                large = e.large || content + 8 > kMax32;
            } else {
                content = content_size(e.movie ? moov : e.box);
                large = content + 8 > kMax32;
            }
            BoxMove& m = moves[i];
            m.type = e.type;
            m.kept = e.in_file;
            // The movie box counts as in the source so that its old bytes map as not carried and
            // chunk offsets into it fail.
            m.in_source = e.in_file || e.movie;
            m.old_offset = e.offset;
            m.old_header = e.header;
            m.old_size = e.size;
            m.new_offset = pos;
            m.new_header = large ? 16 : 8;
            pos += m.new_header + content;
        }
    };

    // Widening a table grows the movie box, which can move the data again:
    // repeat until no further table needs 64 bits. A chunk offset must point
    // into a box kept from the file.
    for (;;) {
        // Each pass lays out again from scratch, because a table widened in the previous pass grew
        // the movie box.
        layout();
        const PositionMap map(moves);
        bool widened = false;
        for (size_t t = 0; t < tables.size(); ++t) {
            if (wide[t]) continue;
            for (uint64_t o : offsets[t]) {
                uint64_t moved;
                if (!map.map(o, &moved)) return fail(error, "chunk offset outside the media data");
                if (moved > kMax32) {
                    wide[t] = widened = true;
                    // The old values are written wide only to give the table its 64-bit size for
                    // the next layout; the final pass writes the mapped values. The loop ends
                    // because tables only ever widen. Example: offset 0xFFFFF000 behind a movie
                    // box that grew by 8 KiB maps past 32 bits.
                    write_chunk_offsets(*tables[t], offsets[t], true);
                    break;
                }
            }
        }
        if (widened) continue;
        // Every table, wide or narrow, receives offsets mapped through the final layout.
        for (size_t t = 0; t < tables.size(); ++t) {
            std::vector<uint64_t> moved(offsets[t].size());
            for (size_t k = 0; k < moved.size(); ++k)
                if (!map.map(offsets[t][k], &moved[k]))
                    return fail(error, "chunk offset outside the media data");
            write_chunk_offsets(*tables[t], moved, wide[t]);
        }
        break;
    }

    // Fragments and their indexes hold file positions of their own; their
    // boxes are read and moved one at a time as they are checked or written.
    if (!is_fragmented_file(moov, top_level_types())) return true;
    plan->fragments = std::make_unique<FragmentOffsets>(moov, moves, file_size_);
    return plan->fragments->check_layout(error);
}

// Builds the plan, then reads and patches each kept 'moof', 'sidx' and 'mfra' into a discarded
// buffer, so the errors a write would meet show up without creating a file.
bool Mp4Edit::check(std::string* error) const {
    Plan p;
    if (!plan(&p, error)) return false;
    if (!p.fragments) return true;
    std::vector<uint8_t> buf;
    for (const BoxMove& m : p.moves) {
        if (!m.kept || !is_fragment_offsets_box(m.type)) continue;
        if (!read_payload(m, &buf, error) || !p.fragments->move_box(m, buf, error)) return false;
    }
    return true;
}

bool Mp4Edit::write(const std::string& path, std::string* error) const {
    Plan p;
    if (!plan(&p, error)) return false;

    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A hidden name with a `mkstemp` suffix in the target's own directory, so `rename` stays on
    // one file system and replaces the target in one step.
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int out = mkstemp(temp.data());
    if (out < 0) return fail(error, "cannot create a file in " + dir.string());
    struct stat st;
    // Copies only the read and write permission bits of the source; a failure here is ignored.
    if (fstat(fd_, &st) == 0) fchmod(out, st.st_mode & 0666);

    bool ok = true;
    std::string why;
    OutputFile file(out);
    std::vector<uint8_t> buf, payload;
    // The `ok` test stops the loop at the first failure.
    for (size_t i = 0; i < entries_.size() && ok; ++i) {
        const Entry& e = entries_[i];
        const BoxMove& m = p.moves[i];
        buf.clear();
        if (!e.in_file) {
            serialize_box(e.movie ? p.moov : e.box, &buf);
            ok = file.write(buf);
            continue;
        }
        const uint64_t payload_size = e.size - e.header;
        // The payload length is unchanged, so the total is the payload plus the header length the
        // plan chose.
        append_header(&buf, e.type, payload_size + m.new_header, m.new_header == 16);
        ok = file.write(buf);
        if (ok && p.fragments && is_fragment_offsets_box(e.type)) {
            // A box whose positions cannot follow fails the write: the
            // temporary file goes, and the target stays as it was.
            ok = read_payload(m, &payload, &why) && p.fragments->move_box(m, payload, &why) &&
                 file.write(payload);
            continue;
        }
        // `buf` held the header; `copy_range` now reuses it as its copy buffer.
        ok = ok && copy_range(fd_, e.offset + e.header, payload_size, file_size_, file, buf);
    }
    ok = ok && file.finish();
    if (close(out) != 0) ok = false;
    // Rename happens only after `finish` and `close` both succeeded.
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(temp.c_str());
        // `why` is set only by the fragment steps; other failures report just the path.
        return fail(error, "cannot write " + path + (why.empty() ? "" : ": " + why));
    }
    return true;
}

}  // namespace mp4edit
