// Progressive (ITU-T T.81 G.1.2) and several-scan sequential decoding, one
// MCU row of coefficients at a time.
#include "photo/jpeg/decoder/progressive.h"

#include <algorithm>
#include <cstring>

#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg/decoder/block_decode.h"
#include "photo/jpeg/decoder/output.h"
#include "photo/jpeg/decoder/restart.h"

namespace {

// Buffer size given to each recorded scan's own reader.
constexpr int32_t kScanReadSize = 512;

// Bit access for the progressive procedures: every load checks the end.
struct Bits {
    JpegBitReader& r;

    // Refills below 32 bits, so one call covers a code of up to 16 bits plus up to 15 value bits.
    // The true argument makes the load check the end of data.
    void need() {
        if (r.bits < 32) {
            const uint8_t* q = r.p;
            r.load_bytes<true>(r.acc, r.bits, q);
            r.p = q;
        }
    }
    // Takes the top n bits of the left-aligned accumulator. Callers pass 1 to 15.
    uint32_t get(int n) {
        need();
        const auto v = static_cast<uint32_t>(r.acc >> (64 - n));
        r.acc <<= n;
        r.bits -= n;
        return v;
    }
    // Does not refill; it follows entry(), which already did.
    void skip(int n) {
        r.acc <<= n;
        r.bits -= n;
    }
    // The lookup entry of the next code (an entry of length and symbol for a
    // code longer than the lookup); false for a code the table does not hold.
    bool entry(const JpegHuffman& t, int32_t& e) {
        // A zero lookup entry means the code is longer than kLookupBits. The slow search result is
        // then packed like an unfused entry: symbol << 8 | length.
        need();
        e = t.lookup[r.acc >> (64 - kLookupBits)];
        if (e) return true;
        int len = 0;
        const int symbol = jpeg_huffman_decode_slow(t, r.acc, &len);
        e = symbol << 8 | len;
        return symbol >= 0;
    }
    // A run/size symbol of an AC table: run, size (or, for a fused entry, 1
    // when a value was decoded) and the value. False for a bad code.
    bool ac_symbol(const JpegHuffman& t, int& run, int& size, int32_t& value) {
        int32_t e = 0;
        if (!entry(t, e)) return false;
        skip(e & 31);
        if (e & kHuffFused) {
            run = (e >> 8) & 15;
            value = e >> 16;
            // Fused AC entries exist only for size > 0, and the extended value of such a size is
            // never 0, so size is 1 here.
            size = value != 0;
            return true;
        }
        const int symbol = (e >> 8) & 0xFF;
        run = symbol >> 4;
        size = symbol & 15;
        value = size ? jpeg_extend(get(size), size) : 0;
        return true;
    }
    // A DC difference; false for a bad code or a category above 11.
    bool dc_difference(const JpegHuffman& t, int32_t& diff) {
        int32_t e = 0;
        // Categories above kMaxDcSize are refused for unfused entries. Fused ones were limited to
        // 11 when the table was built.
        if (!entry(t, e) || (!(e & kHuffFused) && ((e >> 8) & 0xFF) > kMaxDcSize)) return false;
        skip(e & 31);
        if (e & kHuffFused) {
            diff = e >> 16;
            return true;
        }
        const int size = (e >> 8) & 0xFF;
        diff = size ? jpeg_extend(get(size), size) : 0;
        return true;
    }
    // True when the reader has reached a marker and has fewer bits left than the phantom count.
    bool overran() const { return r.marker && r.bits < r.phantom; }
};

int16_t scaled(int32_t value, int al) {
    // Multiplies instead of shifting so negative values scale too, then truncates to 16 bits.
    return static_cast<int16_t>(value * (1 << al));
}

// Adds a correction bit of T.81 G.1.2.3 to a coefficient already nonzero.
void refine(Bits& bits, int16_t& coef, int p1) {
    // A bit of 1 moves the magnitude away from zero only when the bit at p1 is still clear. For
    // example, p1 = 4 turns -8 into -12.
    if (bits.get(1) && (coef & p1) == 0) coef = static_cast<int16_t>(coef + (coef >= 0 ? p1 : -p1));
}

// The four progressive procedures and the sequential one; false when the
// block could not be decoded (the scan then delivers nothing more).
bool decode_unit(JpegContext& ctx, JpegScan& scan, int ci, int16_t* block) {
    // Every recorded scan has its own reader, so DC predictors and EOB runs are kept per scan and
    // indexed by frame component.
    JpegBitReader& r = scan.reader;
    Bits bits{r};
    const ScanInfo& s = scan.info;
    switch (scan.procedure) {
    case ScanProcedure::kSequential: {
        std::memset(block, 0, 64 * sizeof(int16_t));
        int last = 0;
        // At reduced scales only positions the stage reads (ctx.keep) are stored.
        if (ctx.scale_shift == 0)
            return jpeg_decode_block<false, Store::kAll>(r, *scan.dc[ci], *scan.ac[ci], r.dc_pred[ci], block,
                                                         ctx.keep, &last);
        return jpeg_decode_block<false, Store::kMasked>(r, *scan.dc[ci], *scan.ac[ci], r.dc_pred[ci], block,
                                                        ctx.keep, &last);
    }
    case ScanProcedure::kDcFirst: {
        // Once the reader has stopped, the block keeps what earlier scans gave it.
        if (r.stopped()) return false;
        int32_t diff = 0;
        if (!bits.dc_difference(*scan.dc[ci], diff)) {
            r.broken = true;
            return false;
        }
        std::memset(block, 0, 64 * sizeof(int16_t));
        // For example, predictor 10, difference -3 and Al 1 store 7 and give block[0] = 14.
        r.dc_pred[ci] = static_cast<int16_t>(r.dc_pred[ci] + diff);
        block[0] = scaled(r.dc_pred[ci], s.al);
        return !bits.overran();
    }
    case ScanProcedure::kDcRefine:
        if (r.stopped()) return false;
        // ORs the bit at Al into the DC value already built.
        if (bits.get(1)) block[0] = static_cast<int16_t>(block[0] | (1 << s.al));
        return !bits.overran();
    case ScanProcedure::kAcFirst: {
        // Inside an EOB run the block gets nothing from this band.
        if (r.eob_run > 0) {
            --r.eob_run;
            return true;
        }
        if (r.stopped()) return false;
        for (int k = s.ss; k <= s.se;) {
            int run = 0, size = 0;
            int32_t value = 0;
            if (!bits.ac_symbol(*scan.ac[ci], run, size, value)) {
                r.broken = true;
                return false;
            }
            if (size) {
                // For example, Ss = 1 and run 2 place the value at zigzag position 3.
                k += run;
                if (k > s.se) break;
                block[jpeg_zigzag[k]] = scaled(value, s.al);
                ++k;
            } else if (run == 15) {
                k += 16;
            } else {
                // End of band, for this block and 2^run - 1 + (run bits) more.
                r.eob_run = (1 << run) - 1;
                if (run) r.eob_run += static_cast<int>(bits.get(run));
                break;
            }
        }
        return !bits.overran();
    }
    case ScanProcedure::kAcRefine: {
        if (r.eob_run == 0 && r.stopped()) return false;
        const int p1 = 1 << s.al;
        int k = s.ss;
        if (r.eob_run == 0) {
            while (k <= s.se) {
                int run = 0, size = 0;
                int32_t value = 0;
                // Refinement symbols carry size 0 or 1 and values of -1, 0 or 1 only.
                if (!bits.ac_symbol(*scan.ac[ci], run, size, value) || value < -1 || value > 1 || size > 1) {
                    r.broken = true;
                    return false;
                }
                if (!size && run != 15) {
                    // Here the count includes this block; the decrement after the band's
                    // correction bits uses it up. Run 0 thus covers this block alone.
                    r.eob_run = 1 << run;
                    if (run) r.eob_run += static_cast<int>(bits.get(run));
                    break;
                }
                // Pass `run` coefficients that are still zero (correcting the
                // nonzero ones on the way), then place the new one, if any, on
                // the next zero.
                while (k <= s.se) {
                    int16_t& coef = block[jpeg_zigzag[k]];
                    ++k;
                    if (coef != 0) {
                        refine(bits, coef, p1);
                    } else if (run == 0) {
                        if (size) coef = static_cast<int16_t>(value * p1);
                        break;
                    } else {
                        --run;
                    }
                }
            }
        }
        // Within an EOB run, nonzero coefficients of the rest of the band still take a correction
        // bit each.
        if (r.eob_run > 0) {
            for (; k <= s.se; ++k) {
                int16_t& coef = block[jpeg_zigzag[k]];
                if (coef != 0) refine(bits, coef, p1);
            }
            --r.eob_run;
        }
        return !bits.overran();
    }
    }
    return false;
}

int rewind_scan(JpegScan& scan) {
    // Refills from the scan's data start and clears predictors and the EOB run. stop returns to
    // mcu_count, so the whole scan can be decoded again.
    const int rc = scan.reader.fill_from(scan.data_start);
    scan.reader.restart_interval = scan.restart_interval;
    scan.reader.restarts_left = scan.restart_interval;
    scan.reader.next_restart = 0;
    scan.reader.eob_run = 0;
    std::memset(scan.reader.dc_pred, 0, sizeof scan.reader.dc_pred);
    scan.stop = scan.mcu_count;
    return rc;
}

int rewind_all(JpegContext& ctx) {
    for (int i = 0; i < ctx.nscans; ++i)
        if (int rc = rewind_scan(*ctx.scans[static_cast<size_t>(i)])) return rc;
    return JPEG_OK;
}

// Restart handling before MCU m of a scan.
void scan_restart(JpegScan& scan) {
    // restarts_left starts at the interval and drops once per MCU. At zero, jpeg_restart runs
    // before the MCU is decoded.
    JpegBitReader& r = scan.reader;
    if (!r.restart_interval) return;
    if (r.restarts_left == 0) jpeg_restart(r);
    --r.restarts_left;
}

int16_t* frame_block(JpegContext& ctx, int64_t col, int slot) {
    // coef_row holds one frame MCU row: blocks_per_mcu blocks of 64 coefficients per MCU column.
    return ctx.coef_row.data() + (col * ctx.blocks_per_mcu + slot) * 64;
}

// Decodes this scan's share of frame MCU row `row` into the coefficient row.
void decode_scan_row(JpegContext& ctx, JpegScan& scan, int64_t row) {
    const ScanInfo& s = scan.info;
    // A one-component scan covers the frame MCU row's v block rows. Block column bc lies in MCU bc
    // / h at slot first_block + bc % h + h * j; for luma 2 x 2, bc = 5 and j = 1 give MCU 2, slot
    // 3.
    if (scan.single) {
        const int ci = s.comp[0];
        const JpegComponent& c = ctx.comp[ci];
        for (int j = 0; j < c.v; ++j) {
            const int64_t block_row = row * c.v + j;
            // Padding rows below the component's last block row have no data.
            if (block_row >= s.mcu_rows) return;
            for (int64_t bc = 0; bc < s.mcus_across; ++bc) {
                const int64_t m = block_row * s.mcus_across + bc;
                // scan.stop is the first MCU that failed. Nothing at or after it is decoded until
                // a rewind.
                if (m >= scan.stop) return;
                scan_restart(scan);
                const int slot = c.first_block + static_cast<int>(bc % c.h) + c.h * j;
                if (!decode_unit(ctx, scan, ci, frame_block(ctx, bc / c.h, slot))) {
                    scan.stop = m;
                    return;
                }
            }
        }
        return;
    }
    for (int64_t col = 0; col < s.mcus_across; ++col) {
        const int64_t m = row * s.mcus_across + col;
        if (m >= scan.stop) return;
        scan_restart(scan);
        for (int b = 0; b < s.blocks; ++b) {
            if (!decode_unit(ctx, scan, s.place[b].comp, frame_block(ctx, col, s.place[b].mcu_slot))) {
                scan.stop = m;
                return;
            }
        }
    }
}

bool dc_only(const JpegScan& scan) {
    return scan.procedure == ScanProcedure::kDcFirst || scan.procedure == ScanProcedure::kDcRefine;
}

// Every scan's share of the row, in stream order. At 1/8 only the DC scans
// matter (the 1 x 1 stage reads the DC alone).
void decode_row(JpegContext& ctx, int64_t row) {
    for (int i = 0; i < ctx.nscans; ++i) {
        JpegScan& scan = *ctx.scans[static_cast<size_t>(i)];
        // At 1/8 scale AC scans are skipped whole. Each scan reads its own data, so skipping one
        // leaves the others in step.
        if (ctx.scale_shift == 3 && ctx.progressive && !dc_only(scan)) continue;
        decode_scan_row(ctx, scan, row);
    }
}

// The frame MCU's blocks, component by component, row by row.
void frame_places(const JpegContext& ctx, BlockPlace* places) {
    // Slots run in the same order as first_block, so b is also the slot in frame_block.
    int b = 0;
    for (int ci = 0; ci < ctx.ncomp; ++ci) {
        const JpegComponent& c = ctx.comp[ci];
        for (int by = 0; by < c.v; ++by)
            for (int bx = 0; bx < c.h; ++bx, ++b)
                places[b] = BlockPlace{static_cast<uint8_t>(ci), static_cast<uint8_t>(bx), static_cast<uint8_t>(by),
                                       static_cast<uint8_t>(b)};
    }
}

void put_mcu(JpegContext& ctx, const BlockPlace* places, int64_t col, int64_t row) {
    for (int b = 0; b < ctx.blocks_per_mcu; ++b)
        jpeg_put_block(ctx, places[b], col, row, frame_block(ctx, col, b), 63, true);
}

}  // namespace

