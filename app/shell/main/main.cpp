// panoview [FILE...]: the desktop application.
#include "app/shell/application.h"

int main(int argc, char** argv) { return panoview_main(argc, argv); }
