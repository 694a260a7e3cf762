// Protection information kept for the caller: the scheme ('schm'), the
// track's default encryption ('tenc'), protection-system data ('pssh') and
// the PIFF boxes carried as 'uuid' (protection-system header, track
// encryption, per-fragment sample encryption).
#include <algorithm>
#include <cstring>
#include <new>

#include "media/mp4/reader/fragment/fragments.h"

namespace {

// These are the ids that parse_uuid compares a uuid box against, plus the system id that a PIFF
// header must carry for its data to be kept.
constexpr uint8_t kPiffSystemHeader[16] = {0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82,
                                           0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83, 0xd3};
constexpr uint8_t kPiffTrackEncryption[16] = {0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51,
                                              0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54};
constexpr uint8_t kPiffSampleEncryption[16] = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                                               0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};
constexpr uint8_t kPlayReadySystem[16] = {0x9a, 0x04, 0xf0, 0x79, 0x98, 0x40, 0x42, 0x86,
                                          0xab, 0x92, 0xe6, 0x5b, 0xe0, 0x88, 0x5f, 0x95};

// Protection-system data above this is malformed.
constexpr uint32_t kMaxProtectionData = 1u << 20;

// A 32-bit length is read and checked against kMaxProtectionData and the bytes left in the box
// before kept is consulted, so an oversized later box still fails. Once kept is set, later data is
// validated but not read.
int32_t keep_data(BoxReader& r, std::vector<uint8_t>& data, bool& kept)
{
    uint32_t size = 0;
    int32_t res = r.u32(size);
    if (res != MEDIA_OK) return res;
    if (size > kMaxProtectionData || int64_t(size) > r.remaining()) return MEDIA_ERR_MALFORMED;
    if (kept) return MEDIA_OK;  // the first one stays
    if (res = r.fits(size); res != MEDIA_OK) return res;
    data.resize(size);
    res = r.read(data.data(), size);
    if (res == MEDIA_OK) kept = true;
    return res;
}

// The first four bytes skipped are version and flags. A scheme is recorded only while a track is
// being built. Only cenc and 'piff' change it; any other scheme leaves it as it was. The version
// is read only to consume it.
int32_t parse_schm(Mp4Demuxer& d, BoxReader& r)
{
    uint32_t scheme = 0, version = 0;
    int32_t res = r.skip(4);
    if (res == MEDIA_OK) res = r.u32(scheme);
    if (res == MEDIA_OK) res = r.u32(version);
    if (res != MEDIA_OK || !d.building) return res;
    if (scheme == kSchemeCenc) d.building->scheme = kSchemeCenc;
    if (scheme == fourcc("piff")) d.building->scheme = kSchemePiff;
    return MEDIA_OK;
}

// The word after version and flags packs the IV size into its low byte and the protected flag into
// the bits above it. For example, 0x00000108 gives iv_size 8 and protected_flag 1. Outside a track
// being built, the box is read but ignored.
int32_t parse_tenc(Mp4Demuxer& d, BoxReader& r)
{
    uint32_t value = 0;
    uint8_t key[16];
    int32_t res = r.skip(4);
    if (res == MEDIA_OK) res = r.u32(value);
    if (res == MEDIA_OK) res = r.read(key, 16);
    if (res != MEDIA_OK || !d.building) return res;
    d.building->iv_size = value & 0xFF;
    d.building->protected_flag = value >> 8;
    std::memcpy(d.building->key_id, key, 16);
    return MEDIA_OK;
}

int32_t parse_pssh(Mp4Demuxer& d, BoxReader& r)
{
    uint8_t version = 0;
    int32_t res = r.u8(version);
    // After the version come three flag bytes and a 16-byte system id. Version 1 and above add a
    // key-id count followed by 16 bytes per key id, and those bytes are skipped.
    if (res == MEDIA_OK) res = r.skip(3 + 16);
    if (res == MEDIA_OK && version > 0) {
        uint32_t kids = 0;
        res = r.u32(kids);
        if (res == MEDIA_OK) res = r.skip(int64_t(kids) * 16);
    }
    if (res != MEDIA_OK) return res;
    // Any pssh marks the movie's protection system as cenc. Its data goes to the track being built
    // when there is one, else to the movie.
    d.protection_system = kSchemeCenc;
    if (d.building) return keep_data(r, d.building->protection_data, d.building->protection_kept);
    return keep_data(r, d.protection_data, d.protection_kept);
}

