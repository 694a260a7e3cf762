/*
 * Turns a proposed window size into the one the window takes, keeping the screen's ratio and the
 * minimum width.
 */
#include "app/shell/window_resize_rule.h"

double screen_ratio(const QSizeF& screenSize) {
    if (!(screenSize.width() > 0 && screenSize.height() > 0)) return 16.0 / 9.0;
    return screenSize.width() / screenSize.height();
}

QSizeF window_resize_rule(const QSizeF& proposed, double whRatio, bool allowed, const QSizeF& current) {
    if (!allowed) return current;
    const double h = proposed.height();
    const double width = whRatio * h;
    // Example: ratio 4/3 and height 300 give a width of 400, which is under 600, so the result is
    // 600 x 450.
    if (width < kMinimumWindowWidth) return QSizeF(kMinimumWindowWidth, kMinimumWindowWidth / whRatio);
    return QSizeF(width, h);
}