// Records the scan at the position just after its header. Table pointers are captured now, so a
// later DHT for the same slot reaches only later scans.
int jpeg_add_scan(JpegContext& ctx) {
    if (ctx.nscans >= kMaxScans) return JPEG_ERR_DATA;
    if (ctx.scans.empty() && !ctx.scans.allocate(ctx.allocator, kMaxScans)) return JPEG_ERR_NOMEM;
    auto* scan = jpeg_new<JpegScan>(ctx.allocator);
    if (!scan) return JPEG_ERR_NOMEM;
    ctx.scans[static_cast<size_t>(ctx.nscans++)] = scan;
    const ScanInfo& s = ctx.scan;
    scan->info = s;
    scan->single = s.ncomp == 1;
    if (!ctx.progressive) scan->procedure = ScanProcedure::kSequential;
    else if (s.ah == 0) scan->procedure = s.ss == 0 ? ScanProcedure::kDcFirst : ScanProcedure::kAcFirst;
    else scan->procedure = s.ss == 0 ? ScanProcedure::kDcRefine : ScanProcedure::kAcRefine;
    for (int i = 0; i < s.ncomp; ++i) {
        const JpegComponent& c = ctx.comp[s.comp[i]];
        // Indexed by frame component, as decode_unit is.
        scan->dc[s.comp[i]] = ctx.dc_tables[c.dc_table];
        scan->ac[s.comp[i]] = ctx.ac_tables[c.ac_table];
    }
    scan->data_start = ctx.main.offset_of(ctx.main.p);
    scan->restart_interval = ctx.restart_interval;
    // For a one-component scan this is the component's block count, such as 7 x 5 = 35.
    scan->mcu_count = s.mcus_across * s.mcu_rows;
    scan->stop = scan->mcu_count;
    return scan->reader.init(ctx.allocator, &ctx.stream, kScanReadSize);
}

