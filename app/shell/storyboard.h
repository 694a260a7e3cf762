// The storyboard "Main": the controllers the application makes by
// identifier ("Document Window Controller", "SyntheticController",
// "MergeViewController", "ResultController"). Layouts are built in code; the
// storyboard keeps the identifiers and what each one makes.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class Storyboard {
public:
    // Makes a controller; `parent` is the window it belongs to (may be null).
    using Factory = std::function<QObject*(QWidget* parent)>;

    // A new controller for `identifier`, or null when the storyboard has
    // none of that name. The caller owns it (or its parent does).
    static QObject* instantiateController(const QString& identifier, QWidget* parent = nullptr);
    // The same for controllers that are windows or panels: a widget, or null.
    static QWidget* instantiate(const QString& identifier, QWidget* parent = nullptr);
    // Puts a factory under an identifier (a null factory removes it) and
    // returns the one it replaces.
    static Factory setController(const QString& identifier, Factory factory);
};

// Presents a panel as a modal window over the application: it is shown at
// once, the caller goes on, and the panel is deleted when it closes.
void present_as_modal_window(QWidget* panel);
