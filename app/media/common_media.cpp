/*
 * Holds the 2:1 size test, which rejects a zero width.
 */
#include "app/media/common_media.h"

bool is_two_to_one(const QSizeF& size) {
    return size.width() > 0 && size.width() == 2.0 * size.height();
}
