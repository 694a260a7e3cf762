/*
 * Checks the English string table in the Qt resources against kKeys, the keys the application's
 * text uses. Each key must have non-blank text, and the table may hold no other key. A second test
 * checks that a locale with no table of its own gets the English texts, and that an unknown key
 * comes back as itself.
 */
#include "platform/strings.h"

#include <QFile>

#include <gtest/gtest.h>

// Every localisation key the window, the viewer, the alerts and the panels use.
const char* const kKeys[] = {
    // window title and alerts
    "app_name", "confirm_str",
    // viewer: trim bar, open panel, alerts, screenshots and recordings
    "cancel_str", "preview_str", "choose_file_tip", "no_file_tip", "file_unsupport",
    "screenshot_saved_tip", "screenshot_failed_tip", "fialed_title_str", "record_file_saved_tip",
    "record_failed_tip", "file_unreadable",
    // menus of the main window
    "menu_file", "menu_open", "menu_merge", "menu_close", "menu_quit", "menu_view", "menu_full_screen",
    // conversion panel
    "convert_panel_title", "angle_selection_tip", "output_quality", "output_path", "output_name",
    "prgress_str", "timeleft_str", "change_str", "open_str", "high_str", "medium_str", "low_str",
    "choose_fullview_tip", "choose_output_path", "engine_busy_tip",
    // merge panel
    "merge_panel_title", "add_str", "delete_str", "column_index", "column_filepath",
    "invalide_files_for_merge", "merge_failed", "merge_file_saved_tip",
    "merge_path_unsupported",
    // share sheet
    "share_to",
};

TEST(EnglishStrings, TheTableInTheResourcesHasATextForEveryKey) {
    QFile file(QStringLiteral(":/strings/en.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the string tables are not in the resources";
    QString error;
    auto table = platform::parse_string_table(file.readAll(), &error);
    ASSERT_TRUE(table) << error.toStdString();
    for (const char* key : kKeys) {
        const QString k = QString::fromLatin1(key);
        // ASSERT ends the test at the first missing key, naming it.
        ASSERT_TRUE(table->contains(k)) << key;
        EXPECT_FALSE(table->value(k).trimmed().isEmpty()) << key;
    }
    // Every key was found above, so equal counts mean the table has no extra key; this holds only
    // while kKeys lists each key once.
    EXPECT_EQ(size_t(table->size()), std::size(kKeys)) << "a key in the table that nothing uses";
}

TEST(EnglishStrings, AreWhatAnyLanguageWithoutATableShows) {
    // sw_KE is used here as a locale with no table under :/strings.
    auto strings = platform::make_table_strings(QStringLiteral(":/strings"), QLocale(QStringLiteral("sw_KE")));
    EXPECT_EQ(strings->text(QStringLiteral("confirm_str")), QStringLiteral("OK"));
    EXPECT_EQ(strings->text(QStringLiteral("app_name")), QStringLiteral("panoview"));
    // An unknown key yields the key itself rather than an empty text.
    EXPECT_EQ(strings->text(QStringLiteral("no_such_key")), QStringLiteral("no_such_key"));
}
