// The stitcher's context and its create / process / free life cycle.
#include "calibration/stitcher.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <exception>
#include <new>
#include <vector>

#include "calibration/lens_model.h"
#include "calibration/seam/seam_profile_search.h"
#include "calibration/stitch/nadir_logo.h"
#include "calibration/stitch/plan/stitch_plan.h"
#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitch_map.h"

namespace {

// Bounds the side of a logo picture passed to stitcher_create_threaded.
constexpr int kLogoSideMax = 16384;
constexpr int kThreadsMax = 64;

// Depends on the packed formats being declared as one contiguous range from PACKED3 to
// PACKED4_ALT.
bool packed(int format) {
    return format >= STITCH_FORMAT_PACKED3 && format <= STITCH_FORMAT_PACKED4_ALT;
}

// PACKED3 uses 3 bytes per pixel; every other format gets 4, so this is only meaningful for packed
// formats.
int bytes_per_pixel(int format) {
    return format == STITCH_FORMAT_PACKED3 ? 3 : 4;
}

}  // namespace

// One stitcher's state. It holds the sizes, the lens record kept for seam rebuilds, the maps
// (packed formats) or plan (I420), the I420 scratch guarded by scratch_lock, and the nadir logo
// band.
struct StitcherContext {
    int format = 0;
    int threads = 1;  // stitcher_process shares each frame among these
    int input_width = 0, input_height = 0;
    int output_width = 0, output_height = 0;
    int32_t lens_model = 0;
    DualLensRecord record{};  // the maps are rebuilt from it by a seam refresh
    int seam_mode = 1;
    bool flipped = false, portrait = false;
    std::vector<float> smoothed_profile;   // seam refreshes only
    // Counts successful seam refreshes; the first one stores its profile without smoothing.
    int refresh_count = 0;
    StitchMaps maps;          // packed formats
    StitchPlan plan;          // I420: the maps in output order
    std::mutex scratch_lock;  // I420: stitcher_process's work memory, one frame at a time
    StitchScratch scratch;    // one thread: its pages are made when the first frame comes
    // Set once the single-threaded large-page request has been made for scratch.
    bool scratch_made = false;
    int logo_switch = 0;
    // Rows of the nadir band from nadir_band_rows; 0 means no band is built.
    int band_rows = 0;
    bool band_from_picture = false;
    std::vector<uint8_t> band;         // I420 or RGBA band, empty without a logo
    std::vector<uint8_t> alpha_band;   // planar picture band only
};

// I420 frames read the plan only, which is built straight from the lens
// specs; packed frames read the maps.
namespace {

// build_for_frames's result when the maps cannot be laid out as a plan.
constexpr int kPlanRefused = 1;

// Packed formats get full maps. I420 gets a plan, and its maps keep only size, rotation and
// profile, which the logo overlay, stitcher_info and seam refresh read.
int build_for_frames(StitcherContext& ctx, const StitchGeometry& g, int threads) {
    if (ctx.format != STITCH_FORMAT_I420) return stitch_maps_create(&ctx.record, g, &ctx.maps, threads);
    StitchSpecs specs;
    int rc = stitch_specs_prepare(&ctx.record, g, &specs);
    if (rc != STITCH_OK) return rc;
    if (!stitch_plan_build(specs, ctx.input_width, ctx.input_height, &ctx.plan, threads)) {
        return kPlanRefused;
    }
    // Clears any entries left by an earlier build, so an I420 context never carries stale map
    // entries.
    ctx.maps = StitchMaps{};
    ctx.maps.size = specs.size;
    ctx.maps.rotation = specs.rotation;
    ctx.maps.profile = std::move(specs.profile);
    return STITCH_OK;
}

}  // namespace

StitcherContext* stitcher_create(const DualLensRecord* record, int input_width, int input_height,
                                 int output_width, int output_height, int pixel_format,
                                 float logo_fraction, float logo_angle, int rotation,
                                 int seam_mode, int logo_switch, const uint8_t* logo_picture,
                                 int logo_side) {
    return stitcher_create_threaded(record, input_width, input_height, output_width,
                                    output_height, pixel_format, logo_fraction, logo_angle,
                                    rotation, seam_mode, logo_switch, logo_picture, logo_side, 1);
}

