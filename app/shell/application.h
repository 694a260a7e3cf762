// The process entry of the desktop application: `panoview [FILE...]`.
// Makes the application object, one untitled document with its window, opens
// the FILEs as one drop on the window would, and runs the event loop until
// the last window closes.
#pragma once

#include <QStringList>

class AppDelegate;
class ViewController;

int panoview_main(int argc, char** argv);

// Opens files named on the command line in the viewer, as one drop of all of
// them (the first usable one is shown); the file is read in the background
// and shown once the event loop runs.
void open_command_line_files(ViewController* viewer, const QStringList& files);

// The running application's delegate (null outside panoview_main).
AppDelegate* app_delegate();
