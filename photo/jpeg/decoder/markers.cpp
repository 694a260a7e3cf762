// The marker reader and the segments it parses (ITU-T T.81 B.2).
#include "photo/jpeg/decoder/markers.h"

#include <algorithm>

#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg/decoder/progressive.h"
#include "photo/jpeg/decoder/restart.h"

namespace {

// Second byte of each marker that is handled by name. TEM (0x01) has no segment and is passed
// over.
enum Marker : int {
    kSof0 = 0xC0, kSof1 = 0xC1, kSof2 = 0xC2, kDht = 0xC4, kSoi = 0xD8, kEoi = 0xD9,
    kSos = 0xDA, kDqt = 0xDB, kDnl = 0xDC, kDri = 0xDD, kTem = 0x01, kCom = 0xFE,
};

// Rounds a quotient up for a >= 0 and b > 0. For example, ceil_div(17, 16) = 2 and ceil_div(16,
// 16) = 1.
int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// Sampling layout from the largest factors and the second component's
// factors (the planes' sizes follow from their ratio).
int derive_layout(const JpegContext& ctx) {
    if (ctx.ncomp == 1) return JPEG_LAYOUT_GREY;
    if (ctx.hmax > 2 || ctx.vmax > 2) return JPEG_LAYOUT_OTHER;
    // The frame header has already made every chroma component share the second component's
    // factors and divide the largest ones, so rh and rv are each 1 or 2. For example, luma at 2 x
    // 2 with chroma at 1 x 1 gives rh = rv = 2, which is 4:2:0, the only case left at the final
    // return.
    const int rh = ctx.hmax / ctx.comp[1].h, rv = ctx.vmax / ctx.comp[1].v;
    if (rh == 1 && rv == 1) return JPEG_LAYOUT_444;
    if (rh == 2 && rv == 1) return JPEG_LAYOUT_422;
    if (rh == 1 && rv == 2) return JPEG_LAYOUT_440;
    return JPEG_LAYOUT_420;
}

// Parses SOF0, SOF1 or SOF2, which may come only once per image. The marker sets how many table
// slots a scan may name (2 for baseline, 4 otherwise) and whether the scans are progressive.
int read_frame_header(JpegContext& ctx, int marker) {
    JpegBitReader& r = ctx.main;
    if (ctx.frame_seen) return JPEG_ERR_DATA;
    int length = 0, precision = 0, height = 0, width = 0, n = 0;
    if (int rc = r.read_u16(length)) return rc;
    if (int rc = r.read_u8(precision)) return rc;
    if (int rc = r.read_u16(height)) return rc;
    if (int rc = r.read_u16(width)) return rc;
    if (int rc = r.read_u8(n)) return rc;
    // The length must match the component count exactly: 8 fixed bytes plus 3 per component, so 17
    // for three components. Only 8-bit samples and nonzero sizes pass.
    if (length != 8 + 3 * n || precision != 8 || width == 0 || height == 0 || n < 1 || n > 4)
        return JPEG_ERR_DATA;
    // Four components are well-formed but not decoded here, hence UNSUPPORTED rather than DATA.
    if (n == 4) return JPEG_ERR_UNSUPPORTED;
    for (int i = 0; i < n; ++i) {
        JpegComponent& c = ctx.comp[i];
        int id = 0, factors = 0, tq = 0;
        if (int rc = r.read_u8(id)) return rc;
        if (int rc = r.read_u8(factors)) return rc;
        if (int rc = r.read_u8(tq)) return rc;
        if (tq > 3) return JPEG_ERR_DATA;
        // Clears anything left from an earlier use of this slot, such as plane sizes and table
        // choices, before the fields are filled.
        c = JpegComponent{};
        c.id = id;
        c.h = factors >> 4;
        c.v = factors & 15;
        c.quant_table = tq;
        // Zero factors pass this check; they are refused below through hmax, vmax and the
        // per-component test.
        if (c.h > 4 || c.v > 4) return JPEG_ERR_DATA;  // T.81 allows 1 to 4
        // Ids must be unique because scan headers find components by id.
        for (int j = 0; j < i; ++j)
            if (ctx.comp[j].id == id) return JPEG_ERR_DATA;
    }
    ctx.precision = precision;
    ctx.width = width;
    ctx.height = height;
    ctx.ncomp = n;
    ctx.table_limit = marker == kSof0 ? 2 : 4;
    ctx.progressive = marker == kSof2;
    // Ids compare without case, so 'r', 'g', 'b' also mark an RGB picture.
    auto upper = [](int id) { return id >= 'a' && id <= 'z' ? id - 'a' + 'A' : id; };
    ctx.rgb = n == 3 && upper(ctx.comp[0].id) == 'R' && upper(ctx.comp[1].id) == 'G' &&
              upper(ctx.comp[2].id) == 'B';

    // A one-component frame is sampled 1 x 1 whatever it says.
    if (n == 1) ctx.comp[0].h = ctx.comp[0].v = 1;
    // Totals the blocks per MCU and the largest factors. For example, 2 x 2, 1 x 1, 1 x 1 gives 6
    // blocks with hmax = vmax = 2.
    int blocks = 0, hmax = 0, vmax = 0;
    for (int i = 0; i < n; ++i) {
        blocks += ctx.comp[i].h * ctx.comp[i].v;
        hmax = std::max(hmax, ctx.comp[i].h);
        vmax = std::max(vmax, ctx.comp[i].v);
    }
    if (blocks > kMaxBlocksPerMcu || hmax == 0 || vmax == 0) return JPEG_ERR_UNSUPPORTED;
    // The first component must carry the largest factors, and every other component must divide
    // them and equal the second. All chroma planes therefore have one size, which derive_layout
    // relies on.
    if (ctx.comp[0].h != hmax || ctx.comp[0].v != vmax) return JPEG_ERR_UNSUPPORTED;
    for (int i = 1; i < n; ++i) {
        const JpegComponent& c = ctx.comp[i];
        if (c.h == 0 || c.v == 0 || hmax % c.h || vmax % c.v) return JPEG_ERR_UNSUPPORTED;
        if (c.h != ctx.comp[1].h || c.v != ctx.comp[1].v) return JPEG_ERR_UNSUPPORTED;
    }
    ctx.hmax = hmax;
    ctx.vmax = vmax;
    ctx.blocks_per_mcu = blocks;
    ctx.layout = derive_layout(ctx);
    // The frame MCU grid, rounded up. For example, 100 x 75 at 2 x 2 gives 7 MCUs across and 5 MCU
    // rows.
    ctx.mcus_across = ceil_div(ctx.width, 8 * hmax);
    ctx.mcu_rows = ceil_div(ctx.height, 8 * vmax);
    int first = 0;
    for (int i = 0; i < n; ++i) {
        JpegComponent& c = ctx.comp[i];
        // Each plane's size is scaled by its factors and rounded up. For example, a width of 101
        // with h = 1 and hmax = 2 gives 51, which is 7 blocks across.
        c.width = ceil_div(ctx.width * c.h, hmax);
        c.height = ceil_div(ctx.height * c.v, vmax);
        c.blocks_across = ceil_div(c.width, 8);
        c.block_rows = ceil_div(c.height, 8);
        // first_block is the component's offset among one MCU's blocks. For 2 x 2, 1 x 1, 1 x 1
        // these are 0, 4 and 5.
        c.first_block = first;
        first += c.h * c.v;
    }
    ctx.frame_seen = true;
    return JPEG_OK;
}

// A DHT segment may hold several tables, each made of one class/slot byte, 16 counts and its
// symbols. The loop runs while at least 17 bytes remain, and any remainder is refused after it.
int read_huffman_tables(JpegContext& ctx) {
    JpegBitReader& r = ctx.main;
    int length = 0;
    if (int rc = r.read_u16(length)) return rc;
    int left = length - 2;
    while (left > 16) {
        int tc_th = 0;
        uint8_t counts[16], symbols[256];
        if (int rc = r.read_u8(tc_th)) return rc;
        if (int rc = r.read_bytes(counts, 16)) return rc;
        left -= 17;
        const int tc = tc_th >> 4, th = tc_th & 15;
        // Class 0 is DC and class 1 is AC. The slot must be 0 to 3.
        if (tc > 1 || th > 3) return JPEG_ERR_DATA;
        int total = 0;
        for (uint8_t c : counts) total += c;
        // The symbols must fit in what is left of the segment, so a table never reads past its own
        // segment.
        if (total > 256 || total > left) return JPEG_ERR_DATA;
        if (int rc = r.read_bytes(symbols, total)) return rc;
        left -= total;
        // The limit counts every table of the image, because each definition gets its own
        // allocation.
        if (ctx.huffman_count >= kMaxHuffmanTables) return JPEG_ERR_DATA;
        if (ctx.huffman_owned.empty() && !ctx.huffman_owned.allocate(ctx.allocator, kMaxHuffmanTables))
            return JPEG_ERR_NOMEM;
        // A new table each time: scans recorded earlier keep the ones they named.
        auto* table = jpeg_new<JpegHuffman>(ctx.allocator);
        if (!table) return JPEG_ERR_NOMEM;
        // The table goes on the owned list before it is built, so it is already there if the build
        // fails.
        ctx.huffman_owned[static_cast<size_t>(ctx.huffman_count++)] = table;
        if (int rc = jpeg_huffman_build(*table, tc == 0, counts, symbols)) return rc;
        (tc == 0 ? ctx.dc_tables : ctx.ac_tables)[th] = table;
    }
    // Leftover bytes mean the segment length and its tables disagree.
    if (left != 0) return JPEG_ERR_DATA;
    ctx.dht_seen = true;
    return JPEG_OK;
}

// Each table is one precision/slot byte followed by 64 entries of 1 byte (pq 0) or 2 bytes, in
// zigzag order, so 65 or 129 bytes in all. The entries are stored in natural order.
int read_quant_tables(JpegContext& ctx) {
    JpegBitReader& r = ctx.main;
    int length = 0;
    if (int rc = r.read_u16(length)) return rc;
    int left = length - 2;
    while (left > 0) {
        int pq_tq = 0;
        if (int rc = r.read_u8(pq_tq)) return rc;
        const int pq = pq_tq >> 4, tq = pq_tq & 15;
        if (tq > 3) return JPEG_ERR_DATA;
        const int entry = pq == 0 ? 1 : 2;
        left -= 1 + 64 * entry;
        // A table that would run past the segment is refused before any of its entries are read.
        if (left < 0) return JPEG_ERR_DATA;
        for (int k = 0; k < 64; ++k) {
            int v = 0;
            if (int rc = entry == 1 ? r.read_u8(v) : r.read_u16(v)) return rc;
            ctx.quant[tq][jpeg_zigzag[k]] = static_cast<uint16_t>(v);
        }
        ctx.quant_defined[tq] = true;
        // The dequantisation table is rebuilt at once for the current scale. A later DQT for the
        // same slot replaces it.
        jpeg_idct_prepare_dequant(ctx.quant[tq], ctx.scale_shift, ctx.dequant[tq]);
    }
    ctx.dqt_seen = true;
    return JPEG_OK;
}

// DRI has a fixed length of 4. An interval of 0 turns restarts off. The value reaches a scan's
// reader only at its SOS.
int read_restart_interval(JpegContext& ctx) {
    int length = 0, interval = 0;
    if (int rc = ctx.main.read_u16(length)) return rc;
    if (length != 4) return JPEG_ERR_DATA;
    if (int rc = ctx.main.read_u16(interval)) return rc;
    ctx.restart_interval = interval;
    return JPEG_OK;
}

// DNL: checked for its length, its height otherwise ignored (the frame
// header's height of 0, which would need it, is refused).
int read_dnl(JpegContext& ctx) {
    int length = 0, lines = 0;
    if (int rc = ctx.main.read_u16(length)) return rc;
    if (length != 4) return JPEG_ERR_DATA;
    return ctx.main.read_u16(lines);
}

// The length counts its own two bytes, so anything below 2 is corrupt.
int skip_segment(JpegContext& ctx) {
    int length = 0;
    if (int rc = ctx.main.read_u16(length)) return rc;
    if (length < 2) return JPEG_ERR_DATA;
    return ctx.main.skip(length - 2);
}

// Block list and MCU counts of a scan (T.81 A.2): an interleaved scan's MCU
// holds each component's h x v blocks, row by row, in scan order, on the
// frame's MCU grid; a one-component scan codes that component's blocks one
// per MCU over ceil(width / 8) x ceil(height / 8) blocks.
void scan_geometry(const JpegContext& ctx, ScanInfo& s) {
    s.blocks = 0;
    // A one-component scan is not interleaved: each MCU is one block on the component's own block
    // grid. For example, a 51-wide plane has 7 MCUs across, 6 of them full.
    if (s.ncomp == 1) {
        const JpegComponent& c = ctx.comp[s.comp[0]];
        s.place[0] = BlockPlace{static_cast<uint8_t>(s.comp[0]), 0, 0, static_cast<uint8_t>(c.first_block)};
        s.blocks = 1;
        s.mcus_across = c.blocks_across;
        s.mcu_rows = c.block_rows;
        s.full_across = c.width / 8;
        s.full_rows = c.height / 8;
        // The frame rows covered by one block row of this component. A chroma component with v = 1
        // and vmax = 2 covers 16 rows; a grey frame covers 8.
        s.mcu_height = ctx.ncomp == 1 ? 8 : 8 * ctx.vmax / c.v;
        return;
    }
    // Interleaved: each component adds its h x v blocks at slot first_block + by * h + bx. For
    // 4:2:0 that gives luma slots 0 to 3, Cb 4 and Cr 5.
    for (int i = 0; i < s.ncomp; ++i) {
        const JpegComponent& c = ctx.comp[s.comp[i]];
        for (int by = 0; by < c.v; ++by)
            for (int bx = 0; bx < c.h; ++bx)
                s.place[s.blocks++] = BlockPlace{static_cast<uint8_t>(s.comp[i]), static_cast<uint8_t>(bx),
                                                 static_cast<uint8_t>(by),
                                                 static_cast<uint8_t>(c.first_block + by * c.h + bx)};
    }
    s.mcus_across = ctx.mcus_across;
    s.mcu_rows = ctx.mcu_rows;
    s.full_across = ctx.width / (8 * ctx.hmax);
    s.full_rows = ctx.height / (8 * ctx.vmax);
    s.mcu_height = 8 * ctx.vmax;
}

// Parses SOS. It maps each id to a frame component, checks the spectral and approximation fields,
// binds tables, then either stops for direct decoding or records the scan.
int read_scan_header(JpegContext& ctx) {
    JpegBitReader& r = ctx.main;
    if (!ctx.frame_seen) return JPEG_ERR_DATA;
    int length = 0, n = 0;
    if (int rc = r.read_u16(length)) return rc;
    if (int rc = r.read_u8(n)) return rc;
    // Each component entry is 2 bytes after 6 fixed bytes, so 10 for two components.
    if (n < 1 || n > 4 || length != 6 + 2 * n) return JPEG_ERR_DATA;
    ScanInfo s;
    s.ncomp = n;
    int dc[4] = {}, ac[4] = {};
    for (int i = 0; i < n; ++i) {
        int id = 0, tables = 0;
        if (int rc = r.read_u8(id)) return rc;
        if (int rc = r.read_u8(tables)) return rc;
        int index = -1;
        for (int j = 0; j < ctx.ncomp; ++j)
            if (ctx.comp[j].id == id) index = j;
        if (index < 0) return JPEG_ERR_DATA;
        for (int j = 0; j < i; ++j)
            if (s.comp[j] == index) return JPEG_ERR_DATA;
        s.comp[i] = index;
        dc[i] = tables >> 4;
        ac[i] = tables & 15;
        // Slots must be below the frame's limit; baseline frames allow only 0 and 1.
        if (dc[i] >= ctx.table_limit || ac[i] >= ctx.table_limit) return JPEG_ERR_DATA;
    }
    int ss = 0, se = 0, ahal = 0;
    if (int rc = r.read_u8(ss)) return rc;
    if (int rc = r.read_u8(se)) return rc;
    if (int rc = r.read_u8(ahal)) return rc;
    s.ss = ss;
    s.se = se;
    s.ah = ahal >> 4;
    s.al = ahal & 15;
    // Values that would drive indexing or shifts: checked against what the
    // coding process allows (T.81 B.2.3, G.1.1.1).
    if (s.ss > s.se || s.se > 63 || s.ah > 13 || s.al > 13) return JPEG_ERR_DATA;
    // In progressive scans, DC scans must have Ss = Se = 0, and AC bands (Ss > 0) may hold one
    // component only.
    if (ctx.progressive) {
        if (s.ss == 0 && s.se != 0) return JPEG_ERR_DATA;
        if (s.ss > 0 && n != 1) return JPEG_ERR_DATA;
    } else if (s.ss != 0 || s.se != 63 || s.ah != 0 || s.al != 0) {
        return JPEG_ERR_DATA;
    }
    // Every table the scan uses must exist now.
    const bool uses_dc = !ctx.progressive || (s.ss == 0 && s.ah == 0);
    const bool uses_ac = !ctx.progressive || s.ss > 0;
    for (int i = 0; i < n; ++i) {
        if (uses_dc && !ctx.dc_tables[dc[i]]) return JPEG_ERR_DATA;
        if (uses_ac && !ctx.ac_tables[ac[i]]) return JPEG_ERR_DATA;
        JpegComponent& c = ctx.comp[s.comp[i]];
        // Choices go on the component, where jpeg_add_scan reads them.
        if (uses_dc) c.dc_table = dc[i];
        if (uses_ac) c.ac_table = ac[i];
    }
    scan_geometry(ctx, s);
    ctx.scan = s;
    // The main reader's entropy state starts fresh for each scan: no EOB run, and the restart
    // counting restarts from this scan's interval.
    ctx.main.eob_run = 0;
    ctx.main.restart_interval = ctx.restart_interval;
    ctx.main.restarts_left = ctx.restart_interval;
    ctx.main.next_restart = 0;
    ctx.state = DecodeState::kScanHeader;
    // The first SOS alone fixes the mode: progressive, sequential with fewer components than the
    // frame (several scans), or one scan with every component.
    if (!ctx.sos_seen) {
        const ScanMode mode = ctx.progressive ? ScanMode::kProgressive
                              : n < ctx.ncomp ? ScanMode::kSeveral
                                              : ScanMode::kSingle;
        // A decoder restarted on a new stream decodes single-scan pictures only.
        if (ctx.restarting && mode != ScanMode::kSingle) return JPEG_ERR_UNSUPPORTED;
        ctx.scan_mode = mode;
    }
    ctx.sos_seen = true;
    // A single-scan picture is decoded straight from the main reader. Its data starts at the
    // current position, kept in bits.
    if (ctx.scan_mode == ScanMode::kSingle) {
        ctx.scan_start_bits = ctx.main.offset_of(ctx.main.p) * 8;
        return JPEG_OK;
    }
    // Other modes record the scan; the marker loop then searches on past its data.
    return jpeg_add_scan(ctx);
}

}  // namespace