StitcherContext* stitcher_create_threaded(const DualLensRecord* record, int input_width,
                                          int input_height, int output_width, int output_height,
                                          int pixel_format, float logo_fraction, float logo_angle,
                                          int rotation, int seam_mode, int logo_switch,
                                          const uint8_t* logo_picture, int logo_side,
                                          int threads) {
    // Out-of-range thread counts are clamped rather than refused: 0 becomes 1 and 100 becomes 64.
    threads = std::clamp(threads, 1, kThreadsMax);
    // The output must be 2:1, for example 3840 by 1920.
    if (record == nullptr || output_width != 2 * output_height) return nullptr;
    if (logo_switch == 1 && logo_picture != nullptr &&
        (logo_side < 2 || logo_side > kLogoSideMax)) {
        return nullptr;
    }
    try {
        auto ctx = std::make_unique<StitcherContext>();
        ctx->format = pixel_format;
        ctx->threads = threads;
        ctx->input_width = input_width;
        ctx->input_height = input_height;
        ctx->output_width = output_width;
        ctx->output_height = output_height;
        ctx->lens_model = record->lens_model;
        ctx->record = *record;
        ctx->seam_mode = seam_mode;
        ctx->flipped = lens_model_lookup(record->lens_model).flipped;
        ctx->portrait = input_width < input_height;
        StitchGeometry g = stitch_geometry(input_width, input_height, output_width,
                                           output_height, rotation, seam_mode);
        // Any build failure, including a refused plan, returns null; the unique_ptr frees the
        // partly built context.
        if (build_for_frames(*ctx, g, threads) != STITCH_OK) return nullptr;
        // Callers that stitch with scratches of their own never touch this one.
        if (pixel_format == STITCH_FORMAT_I420 &&
            !stitch_scratch_prepare(ctx->plan, &ctx->scratch, false)) {
            return nullptr;
        }

        ctx->logo_switch = logo_switch;
        if (logo_switch == 1) {
            const bool planar = pixel_format == STITCH_FORMAT_I420;
            const bool picture = logo_picture != nullptr;
            const int j = nadir_band_rows(output_width, logo_fraction, picture, planar);
            ctx->band_rows = j;
            ctx->band_from_picture = picture;
            const size_t pixels = static_cast<size_t>(output_width) * j;
            // Planar bands hold w*j*3/2 bytes of I420 plus a w*j alpha plane for pictures; packed
            // bands hold 4 bytes per pixel.
            if (j > 0 && picture && planar) {
                ctx->band.resize(pixels * 3 / 2);
                ctx->alpha_band.resize(pixels);
                nadir_logo_from_image_planar(ctx->band.data(), ctx->alpha_band.data(),
                                             output_width, j, logo_picture, logo_side, logo_angle);
            } else if (j > 0 && picture) {
                ctx->band.resize(pixels * 4);
                nadir_logo_from_image_packed(ctx->band.data(), output_width, j, logo_picture,
                                             logo_side, logo_angle);
            } else if (j > 0 && planar) {
                ctx->band.resize(pixels * 3 / 2);
                nadir_logo_generate_planar(ctx->band.data(), output_width, j);
            } else if (j > 0 && pixel_format != STITCH_FORMAT_PACKED3 && packed(pixel_format)) {
                ctx->band.resize(pixels * 4);
                nadir_logo_generate_packed(ctx->band.data(), output_width, j);
            }
        }
        // Ownership passes to the caller; stitcher_free deletes the context.
        return ctx.release();
    } catch (const std::exception&) {
        // Out of memory, or a thread the library could not set up.
        return nullptr;
    }
}

namespace {

// The nadir logo over a stitched I420 frame, when the stitcher has one.
void overlay_logo_planar(const StitcherContext& ctx, uint8_t* output) {
    const int rotation = ctx.maps.rotation;
    const bool upright = rotation == 0 || rotation == 180;
    // The logo is drawn only on upright layouts; rotated frames get none.
    if (ctx.logo_switch != 1 || ctx.band.empty() || !upright) return;
    const int w = ctx.output_width, h = ctx.output_height, j = ctx.band_rows;
    if (ctx.band_from_picture) {
        nadir_logo_overlay_image_planar(output, ctx.band.data(), ctx.alpha_band.data(), w, h, j,
                                        rotation);
    } else {
        nadir_logo_overlay_generated_planar(output, ctx.band.data(), w, h, j, rotation);
    }
}

}  // namespace

