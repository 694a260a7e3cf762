// The main window's menus: File (Open Ctrl+O, Merge, Close Ctrl+W, Quit
// Ctrl+Q) and View (Full Screen F11).
#pragma once

class PVWindow;
class ViewController;

void install_main_menu(PVWindow* window, ViewController* viewer);
