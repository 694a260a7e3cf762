// PlayListController: the play-list panel; it logs when it disappears.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class PlayListController : public QWidget {
    Q_OBJECT

public:
    explicit PlayListController(QWidget* parent = nullptr) : QWidget(parent) {}
    QObject* superController() const { return superController_; }
    // The controller is not owned and is not a parent.
    void setSuperController(QObject* controller) { superController_ = controller; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // QPointer becomes null when the object is destroyed, so superController() can return nullptr.
    QPointer<QObject> superController_;
};
