// PVWindowController: owns the main window and its content, the viewer. It
// is the window's delegate (passing window events on to the viewer and
// deciding resizes) and the viewer's name-change listener (the window title
// is the chosen file's name, or the application's name before any).
#pragma once

#include "app/shell/pv_window.h"
#include "app/viewer/on_media_name_changed.h"

#include <QObject>
#include <QPointer>
#include <QString>

class Document;
class ViewController;

class PVWindowController : public QObject, public PVWindowDelegate, public onMediaNameChanged {
    Q_OBJECT

public:
    // Loads the window: the window itself, then its content (the viewer,
    // which sets itself up), then windowDidLoad().
    PVWindowController();
    ~PVWindowController() override;

    PVWindow* window() const { return window_; }
    ViewController* mainContent() const { return mainContent_; }
    double whRatio() const { return whRatio_; }
    Document* document() const { return document_; }
    void setDocument(Document* document) { document_ = document; }

    void showWindow();
    QString windowTitleForDocumentDisplayName(const QString& displayName) const;
    void synchronizeWindowTitleWithDocumentName();

    void mediaNameChange(const QString& name) override;

    // Window delegate.
    QSizeF windowWillResize(const QSizeF& proposed) override;
    void windowWillClose() override;
    void windowWillMiniaturize() override;
    void windowDidDeminiaturize() override;
    void windowDidEnterFullScreen() override;
    void windowWillExitFullScreen() override;

signals:
    // The window has closed (after the viewer was told).
    void windowClosed();

private:
    void windowDidLoad();

    QPointer<PVWindow> window_;
    ViewController* mainContent_ = nullptr;
    double whRatio_ = 16.0 / 9.0;
    Document* document_ = nullptr;
};
