// Closes a top-level window on an X display the way a window manager does
// when the user clicks its close button. Usage: vantor-xclose DISPLAY TITLE
#include "realServers.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: vantor-xclose DISPLAY TITLE\n", stderr);
        return 2;
    }
    VirtualDisplay display;
    return display.closeWindowOn(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]))
        ? 0
        : 1;
}
