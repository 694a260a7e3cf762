// A samples band coded on several threads with the bytes the MCU-by-MCU
// driver writes. Each helper codes a block of MCU rows into memory, from a
// byte boundary and with DC predictions of its own, then removes its stuffed
// 00s. The caller's thread then codes the first MCU of each block itself
// (the only one whose DC differences depend on the block before) and
// appends the rest of the block's bits to the stream, which stuffs them as
// they land on their real bit positions.
#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "photo/jpeg/encoder/encoder_context.h"

namespace {

// Fewer MCU rows per thread than this are not worth a thread.
constexpr int64_t kMinRowsPerBlock = 4;
constexpr int32_t kSegmentBufferBytes = 256 * 1024;

// A row index entry met inside a block: its entry, its bit position in the
// block's unstuffed bits and the DC predictions in force there.
struct IndexMark {
    int64_t entry;
    int64_t bit;
    int32_t predictions[3];
};

struct Segment {
    int64_t first_row = 0, end_row = 0;  // MCU rows of the band
    std::vector<uint8_t> bytes;          // coded bits, then without their stuffed 00s
    int64_t first_mcu_end = 0;           // bit where the block's second MCU starts
    int64_t end_bit = 0;
    std::vector<IndexMark> marks;
    int32_t predictions[3] = {};         // at the block's end
    int32_t last_nonzero[3] = {};
    int rc = JPEG_OK;
};

// The helper's stream: appends what its bit writer flushes.
long segment_io(int operation, void* handle, void* request) {
    if (operation != JPEG_STREAM_WRITE) return 0;
    auto* segment = static_cast<Segment*>(handle);
    const auto* data = static_cast<const JpegStreamData*>(request);
    const auto* bytes = static_cast<const uint8_t*>(data->buffer);
    try {
        segment->bytes.insert(segment->bytes.end(), bytes, bytes + data->count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return data->count;
}

// Removes the 00 after every FF, moving the bit positions that lie behind
// them (stuffed positions in, positions in the plain bits out).
void remove_stuffing(Segment& s) {
    std::vector<int64_t*> positions{&s.first_mcu_end, &s.end_bit};
    for (IndexMark& m : s.marks) positions.push_back(&m.bit);
    std::sort(positions.begin(), positions.end(), [](const int64_t* a, const int64_t* b) { return *a < *b; });
    uint8_t* data = s.bytes.data();
    const auto size = static_cast<int64_t>(s.bytes.size());
    int64_t in = 0, out = 0, removed = 0;
    size_t next = 0;
    while (in < size) {
        // The bytes up to and with the next FF move as they are; no bit
        // position lies on the 00 behind it.
        const auto* ff = static_cast<const uint8_t*>(std::memchr(data + in, 0xFF, static_cast<size_t>(size - in)));
        const int64_t stop = ff ? ff - data + 1 : size;
        while (next < positions.size() && *positions[next] >> 3 < stop) *positions[next++] -= 8 * removed;
        std::memmove(data + out, data + in, static_cast<size_t>(stop - in));
        out += stop - in;
        in = stop;
        if (ff && in < size && data[in] == 0) {
            ++in;
            ++removed;
        }
    }
    for (; next < positions.size(); ++next) *positions[next] -= 8 * removed;
    s.bytes.resize(static_cast<size_t>(out));
}

void code_segment(const JpegEncContext* enc, Segment& s) {
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(static_cast<size_t>(kSegmentBufferBytes) + kJpegWriterMargin, 0);
        s.bytes.reserve(static_cast<size_t>(kSegmentBufferBytes));
    } catch (const std::bad_alloc&) {
        s.rc = JPEG_ERR_NOMEM;
        return;
    }
    JpegBitWriter w{};
    w.buffer = buffer.data();
    w.capacity = kSegmentBufferBytes;
    w.io = segment_io;
    jpeg_writer_reset(&w, &s);

    const int n = enc->blocks_per_mcu;
    alignas(32) int16_t coef[12 * 64];
    uint8_t edge[64];
    int32_t last_nonzero[3] = {};
    JpegCodedBlock blocks[12];
    for (int b = 0; b < n; ++b) {
        const int c = enc->mcu_blocks[b].component;
        const JpegEncComponent& comp = enc->comp[c];
        blocks[b] = JpegCodedBlock{coef + 64 * b, enc->dc_codes[comp.dc_id], enc->ac_codes[comp.ac_id],
                                   &s.predictions[c], &last_nonzero[c], &enc->ac_coder[comp.ac_id]};
    }
    const bool indexing = enc->index_missing > 0;
    for (int64_t r = s.first_row; r < s.end_row; ++r) {
        const int64_t mcu_row = enc->mcu_row + r;
        for (int64_t c = 0; c < enc->mcus_per_row; ++c) {
            const bool first = r == s.first_row && c == 0;
            if (indexing && !first && c % enc->index_spacing == 0) {
                try {
                    s.marks.push_back(IndexMark{mcu_row * enc->index_entries_per_row + c / enc->index_spacing,
                                                jpeg_writer_bit_position(&w),
                                                {s.predictions[0], s.predictions[1], s.predictions[2]}});
                } catch (const std::bad_alloc&) {
                    s.rc = JPEG_ERR_NOMEM;
                    return;
                }
            }
            jpeg_enc_transform_mcu(enc, c, r, jpeg_enc_edge_mcu(enc, c, mcu_row), coef, edge);
            if (int rc = jpeg_encode_blocks(&w, blocks, n)) {
                s.rc = rc;
                return;
            }
            if (first) s.first_mcu_end = jpeg_writer_bit_position(&w);
        }
    }
    s.end_bit = jpeg_writer_bit_position(&w);
    const int32_t partial = w.bits_placed;
    const uint8_t partial_byte = *w.write_ptr;
    if (int rc = jpeg_writer_flush(&w)) {
        s.rc = rc;
        return;
    }
    try {
        if (partial) s.bytes.push_back(partial_byte);
    } catch (const std::bad_alloc&) {
        s.rc = JPEG_ERR_NOMEM;
        return;
    }
    std::memcpy(s.last_nonzero, last_nonzero, sizeof last_nonzero);
    try {
        remove_stuffing(s);
    } catch (const std::bad_alloc&) {
        s.rc = JPEG_ERR_NOMEM;
    }
}

bool shareable(const JpegEncContext* enc, int64_t rows) {
    return enc->threads > 1 && enc->kind == JpegInputKind::kSamples && rows >= 2 * kMinRowsPerBlock &&
           enc->mcu_column == 0 && enc->writer.restart_interval == 0 && enc->scale_shift < 0 &&
           enc->first_mcu.remaining == 0 && !enc->first_mcu.appending && enc->progress == nullptr &&
           !enc->deferred_height;
}

// Codes every segment, one per thread, the caller's thread taking the first.
void code_segments(const JpegEncContext* enc, std::vector<Segment>& segments) {
    std::vector<std::thread> helpers;
    std::vector<size_t> left_over;
    try {
        helpers.reserve(segments.size());
        left_over.reserve(segments.size());
    } catch (const std::bad_alloc&) {
        for (Segment& s : segments) code_segment(enc, s);
        return;
    }
    for (size_t i = 1; i < segments.size(); ++i) {
        try {
            helpers.emplace_back([enc, &s = segments[i]] { code_segment(enc, s); });
        } catch (const std::system_error&) {
            left_over.push_back(i);
        }
    }
    code_segment(enc, segments[0]);
    for (size_t i : left_over) code_segment(enc, segments[i]);
    for (std::thread& h : helpers) h.join();
}

}  // namespace

bool jpeg_enc_run_rows_shared(JpegEncContext* enc, int64_t rows, int* result) {
    if (!shareable(enc, rows)) return false;
    const int64_t count = std::min<int64_t>(enc->threads, rows / kMinRowsPerBlock);
    std::vector<Segment> segments;
    try {
        segments.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int64_t i = 0; i < count; ++i) {
        segments[static_cast<size_t>(i)].first_row = rows * i / count;
        segments[static_cast<size_t>(i)].end_row = rows * (i + 1) / count;
    }
    code_segments(enc, segments);
    // A block that failed (a value out of range, no memory) leaves the band
    // to the MCU-by-MCU driver, which stops where the failure lies.
    for (const Segment& s : segments)
        if (s.rc != JPEG_OK) return false;

    const JpegEncMcuStage stage = enc->mcu_stage[static_cast<int>(enc->kind)];
    const int64_t first_mcu_row = enc->mcu_row;
    int rc = JPEG_OK;
    for (const Segment& s : segments) {
        enc->mcu_row = first_mcu_row + s.first_row;
        enc->mcu_column = 0;
        if (enc->index_missing > 0) jpeg_enc_record_index(enc);
        if (int r = stage(enc, 0, s.first_row)) {
            *result = r;
            return true;
        }
        int64_t bit = s.first_mcu_end;
        for (const IndexMark& m : s.marks) {
            if (int r = jpeg_writer_put_raw(&enc->writer, s.bytes.data(), bit, m.bit); r && !rc) rc = r;
            bit = m.bit;
            jpeg_enc_record_index_entry(enc, m.entry, jpeg_writer_bit_position(&enc->writer), m.predictions);
        }
        if (int r = jpeg_writer_put_raw(&enc->writer, s.bytes.data(), bit, s.end_bit); r && !rc) rc = r;
        for (int c = 0; c < enc->components; ++c) {
            enc->comp[c].dc_prediction = s.predictions[c];
            enc->comp[c].last_nonzero = s.last_nonzero[c];
        }
        if (rc) {
            // The stream failed: the position is where the block ended.
            enc->mcu_row = first_mcu_row + s.end_row;
            *result = rc;
            return true;
        }
    }
    enc->mcu_row = first_mcu_row + rows;
    enc->mcu_column = 0;
    *result = JPEG_OK;
    return true;
}
