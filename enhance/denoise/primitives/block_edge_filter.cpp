#include "enhance/denoise/primitives/block_edge_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace enhance {
namespace {

struct Plane {
    uint8_t* data;
    int width;
    int height;
    int stride;
    uint8_t* at(int x, int y) const { return data + static_cast<ptrdiff_t>(y) * stride + x; }
};

// Four samples a, b | c, d across an edge between b and c, `step` apart; all
// outputs from the values before the line was filtered.
void weak_line(uint8_t* p, ptrdiff_t step) {
    const int a = p[0], b = p[step], c = p[2 * step], d = p[3 * step];
    p[0] = static_cast<uint8_t>((4 * a + 3 * b + c + 4) >> 3);
    p[step] = static_cast<uint8_t>((2 * a + 4 * b + 2 * c + 4) >> 3);
    p[2 * step] = static_cast<uint8_t>((2 * b + 4 * c + 2 * d + 4) >> 3);
    p[3 * step] = static_cast<uint8_t>((b + 3 * c + 4 * d + 4) >> 3);
}

// Six samples o0, o1, o2 | o3, o4, o5.
void strong_line(uint8_t* p, ptrdiff_t step) {
    const int o0 = p[0], o1 = p[step], o2 = p[2 * step];
    const int o3 = p[3 * step], o4 = p[4 * step], o5 = p[5 * step];
    p[0] = static_cast<uint8_t>((2 * o0 + 3 * o1 + o2 + o3 + o4 + 4) >> 3);
    p[step] = static_cast<uint8_t>((o0 + o1 + o2 + o3 + 2) >> 2);
    p[2 * step] = static_cast<uint8_t>((o0 + 2 * o1 + 2 * o2 + 2 * o3 + o4 + 4) >> 3);
    p[3 * step] = static_cast<uint8_t>((o1 + 2 * o2 + 2 * o3 + 2 * o4 + o5 + 4) >> 3);
    p[4 * step] = static_cast<uint8_t>((o2 + o3 + o4 + o5 + 2) >> 2);
    p[5 * step] = static_cast<uint8_t>((o1 + o2 + o3 + 3 * o4 + 2 * o5 + 4) >> 3);
}

// Down each column first .. last (cut to the plane) across the horizontal edge
// above row `edge`: rows edge - 2 .. edge + 1 (weak) or edge - 3 .. edge + 2.
void filter_top(const Plane& p, int edge, int first, int last, bool strong) {
    const int reach = strong ? 3 : 2;
    if (edge - reach < 0 || edge + reach - 1 >= p.height) return;
    last = std::min(last, p.width - 1);
    for (int x = std::max(first, 0); x <= last; ++x) {
        uint8_t* start = p.at(x, edge - reach);
        if (strong) strong_line(start, p.stride); else weak_line(start, p.stride);
    }
}

// Along each row first .. last (cut to the plane) on the 4 or 6 columns from
// `column`.
void filter_left(const Plane& p, int column, int first, int last, bool strong) {
    const int taps = strong ? 6 : 4;
    if (column < 0 || column + taps > p.width) return;
    last = std::min(last, p.height - 1);
    for (int y = std::max(first, 0); y <= last; ++y) {
        uint8_t* start = p.at(column, y);
        if (strong) strong_line(start, 1); else weak_line(start, 1);
    }
}

int second_difference(const uint8_t* p, ptrdiff_t step) {
    return std::abs(p[0] - 2 * p[step] + p[2 * step]);
}

struct Planes {
    Plane y, u, v;
};

Planes planes_of(uint8_t* y_plane, uint8_t* u_plane, uint8_t* v_plane, int stride, int height) {
    const int cw = stride >> 1, ch = height >> 1;
    return {{y_plane, stride, height, stride}, {u_plane, cw, ch, cw}, {v_plane, cw, ch, cw}};
}

void top_edge(const Planes& f, int y0, int x0, int n, bool strong) {
    const int cx = x0 >> 1, cy = y0 >> 1, cn = n >> 1;
    if (strong) {
        filter_top(f.y, y0, std::max(x0 - 3, 0), std::min(x0 + n, f.y.width) - 1, true);
        for (const Plane* c : {&f.u, &f.v}) filter_top(*c, cy, std::max(cx - 3, 0), cx + cn - 1, true);
    } else {
        filter_top(f.y, y0, std::max(x0 - 2, 0), x0 + n - 1, false);
        for (const Plane* c : {&f.u, &f.v}) filter_top(*c, cy, std::max(cx - 2, 0), cx + cn - 1, false);
    }
}

void left_edge(const Planes& f, int y0, int x0, int n, bool strong) {
    const int cx = x0 >> 1, cy = y0 >> 1, cn = n >> 1;
    if (strong) {
        filter_left(f.y, std::max(x0 - 3, 0), std::max(y0 - 3, 0), y0 + n - 1, true);
        for (const Plane* c : {&f.u, &f.v}) {
            filter_left(*c, std::max(cx - 3, 0), std::max(cy - 3, 0) + 2, cy + cn - 1, true);
        }
    } else {
        filter_left(f.y, std::max(x0 - 2, 0), std::max(y0 - 2, 0) + 2, y0 + n - 1, false);
        for (const Plane* c : {&f.u, &f.v}) {
            filter_left(*c, std::max(cx - 2, 0), std::max(cy - 2, 0) + 2, cy + cn - 1, false);
        }
    }
}

}  // namespace

void block_edge_filter(uint8_t* y_plane, uint8_t* u_plane, uint8_t* v_plane, int y0, int x0,
                       int n, int stride, int height) {
    if (n <= 0) return;
    const Planes f = planes_of(y_plane, u_plane, v_plane, stride, height);
    const int threshold = 3 * n + n / 2;

    // Top edge: second differences down the three rows above the block.
    if (y0 >= 3 && y0 <= height) {
        int activity = 0;
        for (int x = std::max(x0, 0); x < std::min(x0 + n, stride); ++x) {
            activity += second_difference(f.y.at(x, y0 - 3), stride);
        }
        top_edge(f, y0, x0, n, activity <= threshold);
    }

    // Left edge: two second differences along each row, from three columns
    // left of the block.
    const int c = std::max(x0 - 3, 0);
    if (c + 6 <= stride) {
        int activity = 0;
        for (int y = std::max(y0, 0); y < std::min(y0 + n, height); ++y) {
            activity += second_difference(f.y.at(c, y), 1) + second_difference(f.y.at(c + 3, y), 1);
        }
        left_edge(f, y0, x0, n, activity <= threshold);
    }
}

void block_edge_filter_weak(uint8_t* y_plane, uint8_t* u_plane, uint8_t* v_plane, int y0,
                            int x0, int n, int stride, int height) {
    if (n <= 0) return;
    const Planes f = planes_of(y_plane, u_plane, v_plane, stride, height);
    top_edge(f, y0, x0, n, false);
    left_edge(f, y0, x0, n, false);
}

}  // namespace enhance
