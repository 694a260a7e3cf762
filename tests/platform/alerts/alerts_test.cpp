/*
 * Checks two alert presenters: the Qt dialog one, which a zero-delay timer inspects and dismisses
 * through the active modal message box, and a recording one that keeps every alert and calls a
 * hook as each is presented.
 */
#include "platform/alerts.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace platform;

TEST(DialogAlerts, ShowsBothTextsAndOneButtonAndReturnsWhenItIsPressed) {
    QString shown_text, shown_informative;
    QStringList buttons;
    bool seen = false;
    // The timer fires from the event loop while the box is modal; if no message box is active,
    // seen stays false and the test fails.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen = true;
        shown_text = box->text();
        shown_informative = box->informativeText();
        for (QAbstractButton* b : box->buttons()) buttons.append(b->text());
        box->buttons().front()->click();   // as the person dismisses it
    });
    dialog_alerts().present({QStringLiteral("Recording saved"), QStringLiteral("/home/u/ScreenRecord_1.mp4"),
                             QStringLiteral("OK")});
    ASSERT_TRUE(seen);
    EXPECT_EQ(shown_text, QStringLiteral("Recording saved"));
    EXPECT_EQ(shown_informative, QStringLiteral("/home/u/ScreenRecord_1.mp4"));
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
}

TEST(RecordingAlerts, KeepsEveryAlertAndLetsATestActWhileItIsUp) {
    RecordingAlerts alerts;
    int seen_in_hook = 0;
    // The hook counts only alerts whose message matches, so a count of 1 shows it ran once per
    // matching present.
    alerts.setOnPresent([&](const Alert& a) { seen_in_hook += a.message == QStringLiteral("Convert failed!"); });
    alerts.present({QStringLiteral("Convert failed!"), QString(), QStringLiteral("OK")});
    alerts.present({QStringLiteral("Failed"), QStringLiteral("The clips could not be merged."), QStringLiteral("OK")});
    ASSERT_EQ(alerts.count(), 2);
    EXPECT_EQ(alerts.alerts()[1].informative, QStringLiteral("The clips could not be merged."));
    EXPECT_EQ(seen_in_hook, 1);
}
