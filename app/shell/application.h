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

// Main thread, once the event loop has returned and the windows are gone:
// waits for the players released on the way out, which end on a thread of
// their own, then stops the sound outputs whose close they posted to the
// main thread (the loop that would have run those closes has ended).
void end_released_players();
