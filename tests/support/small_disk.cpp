#include "tests/support/small_disk.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>

namespace testing_support {

SmallDisk::SmallDisk(uint64_t bytes) : bytes_(bytes)
{
    path_ = base_.file("disk");
    ::mkdir(path_.c_str(), 0700);
    // PANOVIEW_SMALL_DISK=limit takes the file-size limit even where a
    // tmpfs could be mounted, so that both ways can be tried on one machine.
    const char* forced = std::getenv("PANOVIEW_SMALL_DISK");
    if (forced && std::string(forced) == "limit") return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk()
{
    // Detached at once even if a file is still open there; the folder is
    // then empty and goes with base_.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

std::string SmallDisk::describe() const
{
    return (mounted_ ? "tmpfs of " : "file-size limit of ") + std::to_string(bytes_) + " bytes";
}

std::vector<std::string> SmallDisk::wrap(const std::vector<std::string>& argv) const
{
    if (mounted_) return argv;
    // ulimit -f counts 512-byte blocks; an ignored signal stays ignored
    // across exec.
    std::vector<std::string> wrapped = {"sh", "-c", "trap '' XFSZ; ulimit -f \"$0\" && exec \"$@\"",
                                        std::to_string((bytes_ + 511) / 512)};
    // A bare program name is found on PATH, where the build's bin folder comes first.
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes, bool active) : active_(active)
{
    if (!active_) return;
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit()
{
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
}

}  // namespace testing_support
