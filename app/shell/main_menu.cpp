/*
 * Builds the main window's menu bar in code. Each entry's text is looked up by key, its object
 * name is set, and its action calls into the viewer or the window it was installed with. Open and
 * Merge go to the viewer, while Close, Quit and Full Screen act on the window. Call it once per
 * window, after the viewer exists.
 */
#include "app/shell/main_menu.h"

#include "app/shell/pv_window.h"
#include "app/viewer/view_controller.h"
#include "platform/strings.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>

namespace {

// `name` becomes the action's object name and `key` the localization key of its text; an empty
// shortcut leaves the action with none.
QAction* add_action(QMenu* menu, const char* name, const char* key, const QKeySequence& shortcut = {}) {
    QAction* action = menu->addAction(platform::localized(QString::fromLatin1(key)));
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    return action;
}

}  // namespace

void install_main_menu(PVWindow* window, ViewController* viewer) {
    QMenuBar* bar = window->menuBar();
    // Dark like the window's bars.
    bar->setStyleSheet(QStringLiteral("QMenuBar { background: #202227; color: #e0e2e6; }"
                                      " QMenuBar::item:selected { background: #3a404a; }"));
    QMenu* file = bar->addMenu(platform::localized(QStringLiteral("menu_file")));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction* open = add_action(file, "openAction", "menu_open", QKeySequence::Open);
    // The lambdas hold raw pointers, and the receiver given to connect (viewer or window) ends the
    // connection when it is destroyed, so no action calls into a deleted object.
    QObject::connect(open, &QAction::triggered, viewer, [viewer] { viewer->onOpenDirAction(); });
    QAction* merge = add_action(file, "mergeAction", "menu_merge");
    QObject::connect(merge, &QAction::triggered, viewer, [viewer] { viewer->toMergeAction(); });
    file->addSeparator();
    QAction* close = add_action(file, "closeAction", "menu_close", QKeySequence(Qt::CTRL | Qt::Key_W));
    QObject::connect(close, &QAction::triggered, window, [window] { window->close(); });
    QAction* quit = add_action(file, "quitAction", "menu_quit", QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Quitting closes the windows; the last one to close ends the application.
    QObject::connect(quit, &QAction::triggered, window, [] { QApplication::closeAllWindows(); });

    QMenu* view = bar->addMenu(platform::localized(QStringLiteral("menu_view")));
    view->setObjectName(QStringLiteral("viewMenu"));
    QAction* full = add_action(view, "fullScreenAction", "menu_full_screen", QKeySequence(Qt::Key_F11));
    QObject::connect(full, &QAction::triggered, window, [window] { window->toggleFullScreen(); });
}
