#include "engine/run/signals.h"

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "engine/run/run_state.h"

namespace {

// Flags the handler reads: lock-free, so that reading them in a signal
// handler is safe.
std::atomic<bool> terminal_changed{false};
std::atomic<bool> keys_enabled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Terminal attributes of standard input before the run changed them; written
// before terminal_changed is set, read only after it was seen set.
termios saved_terminal{};

// The dispositions a run replaced, put back at its end.
struct SavedAction {
    int sig;
    bool installed;
    struct sigaction previous;
};
SavedAction saved_actions[] = {
    {SIGINT, false, {}}, {SIGTERM, false, {}}, {SIGXCPU, false, {}}, {SIGQUIT, false, {}}};

// Adds one to a signal word and returns the new count. The run state may keep
// its words as std::atomic<int> (one atomic step) or as sig_atomic_t (a load
// and a store; the handler blocks the other run signals while it runs).
template <class Word>
int add_one(Word& word) {
    if constexpr (requires { word.fetch_add(1); }) {
        return int(word.fetch_add(1)) + 1;
    } else {
        const int count = int(word) + 1;
        word = count;
        return count;
    }
}

void install(int sig) {
    for (SavedAction& s : saved_actions) {
        if (s.sig != sig || s.installed) continue;
        struct sigaction action {};
        action.sa_handler = sigterm_handler;
        sigemptyset(&action.sa_mask);
        for (const SavedAction& other : saved_actions) sigaddset(&action.sa_mask, other.sig);
        action.sa_flags = SA_RESTART;
        if (sigaction(sig, &action, &s.previous) == 0) s.installed = true;
    }
}

// Raw mode for single-key commands: no break or parity handling, no CR/NL
// translation or flow control on input, output post-processing kept, no echo
// or line editing, 8-bit characters, reads return after one byte.
void set_raw_mode(termios* t) {
    t->c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t->c_oflag |= OPOST;
    t->c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
    t->c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t->c_cflag |= CS8;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

void change_terminal() {
    // Already raw: the saved settings are the ones to go back to.
    if (terminal_changed.load(std::memory_order_acquire)) return;
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return;
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    saved_terminal = t;
    set_raw_mode(&t);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return;
    terminal_changed.store(true, std::memory_order_release);
    // A process that exits in the middle of a run still gets its terminal back.
    static const bool registered = [] { return std::atexit(signals_restore_terminal) == 0; }();
    (void)registered;
}

}  // namespace

void signals_begin_run(bool requested, bool quiet) {
    keys_enabled = false;
    if (!requested) return;
    if (!quiet) {
        change_terminal();
        install(SIGQUIT);
    }
    install(SIGINT);
    install(SIGTERM);
    install(SIGXCPU);
    keys_enabled = !quiet;
}

void signals_restore_terminal() {
    if (terminal_changed.exchange(false, std::memory_order_acq_rel))
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

void signals_end_run() {
    signals_restore_terminal();
    keys_enabled = false;
    for (SavedAction& s : saved_actions) {
        if (!s.installed) continue;
        sigaction(s.sig, &s.previous, nullptr);
        s.installed = false;
    }
}

bool signals_installed() {
    for (const SavedAction& s : saved_actions)
        if (s.installed) return true;
    return false;
}

void sigterm_handler(int sig) {
    received_sigterm = sig;
    const int count = add_one(received_nb_signals);
    signals_restore_terminal();
    if (count > 3) {
        static const char message[] = "Received > 3 system signals, hard exiting\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
            // Nothing more can be said; the process ends either way.
        }
        _exit(kHardExitStatus);
    }
}

int read_key() {
    if (!keys_enabled) return -1;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    timeval no_wait{0, 0};
    if (select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &no_wait) <= 0) return -1;
    unsigned char key = 0;
    return read(STDIN_FILENO, &key, 1) == 1 ? int(key) : -1;
}
