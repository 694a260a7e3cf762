/*
 * Host time in seconds from the process's steady clock; host_time() reads whichever clock the
 * current services hold instead.
 */
#include "platform/host_clock.h"

#include "platform/services.h"

#include <chrono>

namespace platform {

namespace {

class SteadyHostClock final : public HostClock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

HostClock& steady_host_clock() {
    static SteadyHostClock clock;
    return clock;
}

double host_time() { return services().clock->now(); }

}  // namespace platform