int jpeg_multiscan_setup(JpegContext& ctx) {
    // One MCU row. For example, 4:2:0 with 7 MCUs across needs 6 * 7 * 64 = 2688 values.
    const size_t values = static_cast<size_t>(ctx.blocks_per_mcu) * static_cast<size_t>(ctx.mcus_across) * 64;
    if (!ctx.coef_row.allocate(ctx.allocator, values)) return JPEG_ERR_NOMEM;
    if (int rc = rewind_all(ctx)) return rc;
    ctx.mcu_row = 0;
    ctx.state = DecodeState::kMultiScan;
    return JPEG_OK;
}

int jpeg_multiscan_rows(JpegContext& ctx, int64_t mcu_rows) {
    BlockPlace places[kMaxBlocksPerMcu];
    frame_places(ctx, places);
    // Plane rows count from the first row of this call.
    ctx.out_row_origin = ctx.mcu_row;
    for (int64_t i = 0; i < mcu_rows && ctx.mcu_row < ctx.mcu_rows; ++i) {
        const int64_t row = ctx.mcu_row;
        decode_row(ctx, row);
        for (int64_t col = 0; col < ctx.mcus_across; ++col) put_mcu(ctx, places, col, row);
        // Reduced stages clear only what they read; the rest goes here.
        if (ctx.scale_shift) ctx.coef_row.clear();
        ++ctx.mcu_row;
        // The percentage counts the rows of this call. A nonzero return stops the decode.
        if (ctx.progress && ctx.progress(static_cast<int>(i * 100 / mcu_rows), ctx.progress_user))
            return JPEG_ERR_STOPPED;
    }
    return JPEG_OK;
}

