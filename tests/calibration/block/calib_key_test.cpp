// The calibration key setting: set key, environment, key file; refusal of
// malformed keys; the warnings, which never show the key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "calibration/block/calib_key.h"
#include "tests/support/test_support.h"

namespace {

// Each key is sixteen printable ASCII characters, the only form accepted, and each is distinct, so
// the value read back tells which source won.
constexpr char kSetKey[] = "SET-KEY-ABCDEFGH";
constexpr char kEnvKey[] = "ENV-KEY-IJKLMNOP";
constexpr char kFileKey[] = "FILE-KEY-QRSTUVW";

// Returns an empty string when calib_get_key finds no key, else the sixteen key bytes.
std::string get_key() {
    uint8_t key[kCalibKeySize];
    if (!calib_get_key(key)) return {};
    return std::string(reinterpret_cast<const char*>(key), kCalibKeySize);
}

// Each test starts with no key anywhere: no set key, no environment variable,
// and a configuration folder of its own.
class CalibKey : public ::testing::Test {
protected:
    // Clears the set key and the environment variable and points XDG_CONFIG_HOME at the test's own
    // folder, so no key file outside the test can be found.
    void SetUp() override {
        calib_set_key(nullptr);
        unsetenv(kCalibKeyEnvironment);
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
    void TearDown() override {
        calib_set_key(nullptr);
        unsetenv(kCalibKeyEnvironment);
    }
    // Writes the key to calibration.key under the panoview folder in that configuration folder;
    // the default mode 0600 keeps the file private, so no warning is printed.
    void write_key_file(const std::string& text, mode_t mode = 0600) {
        std::filesystem::create_directories(dir.path() / "panoview");
        const std::string path = (dir.path() / "panoview" / "calibration.key").string();
        testing_support::write_file(path, text);
        // chmod after writing gives the file exactly the requested mode, whatever the umask.
        chmod(path.c_str(), mode);
    }
    testing_support::TempDir dir;
};

// Runs first: the "not configured" line is written once per process.
TEST_F(CalibKey, WithoutAKeyOneLineSaysSo) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_key(), "");
    // Asking twice checks that the message is not repeated.
    EXPECT_EQ(get_key(), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("calibration key is not configured"), std::string::npos) << err;
    // The first newline is the last character only when exactly one line was written.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;   // one line only
}

// Each step adds a higher source: the file alone wins, the environment overrides it, the set key
// overrides both, and clearing the set key falls back to the environment.
TEST_F(CalibKey, FirstFoundWinsSetThenEnvironmentThenFile) {
    write_key_file(std::string(kFileKey) + "\n");
    EXPECT_EQ(get_key(), kFileKey);
    setenv(kCalibKeyEnvironment, kEnvKey, 1);
    EXPECT_EQ(get_key(), kEnvKey);
    ASSERT_EQ(calib_set_key(kSetKey), 0);
    EXPECT_EQ(get_key(), kSetKey);
    calib_set_key(nullptr);
    EXPECT_EQ(get_key(), kEnvKey);
}

TEST_F(CalibKey, RefusesAnythingButSixteenPrintableAsciiCharacters) {
    ASSERT_EQ(calib_set_key(kSetKey), 0);
    // Fifteen characters, seventeen, empty, a tab and non-ASCII bytes are each refused with -1.
    for (const char* bad : {"SHORT-KEY-01234", "LONG-KEY-01234567", "", "TAB\tKEY-01234567",
                            "NON-ASCII-\xc3\xa9-0123"}) {
        EXPECT_EQ(calib_set_key(bad), -1) << bad;
    }
    EXPECT_EQ(get_key(), kSetKey);   // the setting is left as it was
}

TEST_F(CalibKey, KeyFileTakesOneTrailingNewlineAndNothingElse) {
    struct Case {
        std::string text;
        std::string want;
    };
    // An empty want means no key: one "\n" or "\r\n" is stripped, but a second newline, an extra
    // character, fifteen characters or trailing spaces make the file unusable.
    const Case cases[] = {
        {kFileKey, kFileKey},
        {std::string(kFileKey) + "\n", kFileKey},
        {std::string(kFileKey) + "\r\n", kFileKey},
        {std::string(kFileKey) + "\n\n", ""},
        {std::string(kFileKey) + "X", ""},
        {std::string(kFileKey).substr(1) + "\n", ""},
        {std::string(kFileKey) + std::string(100, ' '), ""},
    };
    for (const Case& c : cases) {
        write_key_file(c.text);
        EXPECT_EQ(get_key(), c.want) << c.text;
    }
}

TEST_F(CalibKey, HomeConfigIsUsedWhenXdgIsNotSet) {
    // With XDG_CONFIG_HOME unset, the file is looked for under .config in HOME.
    unsetenv("XDG_CONFIG_HOME");
    const char* old_home = std::getenv("HOME");
    // HOME is saved so it can be restored for later tests.
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", dir.path().c_str(), 1);
    std::filesystem::create_directories(dir.path() / ".config" / "panoview");
    const std::string path = (dir.path() / ".config" / "panoview" / "calibration.key").string();
    testing_support::write_file(path, std::string(kFileKey) + "\n");
    chmod(path.c_str(), 0600);
    EXPECT_EQ(get_key(), kFileKey);
    setenv("HOME", saved.c_str(), 1);
}

TEST_F(CalibKey, WarnsOnceAboutAKeyFileOthersCanReadWithoutShowingTheKey) {
    // Mode 0644 lets other users read the file: the key is still used, but a warning is printed.
    write_key_file(std::string(kFileKey) + "\n", 0644);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_key(), kFileKey);
    EXPECT_EQ(get_key(), kFileKey);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can be read by other users"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    // The warning must not contain the key itself.
    EXPECT_EQ(err.find(kFileKey), std::string::npos);
}

TEST_F(CalibKey, InvalidEnvironmentValueIsIgnoredWithoutShowingIt) {
    write_key_file(kFileKey);
    // A 21-character value is refused, so the file key is used and the refused value is not
    // printed.
    setenv(kCalibKeyEnvironment, "SECRET-BUT-TOO-LONG-1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_key(), kFileKey);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
}

TEST_F(CalibKey, SettingAndReadingFromManyThreadsNeverTearsTheKey) {
    std::vector<std::thread> threads;
    std::atomic<int> torn{0};
    // Threads 0 and 2 keep setting one of two keys while threads 1 and 3 read. Any non-empty
    // result other than the two keys would mix bytes from both.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &torn] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    calib_set_key(i % 2 ? kSetKey : kEnvKey);
                } else {
                    const std::string k = get_key();
                    if (!k.empty() && k != kSetKey && k != kEnvKey) ++torn;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
