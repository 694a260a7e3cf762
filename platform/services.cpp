/*
 * Holds the process's current service set in one function-local static, built on first use from
 * the system's own services. services() hands that set out read-only. ScopedServices copies it,
 * overwrites only the members its replacement sets, and puts the copy back when the scope ends.
 */
#include "platform/services.h"

#include <mutex>

namespace platform {

namespace {

Services& current() {
    // The lambda runs once, on the first call. The owners of the made services are statics of
    // their own, so the raw pointers copied into the set stay valid for the whole process.
    static Services set = [] {
        static auto defaults = make_settings_defaults();
        static auto folders = make_system_folders();
        static auto workspace = make_desktop_workspace();
        static auto strings = make_table_strings();
        Services s;
        s.dispatcher = &qt_dispatcher();
        s.notifications = &NotificationCenter::defaultCenter();
        s.defaults = defaults.get();
        s.folders = folders.get();
        s.workspace = workspace.get();
        s.alerts = &dialog_alerts();
        s.strings = strings.get();
        s.log = &stderr_log();
        s.clock = &steady_host_clock();
        s.audio = &system_audio_outputs();
        s.wall_clock = &system_wall_clock();
        return s;
    }();
    return set;
}

// Leaves a member alone when the replacement's member is null. For example, a replacement with
// only `log` set swaps the log and keeps the other members.
template <typename T>
void take(T*& into, T* from) {
    if (from) into = from;
}

}  // namespace

const Services& services() { return current(); }

// `saved_` is copied from the full set before any member is taken, so the destructor can restore
// every member, including those the replacement left null.
ScopedServices::ScopedServices(const Services& r) : saved_(current()) {
    Services& s = current();
    take(s.dispatcher, r.dispatcher);
    take(s.notifications, r.notifications);
    take(s.defaults, r.defaults);
    take(s.folders, r.folders);
    take(s.workspace, r.workspace);
    take(s.alerts, r.alerts);
    take(s.strings, r.strings);
    take(s.log, r.log);
    take(s.clock, r.clock);
    take(s.audio, r.audio);
    take(s.wall_clock, r.wall_clock);
}

ScopedServices::~ScopedServices() { current() = saved_; }

}  // namespace platform
