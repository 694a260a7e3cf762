#include "app/shell/application.h"

#include "app/media/media_item.h"
#include "app/player/player_reaper.h"
#include "app/shell/app_delegate.h"
#include "app/shell/document.h"
#include "app/shell/pv_window_controller.h"
#include "app/viewer/view_controller.h"
#include "platform/audio_sink.h"
#include "platform/frame_stats.h"
#include "platform/memory.h"

#include <QApplication>
#include <QImageReader>

#include <clocale>

namespace {

AppDelegate* g_delegate = nullptr;

}  // namespace

AppDelegate* app_delegate() { return g_delegate; }

void end_released_players() {
    wait_for_reaped_players();
    platform::finish_posted_audio_closes();
}

void open_command_line_files(ViewController* viewer, const QStringList& files) {
    if (!viewer || files.isEmpty()) return;
    viewer->dragInMediaFile(media_items_from_files(files));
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
    platform::frame_stats::start_writer_from_environment();
    AppDelegate delegate;
    g_delegate = &delegate;

    int result;
    {
        Document document;
        // The last window's end is handled by the delegate, after its steps.
        delegate.endWithLastWindowOf(&document);
        document.makeWindowControllers();
        // The files on the command line, as the desktop hands over documents
        // to open: one drop of all of them. It comes before the window is
        // shown, so that reading the file and its calibration go on in the
        // background while the window and its OpenGL view are made.
        if (!document.windowControllers().empty())
            open_command_line_files(document.windowControllers().front()->mainContent(),
                                    QApplication::arguments().mid(1));
        document.showWindows();
        delegate.applicationDidFinishLaunching();
        result = app.exec();
        g_delegate = nullptr;
    }
    // The document has gone with its windows, and with them every player;
    // they end, and their sound outputs stop, before the application object
    // goes.
    end_released_players();
    return result;
}
