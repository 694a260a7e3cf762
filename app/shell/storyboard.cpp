/*
 * Keeps a table from identifier to factory, filled with the built-in controllers on first use and
 * changeable at run time through setController; a mutex guards each lookup and change.
 * instantiateController copies the factory out under the lock and calls it outside, so a factory
 * may itself use the storyboard without locking the mutex twice.
 */
#include "app/shell/storyboard.h"

#include "app/merge/merge_view_controller.h"
#include "app/panels/result_view_controller.h"
#include "app/panels/synthetic_view_controller.h"
#include "app/shell/pv_window_controller.h"

#include <QHash>

#include <mutex>

namespace {

std::mutex& table_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A function-local static, built once on the first call; callers must hold table_mutex while they
// read or change it.
QHash<QString, Storyboard::Factory>& table() {
    static QHash<QString, Storyboard::Factory> factories = {
        {QStringLiteral("Document Window Controller"),
         [](QWidget*) -> QObject* { return new PVWindowController(); }},
        {QStringLiteral("MergeViewController"),
         [](QWidget* parent) -> QObject* { return new MergeViewController(parent); }},
        {QStringLiteral("SyntheticController"),
         [](QWidget* parent) -> QObject* {
             auto* panel = new SyntheticViewController;
             // The Dialog and Sheet flags make these panels separate windows over `parent` rather
             // than child widgets inside it.
             panel->setParent(parent, Qt::Dialog);
             return panel;
         }},
        {QStringLiteral("ResultController"),
         [](QWidget* parent) -> QObject* {
             auto* sheet = new ResultViewController;
             sheet->setParent(parent, Qt::Sheet);
             return sheet;
         }},
    };
    return factories;
}

}  // namespace

QObject* Storyboard::instantiateController(const QString& identifier, QWidget* parent) {
    Factory factory;
    {
        std::lock_guard lock(table_mutex());
        factory = table().value(identifier);
    }
    return factory ? factory(parent) : nullptr;
}

QWidget* Storyboard::instantiate(const QString& identifier, QWidget* parent) {
    QObject* made = instantiateController(identifier, parent);
    // A controller that is not a widget is deleted, so null here means either no factory or a
    // non-widget controller.
    if (auto* widget = qobject_cast<QWidget*>(made)) return widget;
    delete made;
    return nullptr;
}

Storyboard::Factory Storyboard::setController(const QString& identifier, Factory factory) {
    std::lock_guard lock(table_mutex());
    Factory previous = table().value(identifier);
    if (factory)
        table().insert(identifier, std::move(factory));
    else
        table().remove(identifier);
    return previous;
}

void present_as_modal_window(QWidget* panel) {
    if (!panel) return;
    panel->setWindowFlag(Qt::Dialog);
    panel->setWindowModality(Qt::ApplicationModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->show();
    panel->raise();
    panel->activateWindow();
}
