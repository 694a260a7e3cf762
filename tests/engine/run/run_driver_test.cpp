// panoview-transcode with signal handlers and the terminal: an interrupt and
// the "q" key end the run with a finished file and result 2000, and the
// terminal's settings are what they were before the run.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace run_test;
using testing_support::TempDir;

std::string last_line(const std::string& text) {
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return "";
    const size_t start = text.find_last_of('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Runs a program with its output in pipes; once its standard error matches
// `ready` (however long a busy machine takes to get there, up to a minute),
// sends it `sig`, then collects the rest until it exits.
struct SignalledRun {
    int status = -1;
    bool reached = false;  // `ready` was seen before the signal
    std::string out, err;
};

SignalledRun run_until_then_signal(const std::vector<std::string>& argv, const std::regex& ready, int sig) {
    SignalledRun r;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool signalled = false;
    for (int open = 2; open > 0;) {
        if (!signalled && (std::regex_search(r.err, ready) || std::chrono::steady_clock::now() > give_up)) {
            r.reached = std::regex_search(r.err, ready);
            kill(pid, sig);
            signalled = true;
        }
        if (poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(Driver, AnInterruptFinishesTheFileWith2000) {
    TempDir dir;
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    ASSERT_TRUE(make_clip(in, {320, 240, 10, 30, true}));
    // The interrupt comes once the run reports encoded frames (one before
    // the first frame leaves a movie without tracks), not at a fixed time.
    const auto r = run_until_then_signal(
        {testing_support::bin("panoview-transcode"), "--", "-re", "-i", in, "-b:v", "1000k", out},
        std::regex("frame=\\s*[1-9]"), SIGINT);
    ASSERT_TRUE(r.reached) << "no encoded frames reported: " << r.err.substr(0, 400);
    EXPECT_EQ(last_line(r.out), "result 2000") << "status " << r.status << ": " << r.err.substr(0, 400);
    EXPECT_NE(r.err.find("Exiting normally, received signal 2."), std::string::npos);
    EXPECT_TRUE(probe_ok(out));
    // The input is read at its own rate: the file ends about where the
    // interrupt came, well before the clip's ten seconds.
    EXPECT_GT(probe_duration(out), 0.0);
    EXPECT_LT(probe_duration(out), 9.0);
}

bool same_terminal(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

// Collects what the child writes to the terminal until it exits.
std::string drain(int master, std::chrono::milliseconds for_how_long) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + for_how_long;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    return text;
}

TEST(Driver, TheQKeyEndsTheRunAndTheTerminalIsPutBack) {
    TempDir dir;
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    ASSERT_TRUE(make_clip(in, {320, 240, 10, 30, true}));
    const std::string program = testing_support::bin("panoview-transcode");

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        const char* argv[] = {program.c_str(), "--", "-re", "-i", in.c_str(), "-b:v", "1000k", out.c_str(), nullptr};
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    // Wait until the run reports encoded frames (a q before the first frame
    // leaves a movie without tracks), however long a slow or busy machine
    // takes to get there; by then the terminal is in raw mode.
    std::string text;
    const std::regex encoding("frame=\\s*[1-9]");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::regex_search(text, encoding) && std::chrono::steady_clock::now() < give_up)
        text += drain(master, std::chrono::milliseconds(100));
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON) << "the run did not put the terminal into raw mode";
    ASSERT_EQ(write(master, "q", 1), 1);
    text += drain(master, std::chrono::milliseconds(2500));
    int status = 0;
    waitpid(pid, &status, 0);
    text += drain(master, std::chrono::milliseconds(100));

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same_terminal(before, after));
    EXPECT_NE(text.find("result 2000"), std::string::npos);
    EXPECT_TRUE(probe_ok(out));
    close(master);
    close(slave);
}

}  // namespace
