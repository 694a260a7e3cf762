/*
 * Tests parsing a string table from JSON and the per-locale lookup built on it. The language's
 * table is tried first, then English, then the key itself is returned. A table that fails to parse
 * is logged and skipped.
 */
#include "platform/services.h"
#include "platform/strings.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(StringTable, ParsesAnObjectOfTextsAndSkipsOtherValues) {
    // Only string values count: "n" (a number) and "nested" (an object) are dropped, leaving 2
    // entries, while an empty string is kept as a value.
    auto t = parse_string_table(R"({"open_str":"Open","n":3,"nested":{"a":"b"},"empty":""})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 2);
    EXPECT_EQ(t->value(QStringLiteral("open_str")), QStringLiteral("Open"));
    EXPECT_TRUE(t->contains(QStringLiteral("empty")));
}

TEST(StringTable, RefusesTextThatIsNotAnObject) {
    // Empty text, an array, an unfinished object and a bare string must each fail and leave an
    // error message.
    for (const char* bad : {"", "[\"a\"]", "{\"a\":", "\"text\""}) {
        QString error;
        EXPECT_FALSE(parse_string_table(bad, &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

class TableStringsTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder holding a full English table, a German one with a single key,
    // and a French one that stops mid-object and cannot be parsed.
    void SetUp() override {
        testing_support::write_file(dir_.file("en.json"),
                                    R"({"open_str":"Open","change_str":"Change","app_name":"panoview"})");
        testing_support::write_file(dir_.file("de.json"), R"({"open_str":"Öffnen"})");
        testing_support::write_file(dir_.file("fr.json"), R"({"open_str": "Ouvrir",)");   // broken
    }
    QString folder() const { return QString::fromStdString(dir_.path().string()); }
    testing_support::TempDir dir_;
};

TEST_F(TableStringsTest, TheLanguageTableComesFirstThenEnglishThenTheKeyItself) {
    struct Case {
        const char* locale;
        const char* key;
        QString want;
    };
    // German has open_str; change_str exists only in English and falls back to it; Japanese has no
    // file, so English serves; an unknown key comes back as itself; an empty key gives empty text.
    const Case cases[] = {
        {"de_DE", "open_str", QStringLiteral("Öffnen")},
        {"de_DE", "change_str", QStringLiteral("Change")},      // not translated: English
        {"en_US", "open_str", QStringLiteral("Open")},
        {"ja_JP", "app_name", QStringLiteral("panoview")},     // no table for the language
        {"de_DE", "no_such_key", QStringLiteral("no_such_key")},
        {"en_GB", "", QString()},
    };
    for (const auto& c : cases) {
        // A new lookup per case, so each locale picks its own table from the folder, e.g. de_DE
        // reads de.json.
        auto strings = make_table_strings(folder(), QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(strings->text(QString::fromLatin1(c.key)), c.want) << c.locale << " " << c.key;
    }
}

TEST_F(TableStringsTest, ABrokenTableIsLoggedAndEnglishServes) {
    RecordingLog log;
    // The recording log is installed only for this scope; exactly one line must appear, naming the
    // broken file.
    ScopedServices scope({.log = &log});
    auto strings = make_table_strings(folder(), QLocale(QStringLiteral("fr_FR")));
    EXPECT_EQ(strings->text(QStringLiteral("open_str")), QStringLiteral("Open"));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("fr.json")));
}

TEST(TableStrings, WithoutAnyTableEveryKeyShowsAsItself) {
    // With no folder and so no table at all, lookup still works and returns the key unchanged.
    auto strings = make_table_strings(QStringLiteral("/nonexistent"), QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(strings->text(QStringLiteral("confirm_str")), QStringLiteral("confirm_str"));
}