// This applies to the track whose fragment is being loaded and does nothing without one. Flag bit
// 1 adds a protected flag, IV size and key id that replace the track's. Flag bit 2 gives each
// entry a subsample list.
int32_t parse_sample_encryption(Mp4Demuxer& d, BoxReader& r)
{
    Track* t = d.loading;
    if (!t) return MEDIA_OK;
    uint32_t flags = 0, count = 0;
    int32_t res = r.u32(flags);
    if (res == MEDIA_OK && (flags & 1)) {
        uint8_t prot = 0, iv = 0;
        res = r.skip(2);
        if (res == MEDIA_OK) res = r.u8(prot);
        if (res == MEDIA_OK) res = r.u8(iv);
        if (res == MEDIA_OK) res = r.read(t->key_id, 16);
        t->protected_flag = prot;
        t->iv_size = iv;
    }
    if (res != MEDIA_OK) return res;
    // Records stay sorted by fragment number. A fragment that already has a record keeps it, and
    // later boxes for that fragment are ignored.
    uint32_t fragment = uint32_t(t->pos.fragment);
    auto at = std::lower_bound(t->encryption.begin(), t->encryption.end(), fragment,
                               [](const SampleEncryptionRecord& rec, uint32_t f) { return rec.fragment < f; });
    if (at != t->encryption.end() && at->fragment == fragment) return MEDIA_OK;
    // IVs are read into 16-byte buffers, so larger IV sizes are rejected.
    if (t->iv_size > 16) return MEDIA_ERR_MALFORMED;
    res = r.u32(count);
    if (res != MEDIA_OK) return res;
    // least is the smallest entry size. For example, an IV size of 8 with subsamples gives 10
    // bytes, so 100 entries need at least 1000 bytes left in the box.
    uint64_t least = uint64_t(t->iv_size) + ((flags & 2) ? 2 : 0);
    if (count > kMaxFragmentSamples || uint64_t(count) * least > uint64_t(std::max<int64_t>(r.remaining(), 0)))
        return MEDIA_ERR_MALFORMED;
    // Entries without an IV or subsamples take no bytes of the box: a track
    // holds no more entries, over all its fragments, than its file has bytes.
    uint64_t held = count;
    for (const auto& kept : t->encryption) held += kept.entries.size();
    if (d.file_size >= 0 && held > uint64_t(d.file_size)) return MEDIA_ERR_MALFORMED;
    SampleEncryptionRecord rec;
    rec.fragment = fragment;
    // Subsample ranges of all entries are appended to one vector. Each entry first stores only its
    // start index. Pointers are set after every entry is read, because push_back can reallocate
    // and move earlier ranges.
    std::vector<uint32_t> first_subsample;
    try {
        first_subsample.assign(count, 0);
        rec.entries.assign(count, _tag_Sample_Encryption_{});
        for (uint32_t i = 0; i < count; ++i) {
            // IVs shorter than 16 bytes are zero-padded in the entry.
            uint8_t iv[16] = {};
            res = r.read(iv, t->iv_size);
            if (res != MEDIA_OK) return res;
            for (uint32_t b = 0; b < 16; ++b) rec.entries[i].iv[b] = iv[b];
            if (!(flags & 2)) continue;
            uint16_t subsamples = 0;
            res = r.u16(subsamples);
            if (res != MEDIA_OK) return res;
            // Each subsample takes 6 bytes: a 16-bit clear count and a 32-bit protected count.
            if (int64_t(subsamples) * 6 > r.remaining()) return MEDIA_ERR_MALFORMED;
            first_subsample[i] = uint32_t(rec.subsamples.size());
            rec.entries[i].subsample_count = subsamples;
            for (uint32_t s = 0; s < subsamples; ++s) {
                uint16_t clear = 0;
                uint32_t protected_bytes = 0;
                res = r.u16(clear);
                if (res == MEDIA_OK) res = r.u32(protected_bytes);
                if (res != MEDIA_OK) return res;
                rec.subsamples.push_back({clear, protected_bytes});
            }
        }
        for (uint32_t i = 0; i < count; ++i)
            if (rec.entries[i].subsample_count) rec.entries[i].subsamples = &rec.subsamples[first_subsample[i]];
        // Inserting at the lower_bound position keeps the records ordered by fragment.
        t->encryption.insert(at, std::move(rec));
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    return MEDIA_OK;
}

// The 16-byte id selects the PIFF box. A header is taken only when its system id equals
// kPlayReadySystem, which switches the movie to PIFF and keeps the data at movie level. Track
// encryption is stored only on a track being built. Unknown ids are accepted and ignored.
int32_t parse_uuid(Mp4Demuxer& d, BoxReader& r)
{
    uint8_t id[16];
    int32_t res = r.read(id, 16);
    if (res != MEDIA_OK) return res;
    if (std::memcmp(id, kPiffSystemHeader, 16) == 0) {
        uint8_t system[16];
        res = r.skip(4);
        if (res == MEDIA_OK) res = r.read(system, 16);
        if (res != MEDIA_OK || std::memcmp(system, kPlayReadySystem, 16) != 0) return res;
        d.protection_system = kSchemePiff;
        return keep_data(r, d.protection_data, d.protection_kept);
    }
    if (std::memcmp(id, kPiffTrackEncryption, 16) == 0) {
        uint8_t prot = 0, iv = 0, key[16];
        res = r.skip(6);
        if (res == MEDIA_OK) res = r.u8(prot);
        if (res == MEDIA_OK) res = r.u8(iv);
        if (res == MEDIA_OK) res = r.read(key, 16);
        if (res != MEDIA_OK || !d.building) return res;
        d.building->protected_flag = prot;
        d.building->iv_size = iv;
        std::memcpy(d.building->key_id, key, 16);
        return MEDIA_OK;
    }
    if (std::memcmp(id, kPiffSampleEncryption, 16) == 0) return parse_sample_encryption(d, r);
    return MEDIA_OK;
}

}  // namespace

// handled tells the caller whether the type belongs here. 'saiz' is claimed without being read.
// Any other type leaves handled false.
int32_t Demuxer_ParseProtectionBox(Mp4Demuxer& d, BoxReader& r, uint32_t type, bool& handled)
{
    handled = true;
    switch (type) {
    case fourcc("schm"): return parse_schm(d, r);
    case fourcc("tenc"): return parse_tenc(d, r);
    case fourcc("saiz"): return MEDIA_OK;
    case fourcc("pssh"): return parse_pssh(d, r);
    case fourcc("uuid"): return parse_uuid(d, r);
    default: handled = false; return MEDIA_OK;
    }
}
