/*
 * Runs child programs without a shell and gathers their output, exit status and resource use; also
 * makes temporary folders and reads and writes whole files. resolve() turns a bare program name
 * into a path, looking in the build's bin folder and then on PATH, and run(),
 * run_with_address_limit() and have_program() all rely on it. run() spawns the child with pipes on
 * standard output and error, drains both until they close, then reaps the child with wait4.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "panoview-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string bin(const std::string& name) {
    const char* dir = std::getenv("PANOVIEW_BIN");
    return dir ? (std::filesystem::path(dir) / name).string() : name;
}

static std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string own = bin(name);
    // When PANOVIEW_BIN is unset, bin() returns the name itself, so the bin folder is skipped.
    if (own != name && access(own.c_str(), X_OK) == 0) return own;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets the entry after the last colon be tried; an empty entry gives "/name".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    // A name found nowhere comes back bare, which have_program reads as absent.
    return name;
}

bool have_program(const std::string& name) {
    return resolve(name).find('/') != std::string::npos;
}

CommandResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    CommandResult result;
    if (argv.empty()) return result;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Standard input is /dev/null, so a child that reads it sees end of file at once instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::string program = resolve(argv[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Extra entries replace inherited ones of the same name.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        // Entries match by the text before '=', e.g. "PATH=/x" replaces the inherited PATH.
        for (const auto& x : extra_env) replaced = replaced || name_of(x) == name_of(entry);
        if (!replaced) env_store.push_back(std::move(entry));
    }
    for (const auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must close here, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        // posix_spawn returns the error number itself; status stays -1.
        result.err = "cannot start " + program + ": " + std::strerror(rc);
        return result;
    }

    // Drain both pipes together so a chatty child never blocks on a full pipe.
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            // A hang-up or error with no data still leads to a read, which returns 0 or less and
            // closes that end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // A child ended by a signal reports 128 plus its number, e.g. 137 for SIGKILL.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peak_rss_kb = usage.ru_maxrss;
    return result;
}

CommandResult run_with_address_limit(const std::vector<std::string>& argv, int64_t limit_kb) {
    if (argv.empty()) return {};
    // The resolved program becomes $0 and the remaining arguments become $@; the && skips the
    // program when the shell refuses the limit.
    std::vector<std::string> limited{"/bin/sh", "-c", "ulimit -v " + std::to_string(limit_kb) + " && exec \"$0\" \"$@\"",
                                     resolve(argv[0])};
    limited.insert(limited.end(), argv.begin() + 1, argv.end());
    return run(limited);
}

std::string address_limit_unavailable() {
#ifdef PANOVIEW_SANITIZED
    return "the sanitizer build reserves more address space than a limit leaves, and its allocator aborts";
#else
    return "";
#endif
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace testing_support
