// AppDelegate: what the application does at launch and at its end. Closing
// the last window ends the application, but only after every step that
// stops or waits for work the process must not cut off (the engine's
// conversions and merges register such steps).
#pragma once

#include <QObject>

#include <functional>
#include <vector>

class Document;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    // `quit` ends the event loop (QCoreApplication::quit when none is given).
    explicit AppDelegate(std::function<void()> quit = {});

    void applicationDidFinishLaunching() {}
    void applicationWillTerminate() {}

    // A step run before the application ends, in the order added: it stops
    // its work (or lets it finish) and returns when nothing of it runs.
    void addTerminationStep(std::function<void()> step);
    // Runs the steps, then ends the application. Called when the last
    // window has closed.
    void terminate();
    bool isTerminating() const { return terminating_; }

    // Makes the application end through terminate() when the document's
    // last window has closed (instead of Qt ending it at once).
    void endWithLastWindowOf(Document* document);

private:
    std::function<void()> quit_;
    std::vector<std::function<void()>> steps_;
    bool terminating_ = false;
};
