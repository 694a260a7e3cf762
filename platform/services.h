// The platform services the application uses, as one set. The application
// takes the set at construction; code without an owner to hold it (class
// methods, free functions) uses the process's current set. Tests replace
// members with fakes for a scope.
#pragma once

#include "platform/alerts.h"
#include "platform/audio_sink.h"
#include "platform/dispatch.h"
#include "platform/folders.h"
#include "platform/host_clock.h"
#include "platform/notifications.h"
#include "platform/strings.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"
#include "platform/wall_clock.h"
#include "platform/workspace.h"

namespace platform {

struct Services {
    Dispatcher* dispatcher = nullptr;
    NotificationCenter* notifications = nullptr;
    UserDefaults* defaults = nullptr;
    Folders* folders = nullptr;
    Workspace* workspace = nullptr;
    AlertPresenter* alerts = nullptr;
    Strings* strings = nullptr;
    SystemLog* log = nullptr;
    HostClock* clock = nullptr;
    AudioOutputs* audio = nullptr;
    WallClock* wall_clock = nullptr;
};

// The current set. Until replaced, the system's own services: Qt dispatch,
// the default notification centre, QSettings, the desktop's folders and
// workspace, dialog alerts, the ":/strings" tables, standard error, the steady
// clock, the default audio device and the system's wall clock.
const Services& services();

// Replaces the members of `replacement` that are set, until the scope ends.
// Set up before the threads that read the services start.
class ScopedServices {
public:
    explicit ScopedServices(const Services& replacement);
    ~ScopedServices();
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    Services saved_;
};

}  // namespace platform
