// The main window's resize rule. While resizing is allowed the width follows
// from the proposed height, so the window keeps the main screen's aspect
// ratio, and it is never narrower than 600 points; while it is not allowed
// (a screen recording runs) the window keeps its size.
#pragma once

#include <QSizeF>

inline constexpr double kMinimumWindowWidth = 600.0;

// The width-to-height ratio of a screen; 16:9 when no screen is known.
double screen_ratio(const QSizeF& screenSize);

// The size the window takes for a proposed size.
QSizeF window_resize_rule(const QSizeF& proposed, double whRatio, bool allowed, const QSizeF& current);
