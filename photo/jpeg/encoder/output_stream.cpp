// The bytes of the stream around the entropy-coded data: the header segments
// (SOI, APP0 JFIF or APP1 Exif, APP1 XMP, DQT, SOF0, DHT, DRI, SOS), the end
// (EOI and the first-MCU record) and the later patch of the frame size.
#include <cstdio>
#include <cstring>

#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg/encoder/encoder_context.h"
#include "photo/jpeg/encoder/xmp_packet.h"

namespace {

// Marker codes (T.81 Table B.1).
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kAPP0 = 0xE0, kAPP1 = 0xE1, kDQT = 0xDB, kSOF0 = 0xC0,
                  kDHT = 0xC4, kDRI = 0xDD, kSOS = 0xDA;

// Segment lengths written after a marker count their own two bytes but not the marker.
void marker(JpegBitWriter* w, uint8_t code) {
    jpeg_writer_put_byte(w, 0xFF);
    jpeg_writer_put_byte(w, code);
}

// Absolute offset of the next byte: the bytes already flushed plus those still waiting in the
// write buffer.
int64_t byte_position(const JpegBitWriter* w) {
    return w->bytes_flushed + (w->write_ptr - w->buffer);
}

void write_jfif(JpegBitWriter* w) {
    static const uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    marker(w, kAPP0);
    jpeg_writer_put_u16(w, 2 + sizeof kJfif);
    jpeg_writer_put_bytes(w, kJfif, sizeof kJfif);
}

void write_exif(JpegBitWriter* w, const uint8_t* block, int32_t size) {
    marker(w, kAPP1);
    // The length counts itself, the four identifier bytes and the block, so a 1000-byte block
    // gives 1006.
    jpeg_writer_put_u16(w, static_cast<uint32_t>(size) + 6);
    static const uint8_t kExif[] = {'E', 'x', 'i', 'f'};
    jpeg_writer_put_bytes(w, kExif, sizeof kExif);
    jpeg_writer_put_bytes(w, block, size);
}

void write_xmp(JpegEncContext* enc) {
    // While the height is deferred the packet states a full 2:1 panorama.
    const int64_t height = enc->deferred_height ? enc->width / 2 : enc->height;
    char packet[kXmpPacketCapacity];
    // The packet's returned length n sets the segment length to n + 2; with width 8000 and a
    // deferred height the packet states a height of 4000.
    const int n = jpeg_panorama_xmp_packet(enc->width, height, packet);
    marker(&enc->writer, kAPP1);
    jpeg_writer_put_u16(&enc->writer, static_cast<uint32_t>(n) + 2);
    jpeg_writer_put_bytes(&enc->writer, reinterpret_cast<const uint8_t*>(packet), n);
}

void write_dqt(JpegEncContext* enc, int table) {
    JpegBitWriter* w = &enc->writer;
    marker(w, kDQT);
    // 67 is two length bytes, the precision-and-id byte and 64 entries; the table is stored in
    // natural order, and indexing it through jpeg_zigzag emits the entries in zigzag order.
    jpeg_writer_put_u16(w, 67);
    jpeg_writer_put_byte(w, static_cast<uint8_t>(table));
    for (int k = 0; k < 64; ++k) jpeg_writer_put_byte(w, static_cast<uint8_t>(enc->quant[table][jpeg_zigzag[k]]));
    // Clearing the flag keeps a table shared by two components from being written twice in one
    // header.
    enc->quant_pending[table] = 0;
}

void write_sof0(JpegEncContext* enc) {
    JpegBitWriter* w = &enc->writer;
    marker(w, kSOF0);
    jpeg_writer_put_u16(w, 8 + 3 * static_cast<uint32_t>(enc->components));
    jpeg_writer_put_byte(w, 8);
    // The offset is taken before the height is written, so the four bytes there are the height and
    // then the width, which jpeg_enc_patch_frame_size overwrites; each field keeps only the low 16
    // bits.
    enc->height_field_pos = byte_position(w);
    jpeg_writer_put_u16(w, static_cast<uint32_t>(enc->height_field) & 0xFFFF);
    jpeg_writer_put_u16(w, static_cast<uint32_t>(enc->width) & 0xFFFF);
    jpeg_writer_put_byte(w, static_cast<uint8_t>(enc->components));
    for (int c = 0; c < enc->components; ++c) {
        const JpegEncComponent& comp = enc->comp[c];
        jpeg_writer_put_byte(w, static_cast<uint8_t>(comp.id));
        // The horizontal factor goes in the high nibble and the vertical one in the low: h 2 and v
        // 2 give 0x22.
        jpeg_writer_put_byte(w, static_cast<uint8_t>(comp.h * 16 + comp.v));
        jpeg_writer_put_byte(w, static_cast<uint8_t>(comp.quant_id));
    }
}

void write_dht(JpegBitWriter* w, JpegHuffmanTable* table, int class_and_id) {
    const int n = jpeg_huffman_value_count(table->counts);
    marker(w, kDHT);
    // 19 is two length bytes, the class-and-id byte and the 16 code-length counts, which are read
    // from counts[1] to counts[16].
    jpeg_writer_put_u16(w, 19 + static_cast<uint32_t>(n));
    jpeg_writer_put_byte(w, static_cast<uint8_t>(class_and_id));
    jpeg_writer_put_bytes(w, table->counts + 1, 16);
    jpeg_writer_put_bytes(w, table->values, n);
    table->pending = 0;
}

void write_sos(JpegEncContext* enc) {
    JpegBitWriter* w = &enc->writer;
    marker(w, kSOS);
    jpeg_writer_put_u16(w, 6 + 2 * static_cast<uint32_t>(enc->components));
    jpeg_writer_put_byte(w, static_cast<uint8_t>(enc->components));
    for (int c = 0; c < enc->components; ++c) {
        jpeg_writer_put_byte(w, static_cast<uint8_t>(enc->comp[c].id));
        jpeg_writer_put_byte(w, static_cast<uint8_t>(enc->comp[c].dc_id * 16 + enc->comp[c].ac_id));
    }
    // Spectral range 0 to 63 and successive approximation 0: one sequential scan carrying every
    // coefficient.
    jpeg_writer_put_byte(w, 0);
    jpeg_writer_put_byte(w, 63);
    jpeg_writer_put_byte(w, 0);
}

void store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void write_first_mcu_record(JpegEncContext* enc) {
    const JpegFirstMcuRecord& record = enc->first_mcu;
    // A 40-byte head plus 64 two-byte coefficients per block: six blocks give 6 * 128 + 40 = 808,
    // which store32 writes little-endian as 28 03 00 00.
    const uint32_t size = static_cast<uint32_t>(record.blocks) * 128 + 40;
    uint8_t head[40] = {};
    store32(head, size);
    store32(head + 4, static_cast<uint32_t>(record.blocks));
    store32(head + 8, static_cast<uint32_t>(record.remaining));
    // Bytes 12 to 23 stay zero: the in-memory address of the block area
    // means nothing in a file.
    for (int c = 0; c < 3; ++c) {
        // Each DC prediction is stored as its 16-bit pattern, low byte first, so -1 becomes FF FF.
        const auto v = static_cast<uint16_t>(record.dc[c]);
        head[24 + 2 * c] = static_cast<uint8_t>(v);
        head[25 + 2 * c] = static_cast<uint8_t>(v >> 8);
    }
    store32(head + 32, static_cast<uint32_t>(record.after_first_bits));
    store32(head + 36, static_cast<uint32_t>(record.end_bits));
    JpegBitWriter* w = &enc->writer;
    jpeg_writer_put_bytes(w, head, sizeof head);
    for (int64_t i = 0; i < int64_t{record.blocks} * 64; ++i) {
        const auto v = static_cast<uint16_t>(record.block_area[i]);
        jpeg_writer_put_byte(w, static_cast<uint8_t>(v));
        jpeg_writer_put_byte(w, static_cast<uint8_t>(v >> 8));
    }
    // The record closes with a second copy of its size.
    jpeg_writer_put_bytes(w, head, 4);
}

}  // namespace