int jpeg_multiscan_seek(JpegContext& ctx, const JpegSeekRequest& request) {
    if (request.mode != JPEG_SEEK_COEFFICIENTS && request.mode != JPEG_SEEK_PIXELS) return JPEG_ERR_UNSUPPORTED;
    BlockPlace places[kMaxBlocksPerMcu];
    frame_places(ctx, places);
    // Scans can only be read forward, so a seek backwards rewinds every scan. Rows before the
    // target are decoded just to move every reader past their data.
    if (request.row < ctx.mcu_row) {
        if (int rc = rewind_all(ctx)) return rc;
        ctx.mcu_row = 0;
    }
    // Rows before the target: decoded (their data must be read) and dropped.
    for (; ctx.mcu_row < request.row; ++ctx.mcu_row) {
        decode_row(ctx, ctx.mcu_row);
        ctx.coef_row.clear();
    }
    int64_t left = request.count;
    int64_t col = request.column;
    ctx.out_row_origin = request.row;
    while (left > 0 && ctx.mcu_row < ctx.mcu_rows) {
        const int64_t row = ctx.mcu_row;
        decode_row(ctx, row);
        // The first row starts at request.column and later rows at 0. count counts MCUs, not rows.
        for (; col < ctx.mcus_across && left > 0; ++col, --left) {
            if (request.mode == JPEG_SEEK_PIXELS) {
                put_mcu(ctx, places, col, row);
            } else {
                // Copies the MCU's blocks in slot order; output rows are coef_stride values apart.
                int16_t* out = ctx.coef_out + (row - ctx.out_row_origin) * ctx.coef_stride +
                               col * ctx.blocks_per_mcu * 64;
                std::memcpy(out, frame_block(ctx, col, 0),
                            static_cast<size_t>(ctx.blocks_per_mcu) * 64 * sizeof(int16_t));
            }
        }
        ctx.coef_row.clear();
        col = 0;
        ++ctx.mcu_row;
    }
    return JPEG_OK;
}

void jpeg_release_scans(JpegContext& ctx) {
    // Frees every recorded scan, then the pointer array and the coefficient row.
    for (int i = 0; i < ctx.nscans; ++i) jpeg_delete(ctx.allocator, ctx.scans[static_cast<size_t>(i)]);
    ctx.nscans = 0;
    ctx.scans.reset();
    ctx.coef_row.reset();
}