// Prepares a scratch owned by the caller for stitcher_process_planes, which never takes
// scratch_lock.
bool stitcher_scratch_prepare(const StitcherContext* ctx, StitchScratch* scratch) {
    if (ctx == nullptr || scratch == nullptr || ctx->format != STITCH_FORMAT_I420) return false;
    return stitch_scratch_prepare(ctx->plan, scratch);
}

// Returns without writing if any of the three planes is null or the stitcher is not I420.
void stitcher_process_planes(const StitcherContext* ctx, const PlanarSource& source,
                             uint8_t* output, StitchScratch* scratch) {
    if (ctx == nullptr || output == nullptr || scratch == nullptr ||
        ctx->format != STITCH_FORMAT_I420) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        if (source.planes[k] == nullptr) return;
    }
    stitch_plan_apply(ctx->plan, source, output, scratch);
    overlay_logo_planar(*ctx, output);
}

void stitcher_process(StitcherContext* ctx, const uint8_t* source, uint8_t* output) {
    if (ctx == nullptr || source == nullptr || output == nullptr) return;
    const StitchMaps& m = ctx->maps;
    const int rotation = m.rotation;
    const bool upright = rotation == 0 || rotation == 180;
    const RemapEntry* a = m.a.data();
    const RemapEntry* b = m.b.data();
    // Rotation 90 puts the second lens's band on top, 270 the first lens's.
    const RemapEntry* first = rotation == 90 ? b : a;
    const RemapEntry* second = rotation == 90 ? a : b;
    const bool logo = ctx->logo_switch == 1 && !ctx->band.empty() && upright;
    const int w = ctx->output_width, h = ctx->output_height, j = ctx->band_rows;

    if (ctx->format == STITCH_FORMAT_I420) {
        // The context's single scratch allows only one frame at a time through this path.
        std::lock_guard<std::mutex> hold(ctx->scratch_lock);
        // One thread makes the pages at once; several make each the pages
        // of the rows of pairs it writes first.
        if (!ctx->scratch_made && ctx->threads <= 1) {
            StitchScratch& s = ctx->scratch;
            ask_large_pages(s.luma_pairs.data(), s.luma_pairs.size() * sizeof(uint16_t));
            ask_large_pages(s.chroma_pairs.data(), s.chroma_pairs.size() * sizeof(uint16_t));
            ctx->scratch_made = true;
        }
        stitch_plan_apply(ctx->plan, planar_source(source, ctx->input_width, ctx->input_height),
                          output, &ctx->scratch, ctx->threads);
        overlay_logo_planar(*ctx, output);
        return;
    }
    if (!packed(ctx->format)) return;
    const int bpp = bytes_per_pixel(ctx->format);
    // 4-byte rows are 4 * width. 3-byte rows are rounded up to a multiple of 4 bytes: width 1918
    // gives 5754, rounded to 5756.
    const int stride = bpp == 4 ? 4 * ctx->input_width : (3 * ctx->input_width + 3) / 4 * 4;
    if (upright) {
        remap_apply_packed(source, stride, bpp, output, b, a, m.size.columns, m.size.rows);
    } else {
        remap_apply_packed_rotated(source, stride, bpp, output, first, second, w, m.size.rows);
    }
    // The logo flag already excludes rotated layouts and an empty band.
    if (logo && ctx->band_from_picture) {
        nadir_logo_overlay_image_packed(output, ctx->band.data(), w, h, bpp, j, rotation);
    } else if (logo) {
        nadir_logo_overlay_generated_packed(output, ctx->band.data(), w, h, j, rotation);
    }
}

void stitcher_free(StitcherContext* ctx) {
    delete ctx;
}

