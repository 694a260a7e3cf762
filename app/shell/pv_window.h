// PVWindow: the main window. It is moved by dragging its background and
// passes its events to a delegate (the window controller): closing,
// minimising and restoring, entering and leaving full screen, and resizing,
// whose result the delegate decides.
#pragma once

#include <QMainWindow>
#include <QSize>
#include <QSizeF>

class PVWindowDelegate {
public:
    virtual ~PVWindowDelegate() = default;
    virtual void windowWillClose() {}
    virtual void windowWillMiniaturize() {}
    virtual void windowDidDeminiaturize() {}
    virtual void windowDidEnterFullScreen() {}
    // At the start of leaving full screen.
    virtual void windowWillExitFullScreen() {}
    // The size the window takes when `proposed` is asked for.
    virtual QSizeF windowWillResize(const QSizeF& proposed) { return proposed; }
};

class PVWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit PVWindow(QWidget* parent = nullptr);

    PVWindowDelegate* delegate() const { return delegate_; }
    void setDelegate(PVWindowDelegate* delegate) { delegate_ = delegate; }
    void setMovableByWindowBackground(bool movable) { movable_ = movable; }
    bool isMovableByWindowBackground() const { return movable_; }

    // The size the window last took (what the resize rule calls current).
    QSize acceptedSize() const { return accepted_; }
    // Holds the present size (nothing can resize the window) or frees it.
    void setSizeLocked(bool locked);
    void toggleFullScreen();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    PVWindowDelegate* delegate_ = nullptr;
    bool movable_ = false;
    bool applyingRule_ = false;
    bool exitAnnounced_ = false;
    QSize accepted_;
};
