/*
 * Runs the registered termination steps once, in the order they were added, then the quit
 * function; endWithLastWindowOf sends the document's last closed window to terminate() in place of
 * Qt's own quit.
 */
#include "app/shell/app_delegate.h"

#include "app/shell/document.h"

#include <QGuiApplication>

AppDelegate::AppDelegate(std::function<void()> quit) : quit_(std::move(quit)) {
    if (!quit_) quit_ = [] { QCoreApplication::quit(); };
}

void AppDelegate::addTerminationStep(std::function<void()> step) {
    if (step) steps_.push_back(std::move(step));
}

void AppDelegate::terminate() {
    // Later calls return here, so the steps run only once.
    if (terminating_) return;
    terminating_ = true;
    for (const auto& step : steps_) step();
    applicationWillTerminate();
    quit_();
}

void AppDelegate::endWithLastWindowOf(Document* document) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(document, &Document::lastWindowClosed, this, [this] { terminate(); });
}
