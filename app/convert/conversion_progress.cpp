/*
 * Hands each engine progress report on as a notification whose object is the percentage as a
 * float; the context is ignored.
 */
#include "app/convert/conversion_progress.h"

#include "platform/services.h"

namespace app {

void post_conversion_progress(void*, float percent) {
    platform::services().notifications->post(QString::fromLatin1(kConversionProgressNotification),
                                             QVariant::fromValue(percent));
}

}  // namespace app
