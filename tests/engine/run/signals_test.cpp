// Signal handlers and terminal raw mode of an engine run. Every scenario runs
// in a forked child, so that handlers, signals and a pseudo-terminal on the
// child's standard input cannot disturb the test program; the child reports
// the first failed check through a pipe and its exit status.
#include "engine/run/run_state.h"
#include "engine/run/signals.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

int report_fd = -1;

// In the child: note the failed check and end with status 1.
#define CHILD_CHECK(cond)                                                          \
    do {                                                                           \
        if (!(cond)) {                                                             \
            const std::string what = std::to_string(__LINE__) + ": " #cond;        \
            if (write(report_fd, what.data(), what.size()) < 0) {                  \
            }                                                                      \
            _exit(1);                                                              \
        }                                                                          \
    } while (0)

struct ChildResult {
    int status = -1;        // exit status, or 128 + signal
    std::string failure;    // the failed check, if any
};

ChildResult in_child(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        report_fd = fds[1];
        body();
        _exit(0);
    }
    close(fds[1]);
    ChildResult r;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.failure.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

const int kRunSignals[] = {SIGINT, SIGTERM, SIGXCPU, SIGQUIT};

struct sigaction current(int sig) {
    struct sigaction a {};
    sigaction(sig, nullptr, &a);
    return a;
}

// The C library marks every action it sets with its own return trampoline
// (SA_RESTORER), a default disposition read back before any change has none:
// that flag is not part of what the caller set.
#ifndef SA_RESTORER
#define SA_RESTORER 0x04000000
#endif

bool same_action(const struct sigaction& a, const struct sigaction& b) {
    if (a.sa_handler != b.sa_handler || ((a.sa_flags ^ b.sa_flags) & ~SA_RESTORER) != 0)
        return false;
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&a.sa_mask, s) != sigismember(&b.sa_mask, s)) return false;
    return true;
}

void marker_handler(int) {}

// Dispositions a caller of the library may have set: its own handler for
// SIGINT, SIGTERM ignored, the rest at their defaults.
void set_caller_dispositions() {
    struct sigaction own {};
    own.sa_handler = marker_handler;
    sigaction(SIGINT, &own, nullptr);
    signal(SIGTERM, SIG_IGN);
}

std::vector<struct sigaction> all_current() {
    std::vector<struct sigaction> v;
    for (int sig : kRunSignals) v.push_back(current(sig));
    return v;
}

bool all_same(const std::vector<struct sigaction>& a, const std::vector<struct sigaction>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (!same_action(a[i], b[i])) return false;
    return true;
}

void clear_words() {
    received_sigterm = 0;
    received_nb_signals = 0;
}

TEST(Signals, LibraryUseLeavesDispositionsAndTerminalAlone) {
    ChildResult r = in_child([] {
        set_caller_dispositions();
        const auto before = all_current();
        signals_begin_run(false, false);
        CHILD_CHECK(all_same(all_current(), before));
        CHILD_CHECK(!signals_installed());
        CHILD_CHECK(read_key() == -1);
        signals_end_run();
        CHILD_CHECK(all_same(all_current(), before));
    });
    EXPECT_EQ(r.status, 0) << r.failure;
}

// Handlers while the run goes on, and the caller's dispositions afterwards.
class Installed : public ::testing::TestWithParam<bool> {};

TEST_P(Installed, DuringTheRunAndRestoredAfter) {
    const bool quiet = GetParam();
    ChildResult r = in_child([quiet] {
        set_caller_dispositions();
        const auto before = all_current();
        signals_begin_run(true, quiet);
        signals_begin_run(true, quiet);   // a second set-up keeps the first saved state
        CHILD_CHECK(signals_installed());
        for (int sig : {SIGINT, SIGTERM, SIGXCPU})
            CHILD_CHECK(current(sig).sa_handler == sigterm_handler);
        // Quiet runs leave SIGQUIT to the caller.
        CHILD_CHECK((current(SIGQUIT).sa_handler == sigterm_handler) == !quiet);
        signals_end_run();
        CHILD_CHECK(!signals_installed());
        CHILD_CHECK(all_same(all_current(), before));
        signals_end_run();
        CHILD_CHECK(all_same(all_current(), before));
    });
    EXPECT_EQ(r.status, 0) << r.failure;
}

INSTANTIATE_TEST_SUITE_P(Runs, Installed, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "quiet" : "interactive"; });

// Signals received during a run: the words count them and name the last; the
// fourth ends the process with status 123 and a fixed message.
struct WordsCase {
    const char* name;
    std::vector<int> signals;
    int status;
};

class Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Words, CountAndHardExit) {
    const WordsCase& c = GetParam();
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    ChildResult r = in_child([&c, &err] {
        dup2(err[1], STDERR_FILENO);
        clear_words();
        signals_begin_run(true, true);
        int n = 0;
        for (int sig : c.signals) {
            raise(sig);
            ++n;
            CHILD_CHECK(received_nb_signals == n);
            CHILD_CHECK(received_sigterm == sig);
        }
        signals_end_run();
    });
    close(err[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(err[0]);
    EXPECT_EQ(r.status, c.status) << r.failure;
    EXPECT_EQ(text, c.status == kHardExitStatus ? "Received > 3 system signals, hard exiting\n" : "");
}

const WordsCase kWords[] = {
    {"interrupt", {SIGINT}, 0},
    {"terminate_then_interrupt", {SIGTERM, SIGINT}, 0},
    {"three", {SIGXCPU, SIGTERM, SIGINT}, 0},
    {"fourth_ends_the_process", {SIGINT, SIGINT, SIGTERM, SIGINT, SIGINT}, kHardExitStatus},
};

INSTANTIATE_TEST_SUITE_P(Signals, Words, ::testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.name); });

bool same_terminal(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A child whose standard input and error are the slave of a fresh
// pseudo-terminal; the master stays with the parent.
struct Pty {
    int master = -1, slave = -1;
    Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    void attach_in_child() const {
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDERR_FILENO);
    }
};

TEST(Terminal, RawDuringTheRunAndBackAfter) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    ChildResult r = in_child([&pty] {
        pty.attach_in_child();
        termios before;
        CHILD_CHECK(tcgetattr(STDIN_FILENO, &before) == 0);
        signals_begin_run(true, false);
        signals_begin_run(true, false);   // must not take raw mode for the saved state
        termios raw;
        CHILD_CHECK(tcgetattr(STDIN_FILENO, &raw) == 0);
        CHILD_CHECK((raw.c_lflag & (ICANON | ECHO)) == 0);
        CHILD_CHECK((raw.c_iflag & ICRNL) == 0);
        CHILD_CHECK(raw.c_cc[VMIN] == 1 && raw.c_cc[VTIME] == 0);
        // One key, read without waiting for a line.
        CHILD_CHECK(read_key() == -1);
        CHILD_CHECK(write(pty.master, "q", 1) == 1);
        usleep(20000);
        CHILD_CHECK(read_key() == 'q');
        // A signal puts the terminal back at once.
        raise(SIGINT);
        termios now;
        CHILD_CHECK(tcgetattr(STDIN_FILENO, &now) == 0 && same_terminal(now, before));
        signals_end_run();
        CHILD_CHECK(tcgetattr(STDIN_FILENO, &now) == 0 && same_terminal(now, before));
        // A quiet run neither changes the terminal nor reads keys.
        signals_begin_run(true, true);
        CHILD_CHECK(tcgetattr(STDIN_FILENO, &now) == 0 && same_terminal(now, before));
        CHILD_CHECK(write(pty.master, "x", 1) == 1);
        usleep(20000);
        CHILD_CHECK(read_key() == -1);
        signals_end_run();
    });
    EXPECT_EQ(r.status, 0) << r.failure;
}

// The terminal comes back even when the process ends in the middle of a run.
struct ExitCase {
    const char* name;
    void (*end)();
    int status;
};

const ExitCase kExits[] = {
    {"exit_during_the_run", [] { exit(7); }, 7},
    {"fourth_signal", [] { for (int i = 0; i < 4; ++i) raise(SIGTERM); }, kHardExitStatus},
};

class ExitPath : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitPath, RestoresTheTerminal) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    termios before;
    ASSERT_EQ(tcgetattr(pty.master, &before), 0);
    const ExitCase& c = GetParam();
    ChildResult r = in_child([&pty, &c] {
        pty.attach_in_child();
        signals_begin_run(true, false);
        termios raw;
        CHILD_CHECK(tcgetattr(STDIN_FILENO, &raw) == 0 && (raw.c_lflag & ICANON) == 0);
        c.end();
    });
    EXPECT_EQ(r.status, c.status) << r.failure;
    termios after;
    ASSERT_EQ(tcgetattr(pty.master, &after), 0);
    EXPECT_TRUE(same_terminal(after, before));
}

INSTANTIATE_TEST_SUITE_P(Terminal, ExitPath, ::testing::ValuesIn(kExits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
