/*
 * Fills seven fixed 256-entry tone curves. Each is described by a constant table of curve
 * segments, and each public builder is a one-line wrapper that passes its table and the output
 * array to walk_curve, which writes the entries. The tables are constexpr and private to this
 * file, so the only way to change a curve is to edit its segment list. The range comment above
 * each table records which input levels each segment covers.
 */
#include "enhance/tone/curve_walk.h"
#include "enhance/tone_curves.h"

namespace enhance {
namespace {

using namespace curve_segments;

// The segments by first entry: A 0-5, 6-49, 50-99, 100-179 (short of 180),
// 180-255.
constexpr CurveSegment kCurveA[] = {
    value(0), value(8), value(15), value(22), value(28), value(34), start(39.0f, 2.0f),
    bend(44, -0.027272729f), keep(50), linear(80, 180.0f, 100.0f), linear(76, 256.0f, 76.0f)};
// B 0-19, 20-49, 50-99, 100-199, 200-255.
constexpr CurveSegment kCurveB[] = {
    start(0.0f, 3.0f), bend(20, -0.05f), bend(30, -0.026666697f), ease_to_step(50, 0.8f),
    linear(100, 188.0f, 100.0f), linear(56, 255.0f, 55.0f)};
// C 0-15, 16-60, 61-96, 97-143, 144-190, 191-255.
constexpr CurveSegment kCurveC[] = {
    step(16, 1.7f), bend(45, -0.01234568f), bend_to(36, 123.0f), bend_to(47, 150.0f),
    bend_to(47, 190.0f), cap(), linear_from_floor(65, 256.0f, 65.0f)};
// D 0-29, 30-79, 80-159, 160-214, 215-255.
constexpr CurveSegment kCurveD[] = {
    step(30, 1.5f), linear_from_floor(50, 105.0f, 50.0f), linear_from_floor(80, 170.0f, 80.0f),
    linear_from_floor(55, 200.0f, 55.0f), cap(), linear_from_floor(41, 256.0f, 41.0f)};
// E 0-29, 30-119, 120-255.
constexpr CurveSegment kCurveE[] = {step(30, 0.8f), bend_to(90, 110.0f), cap(),
                                    linear_from_floor(136, 256.0f, 136.0f)};
// F 0-19, 20-39, 40-99; from 100 on the walk heads for 180 over 100 entries
// and, from 130, for 255 over 55, which would pass 255 near entry 160: every
// entry from 100 on is capped.
constexpr CurveSegment kCurveF[] = {
    step(20, 2.25f), step(20, 1.75f), start(80.0f, 1.3333334f), keep(60), cap(),
    linear(30, 180.0f, 100.0f), linear(126, 255.0f, 55.0f)};
// G 0-29, 30-79, 80-179, 180-255.
constexpr CurveSegment kCurveG[] = {step(30, 1.7f), linear(50, 100.0f, 50.0f),
                                    linear(100, 160.0f, 100.0f), linear(76, 255.0f, 75.0f)};

}  // namespace

// The builders differ only in the table they pass. To change a curve, edit its segment list above
// and the range comment beside it, not these wrappers. The caller's array must have room for 256
// int32 entries.
void tone_curve_build_a(int32_t curve[256]) { walk_curve(kCurveA, curve); }
void tone_curve_build_b(int32_t curve[256]) { walk_curve(kCurveB, curve); }
void tone_curve_build_c(int32_t curve[256]) { walk_curve(kCurveC, curve); }
void tone_curve_build_d(int32_t curve[256]) { walk_curve(kCurveD, curve); }
void tone_curve_build_e(int32_t curve[256]) { walk_curve(kCurveE, curve); }
void tone_curve_build_f(int32_t curve[256]) { walk_curve(kCurveF, curve); }
void tone_curve_build_g(int32_t curve[256]) { walk_curve(kCurveG, curve); }

}  // namespace enhance
