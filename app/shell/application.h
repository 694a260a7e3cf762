// The process entry of the desktop application: `panoview [FILE...]`.
// Makes the application object, one untitled document with its window, opens
// the FILEs as one drop on the window would, and runs the event loop until
// the last window closes.
#pragma once

class AppDelegate;

int panoview_main(int argc, char** argv);

// The running application's delegate (null outside panoview_main).
AppDelegate* app_delegate();
