#include <algorithm>
#include <cmath>

#include "enhance/common/tone_weights.h"
#include "enhance/plane_utils.h"
#include "enhance/tone_mapping.h"

namespace enhance {
namespace {

constexpr double kLogTarget = 5.5012582;  // ln 245

// Weight of the pull towards 245 by surround level: g0 (0.7 for dark
// planes, 0.3 for bright ones) up to level 24, falling to 0.3 at 89 and
// towards 0.1 at 179.
void surround_weights(int mean, float g[256]) {
    falling_weights(start_weight(mean, 0.7f, 0.3f), 0.3f, 0.0022222225f, g);
}

}  // namespace

void simple_retinex_apply(const uint8_t* source, const uint8_t* box_means, uint8_t* destination,
                          int mean, int width, int stride, int height,
                          std::vector<uint8_t>& table) {
    float g[256];
    surround_weights(mean, g);
    float log_level[256];
    log_levels(-1.0f, log_level);
    // The output depends on the level and its surround only: one row of 256
    // outputs per surround level, made when that level first occurs. The
    // exponent is summed in double precision from the single-precision
    // logarithms and weights.
    table.resize(256 * 256);
    bool made[256] = {};
    auto make_row = [&](int s) {
        const double ls = log_level[s];
        const double gs = g[s];
        uint8_t* row = table.data() + static_cast<size_t>(s) * 256;
        for (int y = 0; y < 256; ++y) {
            const double ly = log_level[y];
            const double e = 0.3 * (ly - ls) + ly - gs * ls + gs * kLogTarget;
            row[y] = static_cast<uint8_t>(std::min(255.0, std::exp(e)));
        }
        made[s] = true;
    };
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = source + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* box = box_means + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* dst = destination + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            if (!made[box[x]]) make_row(box[x]);
            dst[x] = table[static_cast<size_t>(box[x]) * 256 + src[x]];
        }
    }
}

void simple_retinex(const uint8_t* source, uint8_t* destination, int box_size, int width,
                    int stride, int height, RetinexWorkspace& workspace) {
    if (width < 1 || height < 1) return;
    workspace.box_means.resize(static_cast<size_t>(stride) * (height - 1) + width);
    int mean = 0;
    box_mean_plane(source, workspace.box_means.data(), &mean, width, stride, height, box_size,
                   workspace.integral);
    simple_retinex_apply(source, workspace.box_means.data(), destination, mean, width, stride,
                         height, workspace.table);
}

void simple_retinex(const uint8_t* source, uint8_t* destination, int box_size, int width,
                    int stride, int height) {
    RetinexWorkspace workspace;
    simple_retinex(source, destination, box_size, width, stride, height, workspace);
}

}  // namespace enhance