int jpeg_write_headers(JpegEncContext* enc) {
    if (!enc) return JPEG_ERR_ARG;
    if (enc->headers_written) return JPEG_OK;
    JpegBitWriter* w = &enc->writer;
    // The stream offset at the first call becomes the base for later seeks; a failed or zero tell
    // gives a base of 0.
    if (!enc->stream_base_known) {
        const long base = jpeg_sys_tell(w->stream, w->io);
        enc->stream_base = base > 0 ? base : 0;
        enc->stream_base_known = true;
    }
    marker(w, kSOI);
    if (enc->user_block) write_exif(w, enc->user_block, enc->user_block_size);
    else write_jfif(w);
    write_xmp(enc);
    // Only pending tables that some component uses are written, and each is written once because
    // write_dqt clears its flag.
    for (int c = 0; c < enc->components; ++c) {
        const int t = enc->comp[c].quant_id;
        if (enc->quant_pending[t]) write_dqt(enc, t);
    }
    write_sof0(enc);
    // AC tables take class 1 in the high nibble, hence 16 + id.
    for (int c = 0; c < enc->components; ++c) {
        const JpegEncComponent& comp = enc->comp[c];
        if (enc->dc_tables[comp.dc_id].pending) write_dht(w, &enc->dc_tables[comp.dc_id], comp.dc_id);
        if (enc->ac_tables[comp.ac_id].pending) write_dht(w, &enc->ac_tables[comp.ac_id], 16 + comp.ac_id);
    }
    // The countdown starts at the full interval as the scan begins.
    if (w->restart_interval) {
        marker(w, kDRI);
        jpeg_writer_put_u16(w, 4);
        jpeg_writer_put_u16(w, static_cast<uint32_t>(w->restart_interval) & 0xFFFF);
        w->restart_countdown = w->restart_interval;
    }
    // SOS comes last because the coded data follows it directly.
    write_sos(enc);
    enc->headers_written = true;
    return JPEG_OK;
}