// Returns the largest y2 minus 6. With no pairs or a null pointer it returns -10006.
float seam_pairs_max_row(const SeamPair* pairs, int count) {
    float best = -10000.0f;
    for (int k = 0; k < count && pairs != nullptr; ++k) best = std::max(best, pairs[k].y2);
    return best - 6.0f;
}

// Returns -1 on a null argument, otherwise fills info and returns 0.
int stitcher_info(const StitcherContext* ctx, StitcherInfo* info) {
    if (ctx == nullptr || info == nullptr) return -1;
    info->pixel_format = ctx->format;
    info->input_width = ctx->input_width;
    info->input_height = ctx->input_height;
    info->output_width = ctx->output_width;
    info->output_height = ctx->output_height;
    info->rotation = ctx->maps.rotation;
    info->flipped_lens = ctx->flipped ? 1 : 0;
    info->portrait = ctx->portrait ? 1 : 0;
    info->refresh_count = ctx->refresh_count;
    return 0;
}

int stitcher_refresh_seam(StitcherContext* ctx, const uint8_t* source) {
    if (ctx == nullptr || source == nullptr) return STITCH_ERR_RECORD;
    // Portrait and flipped-lens stitchers refuse a seam refresh.
    if (ctx->portrait || ctx->flipped) return STITCH_ERR_SIZE;
    const DualLensRecord& rec = ctx->record;
    // The search is scaled to the long input side relative to 1920: a 3840-wide input gives 2.0.
    const float scale = static_cast<float>(std::max(ctx->input_width, ctx->input_height)) / 1920.0f;
    // I420 frames are searched on their luma plane alone, one byte per pixel at stride width.
    const int bpp = ctx->format == STITCH_FORMAT_I420 ? 1 : bytes_per_pixel(ctx->format);
    const int stride = bpp == 1 ? ctx->input_width
                       : bpp == 4 ? 4 * ctx->input_width
                                  : (3 * ctx->input_width + 3) / 4 * 4;
    const SeamSearchRequest q = seam_search_request(rec, scale, source, ctx->input_width,
                                                    ctx->input_height, stride, bpp);
    try {
        // The measured profile is sampled to one entry per output column,
        // the entries the map builders read.
        std::vector<float> measured(static_cast<size_t>(ctx->output_width));
        const int rc = seam_profile_search(q, measured);
        if (rc != STITCH_OK) return rc;
        std::vector<float> smoothed = measured;
        // Exponential smoothing is applied only after the first refresh and when the lengths
        // match. A previous value of 10 and a measured value of 20 give 12.
        if (ctx->refresh_count > 0 && ctx->smoothed_profile.size() == measured.size()) {
            for (size_t i = 0; i < smoothed.size(); ++i) {
                smoothed[i] = 0.2f * measured[i] + 0.8f * ctx->smoothed_profile[i];
            }
        }
        const int rotation = ctx->maps.rotation;
        // Only rotated layouts rebuild their maps or plan from the smoothed profile. The rebuild
        // runs single-threaded in a scratch context, and ctx is replaced only after it succeeds,
        // so a failure keeps the old maps.
        if (rotation == 90 || rotation == 270) {
            StitchGeometry g = stitch_geometry(ctx->input_width, ctx->input_height,
                                               ctx->output_width, ctx->output_height, rotation,
                                               ctx->seam_mode);
            g.profile_override = smoothed;
            StitcherContext rebuilt;
            rebuilt.format = ctx->format;
            rebuilt.input_width = ctx->input_width;
            rebuilt.input_height = ctx->input_height;
            rebuilt.record = rec;
            const int built = build_for_frames(rebuilt, g, 1);
            if (built == kPlanRefused) return STITCH_ERR_SIZE;
            if (built != STITCH_OK) return STITCH_ERR_RECORD;
            ctx->maps = std::move(rebuilt.maps);
            ctx->plan = std::move(rebuilt.plan);
        }
        // The maps keep the raw measurement, while the smoothed profile is kept for the next
        // refresh.
        ctx->maps.profile = std::move(measured);
        ctx->smoothed_profile = std::move(smoothed);
        ++ctx->refresh_count;
        return STITCH_OK;
    } catch (const std::bad_alloc&) {
        return STITCH_ERR_SIZE;
    }
}
