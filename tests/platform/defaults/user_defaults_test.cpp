/*
 * Runs the same checks on the settings-file store and the in-memory store, chosen by the bool
 * parameter. It then shows that a file store's values survive into a second store on the same
 * path.
 */
#include "platform/user_defaults.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace platform;

// Both stores answer the same questions the same way.
class DefaultsStores : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<UserDefaults> make() {
        // A true parameter gives the file store in this fixture's temporary directory, so tests do
        // not share a file.
        if (GetParam()) return make_settings_defaults(QString::fromStdString(dir_.file("settings.ini")));
        return std::make_unique<MemoryDefaults>();
    }
    testing_support::TempDir dir_;
};

TEST_P(DefaultsStores, AnAbsentVolumeReadsAsZeroAndAnAbsentFolderAsNoText) {
    auto d = make();
    // Absent keys read as 0 for floats and as a null string for text.
    EXPECT_EQ(d->floatForKey(kVolumeKey), 0.0f);
    EXPECT_TRUE(d->stringForKey(kOutputKey).isNull());
}

TEST_P(DefaultsStores, StoredValuesReadBackAsTheirKind) {
    auto d = make();
    d->setValue(kVolumeKey, 0.35f);
    d->setValue(kOutputKey, QStringLiteral("/home/someone/Videos"));
    d->setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_FLOAT_EQ(d->floatForKey(kVolumeKey), 0.35f);
    EXPECT_EQ(d->stringForKey(kOutputKey), QStringLiteral("/home/someone/Videos"));
    EXPECT_EQ(d->floatForKey(kOutputKey), 0.0f);          // text that is not a number
    // A stored list does not read as text.
    EXPECT_TRUE(d->stringForKey(QStringLiteral("list")).isNull());
    d->remove(kOutputKey);
    EXPECT_TRUE(d->stringForKey(kOutputKey).isNull());
}

INSTANTIATE_TEST_SUITE_P(Stores, DefaultsStores, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Settings" : "Memory"; });

TEST(SettingsDefaults, ValuesOutliveTheObjectThatWroteThem) {
    testing_support::TempDir dir;
    const QString ini = QString::fromStdString(dir.file("settings.ini"));
    // The temporary store is destroyed at the end of this statement, so the read below sees only
    // what reached the file.
    make_settings_defaults(ini)->setValue(kOutputKey, QStringLiteral("/srv/out"));
    EXPECT_TRUE(QFile::exists(ini));
    EXPECT_EQ(make_settings_defaults(ini)->stringForKey(kOutputKey), QStringLiteral("/srv/out"));
}
