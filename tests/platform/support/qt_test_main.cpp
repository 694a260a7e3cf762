// The main function of the Qt-based tests: a QApplication on the offscreen
// platform unless the test's registration chose another (a window test runs
// under Xvfb with xcb), and settings and standard folders in test mode, inside
// a private home, so that nothing of the user's is read or written.
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// LeakSanitizer checks at exit, after the application object has closed the
// display and the graphics driver has been unloaded: memory the driver keeps
// from its own globals would then be reported as lost, and from a module
// without a name. Every library loaded now stays mapped to the end instead.
void keep_libraries_loaded() {
#ifdef PANOVIEW_SANITIZED
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && *info->dlpi_name) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string home = (std::filesystem::temp_directory_path() / "panoview-qttest-XXXXXX").string();
    if (!mkdtemp(home.data())) return 2;
    chmod(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QStandardPaths::setTestModeEnabled(true);

    int result;
    {
        QApplication app(argc, argv);
        // Qt has set the user's locale; numbers are read and printed by the
        // C library under the C rules, as in the application.
        std::setlocale(LC_NUMERIC, "C");
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        keep_libraries_loaded();
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