// Rebuilds all four slots, whether or not a DQT defined them.
void jpeg_rebuild_dequant(JpegContext& ctx) {
    for (int t = 0; t < 4; ++t) jpeg_idct_prepare_dequant(ctx.quant[t], ctx.scale_shift, ctx.dequant[t]);
}

// keep marks, for each zigzag position, whether the stage for this scale reads that coefficient.
void jpeg_select_stage(JpegContext& ctx) {
    ctx.stage = jpeg_idct_stage_for(ctx.scale_shift);
    for (int k = 0; k < 64; ++k) ctx.keep[k] = jpeg_idct_reads(ctx.scale_shift, k);
}

int jpeg_read_markers(JpegContext& ctx) {
    JpegBitReader& r = ctx.main;
    // The reader may still be inside a scan's entropy data from an earlier call.
    r.leave_entropy_data();
    for (;;) {
        const int code = jpeg_find_marker(r);
        if (code < 0) return JPEG_ERR_DATA;
        // Steps past the marker's two bytes to its segment.
        r.p += 2;
        // Nothing counts before SOI. SOI also clears any restart interval.
        if (!ctx.soi_seen) {
            // Everything before the start of the image is skipped.
            if (code == kSoi) {
                ctx.soi_seen = true;
                ctx.restart_interval = 0;
            }
            continue;
        }
        int rc = JPEG_OK;
        switch (code) {
        case kTem:
            break;
        case kSof0:
        case kSof1:
        case kSof2:
            rc = read_frame_header(ctx, code);
            break;
        case kDht:
            rc = read_huffman_tables(ctx);
            break;
        // A second SOI inside the image is refused.
        case kSoi:
            return JPEG_ERR_DATA;
        case kEoi:
            // EOI ends the image only after a frame, both table kinds and a scan. Otherwise it is
            // passed over and the search goes on.
            if (ctx.frame_seen && ctx.dqt_seen && ctx.dht_seen && ctx.sos_seen) {
                ctx.state = DecodeState::kEnd;
                return JPEG_OK;
            }
            break;
        case kSos:
            rc = read_scan_header(ctx);
            // Returns in state kScanHeader so that the caller decodes this scan directly.
            if (rc == JPEG_OK && ctx.scan_mode == ScanMode::kSingle) return JPEG_OK;
            break;
        case kDqt:
            rc = read_quant_tables(ctx);
            break;
        case kDnl:
            rc = read_dnl(ctx);
            break;
        case kDri:
            rc = read_restart_interval(ctx);
            break;
        case kCom:
            rc = skip_segment(ctx);
            break;
        default:
            // Stray RST markers between segments are ignored. APP0 to APP15 are skipped by their
            // length.
            if (code >= kRst0 && code <= kRst0 + 7) break;
            if (code >= 0xE0 && code <= 0xEF) {
                rc = skip_segment(ctx);
                break;
            }
            return JPEG_ERR_UNSUPPORTED;  // SOF3, SOF5-SOF15, JPG, reserved codes
        }
        if (rc != JPEG_OK) return rc;
    }
}