int jpeg_enc_finish_stream(JpegEncContext* enc) {
    if (enc->finished) return JPEG_OK;
    JpegBitWriter* w = &enc->writer;
    JpegFirstMcuRecord& record = enc->first_mcu;
    // end_bits is read before the padding, so it marks where the coded bits end, and the saved DC
    // predictions are those after the last MCU; the record itself follows EOI.
    const bool append = record.appending && record.block_area;
    if (append) {
        record.end_bits = jpeg_writer_bit_position(w);
        for (int c = 0; c < enc->components; ++c) record.dc[c] = static_cast<int16_t>(enc->comp[c].dc_prediction);
    }
    jpeg_writer_pad_byte(w);
    marker(w, kEOI);
    if (append) write_first_mcu_record(enc);
    // A flush error returns before the stream flush and leaves finished false.
    if (int rc = jpeg_writer_flush(w)) return rc;
    jpeg_sys_flush(w->stream, w->io);
    enc->finished = true;
    return JPEG_OK;
}

int jpeg_enc_patch_frame_size(JpegEncContext* enc, int64_t width, int64_t height) {
    // A negative offset means that no SOF0 has been written.
    if (enc->height_field_pos < 0) return JPEG_ERR_DATA;
    // Both values are big-endian with the height first, each cut to 16 bits: a height of 3000
    // gives 0B B8.
    const uint8_t bytes[4] = {static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width)};
    JpegBitWriter* w = &enc->writer;
    // Still in the write buffer: patch it there, the flush carries it out.
    const int64_t in_buffer = enc->height_field_pos - w->bytes_flushed;
    if (in_buffer >= 0) {
        std::memcpy(w->buffer + in_buffer, bytes, 4);
        return JPEG_OK;
    }
    // Seeks take 32-bit offsets, so a target or current position beyond INT32_MAX fails with
    // JPEG_ERR_DATA.
    const long here = jpeg_sys_tell(w->stream, w->io);
    const int64_t target = enc->stream_base + enc->height_field_pos;
    if (here < 0 || target > INT32_MAX || jpeg_sys_seek(w->stream, SEEK_SET, static_cast<int32_t>(target), w->io) != 0)
        return JPEG_ERR_DATA;
    // Without an io callback the capture goes to the write; its fill is moved to the field's
    // offset for the four bytes and put back afterwards.
    JpegCapture& copy = enc->capture;
    const int64_t copy_fill = copy.fill;
    copy.fill = enc->height_field_pos;
    int rc = JPEG_OK;
    // A failed byte sets the error, but the seek back to the saved position still runs.
    for (uint8_t b : bytes) {
        if (jpeg_sys_write(w->io ? nullptr : &copy, w->stream, &b, 1, w->io) != 1) rc = JPEG_ERR_DATA;
    }
    copy.fill = copy_fill;
    if (here > INT32_MAX || jpeg_sys_seek(w->stream, SEEK_SET, static_cast<int32_t>(here), w->io) != 0)
        rc = JPEG_ERR_DATA;
    return rc;
}
