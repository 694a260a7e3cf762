/*
 * Makes the document's window controllers from the storyboard, owns them, and turns their close
 * notices into one lastWindowClosed once none of their windows is visible; makeWindowControllers
 * comes before showWindows.
 */
#include "app/shell/document.h"

#include "app/shell/pv_window_controller.h"
#include "app/shell/storyboard.h"

Document::~Document() = default;

void Document::makeWindowControllers() {
    QObject* made = Storyboard::instantiateController(QStringLiteral("Document Window Controller"));
    auto* controller = qobject_cast<PVWindowController*>(made);
    // Anything else the identifier makes is deleted here, and the document is left with no
    // controller.
    if (!controller) {
        delete made;
        return;
    }
    addWindowController(std::unique_ptr<PVWindowController>(controller));
}

void Document::addWindowController(std::unique_ptr<PVWindowController> controller) {
    controller->setDocument(this);
    connect(controller.get(), &PVWindowController::windowClosed, this, &Document::windowClosed);
    controllers_.push_back(std::move(controller));
}

void Document::showWindows() {
    for (const auto& controller : controllers_) controller->showWindow();
}

// Each controller posts its close notice only after its window is hidden, so the closing window no
// longer counts as visible here.
void Document::windowClosed() {
    for (const auto& controller : controllers_)
        if (controller->window() && controller->window()->isVisible()) return;
    emit lastWindowClosed();
}
