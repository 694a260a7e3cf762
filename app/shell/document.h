// Document: the application's one document. It holds no content: nothing is
// read or written, it is never edited and never autosaved. It makes the
// main window's controller from the storyboard and shows its window.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class PVWindowController;

class Document : public QObject {
    Q_OBJECT

public:
    Document() = default;
    ~Document() override;

    bool isDocumentEdited() const { return false; }
    static bool autosavesInPlace() { return false; }
    QString displayName() const { return QStringLiteral("Untitled"); }

    // The controller "Document Window Controller" of storyboard "Main".
    void makeWindowControllers();
    void addWindowController(std::unique_ptr<PVWindowController> controller);
    void showWindows();
    const std::vector<std::unique_ptr<PVWindowController>>& windowControllers() const { return controllers_; }

signals:
    // Every window of the document has closed.
    void lastWindowClosed();

private:
    void windowClosed();

    std::vector<std::unique_ptr<PVWindowController>> controllers_;
};
