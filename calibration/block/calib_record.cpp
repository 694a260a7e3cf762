// Tag search, record parser and record builder of the camera's calibration record.
#include "calibration/calib_record.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

// calib_copy_single_lens and calib_copy_dual_lens memcpy payload bytes straight into structs,
// which read the little-endian record correctly only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "lens records are copied whole from the little-endian record");

namespace {

// le16 and le32 assemble values byte by byte, so they work at any alignment and host order; put16
// and put32 write the same layout back.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header offsets.
constexpr int kTotalOffset = 16;
// Header fields at 16, 20 and 24 hold the total length, the item count and the bytes used, each
// 32-bit little-endian; items start at kCalibHeaderSize.
constexpr int kCountOffset = 20;
constexpr int kUsedOffset = 24;
constexpr int kItemHeaderSize = 4;

}  // namespace

// On a miss *remaining is kCalibTagSize - 1; on a null or too-short input it is the length clamped
// at zero. A null remaining is allowed.
int calib_find_tag(const uint8_t* bytes, int length, int* remaining) {
    int dummy = 0;
    if (!remaining) remaining = &dummy;
    if (!bytes || length < kCalibTagSize) {
        *remaining = std::max(length, 0);
        return 0;
    }
    const auto* tag = reinterpret_cast<const uint8_t*>(kCalibTag);
    const uint8_t* end = bytes + length;
    const uint8_t* at = std::search(bytes, end, tag, tag + kCalibTagSize);
    if (at == end) {
        *remaining = kCalibTagSize - 1;
        return 0;
    }
    *remaining = static_cast<int>(end - at);
    return 1;
}

int calib_parse(const uint8_t* bytes, uint32_t length, CalibRecord* record) {
    if (!bytes || !record) return CALIB_PARSE_OK;
    // The leading bytes are copied into record->tag even when they do not match, up to
    // kCalibTagSize.
    std::memcpy(record->tag, bytes, std::min<uint32_t>(length, kCalibTagSize));
    if (length < kCalibTagSize || std::memcmp(bytes, kCalibTag, kCalibTagSize) != 0)
        return CALIB_PARSE_BAD_TAG;
    // total_length needs the 4 bytes at offset 16, hence the check against 20.
    if (length >= kCountOffset) record->total_length = le32(bytes + kTotalOffset);
    // Fewer than 24 bytes cannot hold the count field and are reported as too long; item_count
    // then stays at its prior value.
    if (length < kUsedOffset) return CALIB_PARSE_TOO_LONG;   // header cut short
    record->item_count = le32(bytes + kCountOffset);
    // A total length beyond the bytes given stops the parse before any item is read.
    if (record->total_length > length) return CALIB_PARSE_TOO_LONG;
    if (record->item_count == 0) return CALIB_PARSE_OK;

    uint64_t offset = kCalibHeaderSize;
    // At most kCalibMaxItems are stored and any further declared items are ignored; offset is
    // 64-bit so the length sums below cannot wrap.
    for (uint32_t i = 0; i < record->item_count && record->stored_count < kCalibMaxItems; ++i) {
        if (offset + kItemHeaderSize > length) break;
        const uint16_t type = le16(bytes + offset);
        const uint16_t item_length = le16(bytes + offset + 2);
        // An item reaching past the deciphered bytes is dropped and ends the parse.
        if (offset + kItemHeaderSize + item_length > length) break;
        // payload points into bytes rather than copying, so bytes must outlive the record.
        CalibItem& item = record->items[record->stored_count++];
        item.type = type;
        item.length = item_length;
        item.payload = bytes + offset + kItemHeaderSize;
        offset += kItemHeaderSize + item_length;
        // The parse also stops once the bytes are used up, even if item_count declares more.
        if (offset >= length) break;
    }
    return CALIB_PARSE_OK;
}

// Writes a 4-byte item header and payload at the used offset, then advances used and count. With
// count 0 the used field is ignored and items start at kCalibHeaderSize, so a zeroed record works:
// a 10-byte payload then sets used to kCalibHeaderSize + 14.
int calib_item_append(uint8_t* record, uint16_t type, uint16_t length, const uint8_t* payload) {
    if (!record || (length > 0 && !payload)) return CALIB_APPEND_MISSING;
    const uint32_t capacity = le32(record + kTotalOffset);
    const uint32_t count = le32(record + kCountOffset);
    const uint32_t used = count == 0 ? kCalibHeaderSize : le32(record + kUsedOffset);
    // The 64-bit sum keeps a large used or length from wrapping past the capacity check.
    if (used < kCalibHeaderSize || uint64_t{used} + length + kItemHeaderSize > capacity)
        return CALIB_APPEND_NO_ROOM;
    put16(record + used, type);
    put16(record + used + 2, length);
    if (length > 0) std::memcpy(record + used + kItemHeaderSize, payload, length);
    put32(record + kUsedOffset, used + length + kItemHeaderSize);
    put32(record + kCountOffset, count + 1);
    return CALIB_APPEND_OK;
}

int calib_item_append_entry(uint8_t* record, const CalibItem* item) {
    if (!item) return CALIB_APPEND_MISSING;
    return calib_item_append(record, item->type, item->length, item->payload);
}

CalibBuilder* calib_builder_create(uint32_t capacity) {
    if (capacity < kCalibHeaderSize) return nullptr;
    // calloc zeroes the count and used fields, and the total length field is set to capacity,
    // which calib_item_append treats as its limit.
    auto* holder = static_cast<CalibBuilder*>(std::calloc(1, sizeof(CalibBuilder)));
    if (!holder) return nullptr;
    holder->record = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (!holder->record) {
        std::free(holder);
        return nullptr;
    }
    holder->capacity = capacity;
    put32(holder->record + kTotalOffset, capacity);
    return holder;
}

int calib_builder_free(CalibBuilder* holder) {
    if (holder) {
        std::free(holder->record);
        std::free(holder);
    }
    // Returns 1 in every case, including a null holder.
    return 1;
}

const CalibItem* calib_find_item(const CalibRecord* record, uint16_t type) {
    if (!record) return nullptr;
    // The stored count is clamped into the array bounds; the first item with the type wins.
    const int stored = std::clamp(record->stored_count, 0, kCalibMaxItems);
    for (int i = 0; i < stored; ++i) {
        if (record->items[i].type == type) return &record->items[i];
    }
    return nullptr;
}

int32_t calib_item_camera_type(const CalibItem* item) {
    if (!item || !item->payload) return 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
    // Up to 4 bytes are read and a shorter payload is zero-padded: a 2-byte payload 05 01 gives
    // 0x0105, that is 261.
    std::memcpy(bytes, item->payload, std::min<size_t>(item->length, 4));
    return static_cast<int32_t>(le32(bytes));
}

bool calib_copy_single_lens(const CalibItem* item, SingleLensRecord* out) {
    if (!item || !item->payload || !out || item->length != sizeof(SingleLensRecord)) return false;
    std::memcpy(out, item->payload, sizeof(SingleLensRecord));
    return true;
}

bool calib_copy_dual_lens(const CalibItem* item, DualLensRecord* out) {
    if (!item || !item->payload || !out) return false;
    if (item->length != kDualLensItemSize && item->length != kDualLensItemSizeLong) return false;
    // Either accepted length copies only sizeof(DualLensRecord) bytes.
    std::memcpy(out, item->payload, sizeof(DualLensRecord));
    return true;
}
