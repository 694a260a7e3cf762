// The last lens circle a one-lens grid call saw, shared with the viewer's
// dome grid and inscribed rectangle, and the circle of the last call that
// reported a change. Process-wide, guarded by one mutex.
#pragma once

struct LensCircle {
    int cx = 0;
    int cy = 0;
    float radius = 0;
};

// Stores the circle as the last one. Returns true when its centre or the
// integer part of its radius differ from the last changed circle, which it
// then becomes; false when they are equal.
bool lens_circle_store(const LensCircle& circle);

// The last stored circle (all zero before the first).
LensCircle lens_circle_last();
