#include "app/shell/application.h"

#include "app/media/media_item.h"
#include "app/player/player_reaper.h"
#include "app/shell/app_delegate.h"
#include "app/shell/document.h"
#include "app/shell/pv_window_controller.h"
#include "app/viewer/view_controller.h"
#include "platform/memory.h"

#include <QApplication>
#include <QImageReader>
#include <QTimer>

#include <clocale>

namespace {

AppDelegate* g_delegate = nullptr;

}  // namespace

AppDelegate* app_delegate() { return g_delegate; }

void open_command_line_files(ViewController* viewer, const QStringList& files) {
    if (!viewer || files.isEmpty()) return;
    QTimer::singleShot(0, viewer, [viewer, files] { viewer->dragInMediaFile(media_items_from_files(files)); });
}

int panoview_main(int argc, char** argv) {
    platform::configure_heap();
    QApplication::setOrganizationName(QStringLiteral("panoview"));
    QApplication::setApplicationName(QStringLiteral("panoview"));
    QApplication app(argc, argv);
    // Qt sets the user's locale; the engine and the calibration code read and
    // print numbers with the C library, which must use the C rules.
    std::setlocale(LC_NUMERIC, "C");
    // Large panoramas exceed Qt's default image allocation limit.
    QImageReader::setAllocationLimit(1024);
    AppDelegate delegate;
    g_delegate = &delegate;

    Document document;
    // The last window's end is handled by the delegate, after its steps.
    delegate.endWithLastWindowOf(&document);
    document.makeWindowControllers();
    document.showWindows();
    delegate.applicationDidFinishLaunching();

    // The files on the command line, as the desktop hands over documents to
    // open: one drop of all of them.
    if (!document.windowControllers().empty())
        open_command_line_files(document.windowControllers().front()->mainContent(), QApplication::arguments().mid(1));
    const int result = app.exec();
    g_delegate = nullptr;
    // Players released at the end are ended before the application object goes.
    wait_for_reaped_players();
    return result;
}
