#include "enhance/tone/curve_walk.h"
#include "enhance/tone_curves.h"

namespace enhance {

void tone_curve_build_a(int32_t curve[256]) {
    CurveWalk w(curve);
    w.values({0, 8, 15, 22, 28, 34});
    w.start(39.0f, 2.0f);
    w.bend(44, -0.027272729f);       // 6..49
    w.keep(50);                      // 50..99
    w.linear(80, 180.0f, 100.0f);    // 100..179, stays short of 180
    w.linear(76, 256.0f, 76.0f);     // 180..255
}

void tone_curve_build_b(int32_t curve[256]) {
    CurveWalk w(curve);
    w.start(0.0f, 3.0f);
    w.bend(20, -0.05f);              // 0..19
    w.bend(30, -0.026666697f);       // 20..49
    w.ease_to_step(50, 0.8f);        // 50..99
    w.linear(100, 188.0f, 100.0f);   // 100..199
    w.linear(56, 255.0f, 55.0f);     // 200..255
}

void tone_curve_build_c(int32_t curve[256]) {
    CurveWalk w(curve);
    w.step(16, 1.7f);                // 0..15
    w.bend(45, -0.01234568f);        // 16..60
    w.bend_to(36, 123.0f);           // 61..96
    w.bend_to(47, 150.0f);           // 97..143
    w.bend_to(47, 190.0f);           // 144..190
    w.cap();
    w.linear_from_floor(65, 256.0f, 65.0f);  // 191..255
}

void tone_curve_build_d(int32_t curve[256]) {
    CurveWalk w(curve);
    w.step(30, 1.5f);                         // 0..29
    w.linear_from_floor(50, 105.0f, 50.0f);   // 30..79
    w.linear_from_floor(80, 170.0f, 80.0f);   // 80..159
    w.linear_from_floor(55, 200.0f, 55.0f);   // 160..214
    w.cap();
    w.linear_from_floor(41, 256.0f, 41.0f);   // 215..255
}

void tone_curve_build_e(int32_t curve[256]) {
    CurveWalk w(curve);
    w.step(30, 0.8f);                          // 0..29
    w.bend_to(90, 110.0f);                     // 30..119
    w.cap();
    w.linear_from_floor(136, 256.0f, 136.0f);  // 120..255
}

void tone_curve_build_f(int32_t curve[256]) {
    CurveWalk w(curve);
    w.step(20, 2.25f);               // 0..19
    w.step(20, 1.75f);               // 20..39
    w.start(80.0f, 1.3333334f);
    w.keep(60);                      // 40..99
    // From 100 on the walk heads for 180 over 100 entries and, from 130, for
    // 255 over 55, which would pass 255 near entry 160: every entry is capped.
    w.cap();
    w.linear(30, 180.0f, 100.0f);    // 100..129
    w.linear(126, 255.0f, 55.0f);    // 130..255
}

void tone_curve_build_g(int32_t curve[256]) {
    CurveWalk w(curve);
    w.step(30, 1.7f);                // 0..29
    w.linear(50, 100.0f, 50.0f);     // 30..79
    w.linear(100, 160.0f, 100.0f);   // 80..179
    w.linear(76, 255.0f, 75.0f);     // 180..255
}

}  // namespace enhance
