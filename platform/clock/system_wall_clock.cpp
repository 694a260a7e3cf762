/*
 * Local wall-clock date and time from the system, through one process-wide clock object.
 */
#include "platform/wall_clock.h"

namespace platform {

namespace {

class SystemWallClock final : public WallClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace

WallClock& system_wall_clock() {
    static SystemWallClock clock;
    return clock;
}

}  // namespace platform
