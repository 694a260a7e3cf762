// Two registers of a vector lane type as one lane type of twice the width:
// every operation is done on both halves, so the kernel's long chains of
// dependent operations (its polynomials, divisions and selects) run two at
// a time and the processor overlaps them. Each lane is computed exactly as
// by the single-register type.
//
// Included after map_lanes.h by kernel sources under their own target flags,
// like it; everything here has internal linkage.
#pragma once

#include "calibration/stitch/rows/map_lanes.h"

namespace {

// Wraps any lane type L of map_lanes.h behind the same operations, so a kernel template can take
// PairedLanes<L> in place of L. Lanes 0 to L::N-1 live in the lo register and the rest in hi; with
// Avx2Lanes, N is 16.
template <class L>
struct PairedLanes {
    static constexpr int N = 2 * L::N;
    using HalfF = typename L::F;
    using HalfI = typename L::I;

    // Each operator applies L's own vector operator to both halves. Comparisons of vector halves
    // give -1 or 0 per lane, the mask form that L::select and L::mand expect, which is why M can
    // simply be I.
    struct I {
        HalfI lo, hi;
        friend I operator+(I a, I b) { return {a.lo + b.lo, a.hi + b.hi}; }
        friend I operator+(I a, int b) { return {a.lo + b, a.hi + b}; }
        friend I operator-(int a, I b) { return {a - b.lo, a - b.hi}; }
        friend I operator&(I a, I b) { return {a.lo & b.lo, a.hi & b.hi}; }
        friend I operator&(I a, int b) { return {a.lo & b, a.hi & b}; }
        friend I operator|(I a, I b) { return {a.lo | b.lo, a.hi | b.hi}; }
        friend I operator<<(I a, int b) { return {a.lo << b, a.hi << b}; }
        friend I operator!=(I a, I b) { return {a.lo != b.lo, a.hi != b.hi}; }
        friend I operator>(I a, int b) { return {a.lo > b, a.hi > b}; }
    };
    using M = I;

    struct F {
        HalfF lo, hi;
        friend F operator+(F a, F b) { return {a.lo + b.lo, a.hi + b.hi}; }
        friend F operator+(F a, float b) { return {a.lo + b, a.hi + b}; }
        friend F operator+(float a, F b) { return {a + b.lo, a + b.hi}; }
        friend F operator-(F a, F b) { return {a.lo - b.lo, a.hi - b.hi}; }
        friend F operator-(F a, float b) { return {a.lo - b, a.hi - b}; }
        friend F operator-(float a, F b) { return {a - b.lo, a - b.hi}; }
        friend F operator*(F a, F b) { return {a.lo * b.lo, a.hi * b.hi}; }
        friend F operator*(F a, float b) { return {a.lo * b, a.hi * b}; }
        friend F operator/(F a, F b) { return {a.lo / b.lo, a.hi / b.hi}; }
        friend F operator/(float a, F b) { return {a / b.lo, a / b.hi}; }
        // A comparison yields a pair of half masks, kept lane for lane in the same lo and hi split
        // as the values.
        friend M operator<(F a, F b) { return {a.lo < b.lo, a.hi < b.hi}; }
        friend M operator<=(F a, F b) { return {a.lo <= b.lo, a.hi <= b.hi}; }
        friend M operator>(F a, F b) { return {a.lo > b.lo, a.hi > b.hi}; }
        friend M operator>(F a, float b) { return {a.lo > b, a.hi > b}; }
        friend M operator>=(F a, F b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
        friend M operator>=(F a, float b) { return {a.lo >= b, a.hi >= b}; }
        friend M operator!=(F a, F b) { return {a.lo != b.lo, a.hi != b.hi}; }
    };

    // Reads 2 * L::N consecutive floats: lo from p[0 .. L::N) and hi from the L::N floats after
    // them. store writes them back in the same order.
    static F load(const float* p) { return {L::load(p), L::load(p + L::N)}; }
    static void store(float* p, F v) {
        L::store(p, v.lo);
        L::store(p + L::N, v.hi);
    }
    static F splat(float v) { return {L::splat(v), L::splat(v)}; }
    static I splati(int32_t v) { return {L::splati(v), L::splati(v)}; }
    static F sqrt(F v) { return {L::sqrt(v.lo), L::sqrt(v.hi)}; }
    static F abs(F v) { return {L::abs(v.lo), L::abs(v.hi)}; }
    static I trunc(F v) { return {L::trunc(v.lo), L::trunc(v.hi)}; }
    static F to_float(I v) { return {L::to_float(v.lo), L::to_float(v.hi)}; }
    // Both halves index the same table, so count is passed to each unchanged.
    static F lookup(const float* table, I i, int count) {
        return {L::lookup(table, i.lo, count), L::lookup(table, i.hi, count)};
    }
    // Each half keeps its own window, so each half decides for itself whether its indices are
    // narrow. With Avx512Lanes, lo may span under 32 entries and be picked from registers while hi
    // is gathered.
    struct Window {
        typename L::Window lo, hi;
    };
    static Window window(I i) { return {L::window(i.lo), L::window(i.hi)}; }
    static F pick(const float* table, const Window& w) { return {L::pick(table, w.lo), L::pick(table, w.hi)}; }
    static F select(M m, F a, F b) { return {L::select(m.lo, a.lo, b.lo), L::select(m.hi, a.hi, b.hi)}; }
    static I selecti(M m, I a, I b) { return {L::selecti(m.lo, a.lo, b.lo), L::selecti(m.hi, a.hi, b.hi)}; }
    static M mand(M a, M b) { return {L::mand(a.lo, b.lo), L::mand(a.hi, b.hi)}; }
    static M mor(M a, M b) { return {L::mor(a.lo, b.lo), L::mor(a.hi, b.hi)}; }
    static M mnot(M a) { return {L::mnot(a.lo), L::mnot(a.hi)}; }
    static M none() { return {L::none(), L::none()}; }
    // True only when every lane of both halves holds.
    static bool all(M m) { return L::all(m.lo) && L::all(m.hi); }
    // Entries for lanes of lo go to out[0 .. L::N) and those of hi to the next L::N entries, the
    // same lane order as load.
    static void store_entries(RemapEntry* out, I lo, I hi) {
        L::store_entries(out, lo.lo, hi.lo);
        L::store_entries(out + L::N, lo.hi, hi.hi);
    }
};

}  // namespace
