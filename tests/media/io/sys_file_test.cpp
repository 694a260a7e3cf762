// The allocator shims' text comparison and the stdio file layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_io.h"
#include "tests/support/test_support.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

struct CompareCase {
    const char* a;
    const char* b;
    int want;
};

TEST(SysMem, StrCaseCompareFoldsAsciiOnly)
{
    const CompareCase cases[] = {
        {"moov", "MOOV", 0}, {"abc", "abd", -1}, {"ab", "a", 1},  {"a", "ab", -1},
        {"", "", 0},         {"Zz", "zZ", 0},    {"[", "a", 1},   // '[' (0x5B) sorts after 'A'
        {"\xe9", "a", -1},   // a byte above 0x7F counts as negative
    };
    for (const auto& c : cases) EXPECT_EQ(SysMem_StrCaseCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

std::string contents(const std::string& path)
{
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Each mode, on a file holding "old", after writing "new" (where the mode
// allows it) and reading back from the start (where it allows that).
struct ModeCase {
    int32_t mode;
    bool writes;
    std::string file_after;
    std::string read_back;
};

TEST(SysFile, OpenModesFollowTheStdioModes)
{
    const ModeCase cases[] = {
        {1, false, "old", "old"},    {2, true, "new", ""},       {3, true, "oldnew", ""},
        {4, true, "new", "new"},     {5, true, "new", "new"},    {6, true, "oldnew", "oldnew"},
        {7, false, "old", "old"},    {0, false, "old", "old"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = dir.file("f.bin");
        write_file(path, std::string("old"));
        SysFileHandle* f = SysFile_Open(path.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        int64_t wrote = SysFile_Write(f, "new", 3);
        EXPECT_EQ(wrote, c.writes ? 3 : 0) << c.mode;
        char buf[16] = {};
        ASSERT_EQ(SysFile_Seek(f, SYS_SEEK_START, 0), 0);
        int64_t got = SysFile_Read(f, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, size_t(std::max<int64_t>(got, 0))), c.read_back) << c.mode;
        EXPECT_EQ(SysFile_Close(f), 1);
        EXPECT_EQ(contents(path), c.file_after) << c.mode;
    }
}

TEST(SysFile, SizeSeekAndTell)
{
    TempDir dir;
    std::string path = dir.file("f.bin");
    write_file(path, std::vector<uint8_t>(1000, 7));
    SysFileHandle* f = SysFile_Open(path.c_str(), SYS_FILE_READ);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(SysFile_Seek(f, SYS_SEEK_START, 100), 0);
    EXPECT_EQ(SysFile_GetSize(f), 1000);
    EXPECT_EQ(SysFile_Tell(f), 100);  // the size query puts the position back
    EXPECT_EQ(SysFile_Seek(f, SYS_SEEK_END, -10), 0);
    EXPECT_EQ(SysFile_Tell(f), 990);
    EXPECT_EQ(SysFile_Seek(f, SYS_SEEK_CURRENT, 5), 0);
    EXPECT_EQ(SysFile_Tell(f), 995);
    EXPECT_EQ(SysFile_Seek(f, 3, 0), -1);
    EXPECT_EQ(SysFile_Seek(f, SYS_SEEK_START, -1), -1);
    EXPECT_EQ(SysFile_Flush(f), 1);
    EXPECT_EQ(SysFile_Close(f), 1);
    EXPECT_EQ(SysFile_Open(dir.file("missing").c_str(), SYS_FILE_READ), nullptr);
    EXPECT_EQ(SysFile_Close(nullptr), 0);
    EXPECT_EQ(SysFile_GetSize(nullptr), 0);
}

TEST(SysFile, CopyCopiesTheWholeFile)
{
    TempDir dir;
    std::vector<uint8_t> data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    write_file(dir.file("in"), data);
    EXPECT_EQ(SysFile_Copy(dir.file("out").c_str(), dir.file("in").c_str()), 1);
    EXPECT_EQ(read_file(dir.file("out")), data);
    EXPECT_EQ(SysFile_Copy(dir.file("out2").c_str(), dir.file("missing").c_str()), 0);
    EXPECT_EQ(SysFile_Copy((dir.file("no-folder") + "/out").c_str(), dir.file("in").c_str()), 0);
    // A source that cannot be read (a folder) is a failure, not an empty copy.
    EXPECT_EQ(SysFile_Copy(dir.file("out3").c_str(), dir.path().string().c_str()), 0);
}

}  // namespace
