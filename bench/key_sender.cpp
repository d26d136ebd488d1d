// quorvel_key_sender: presses keys through the X server's test extension, one per line of standard input (a key
// name such as "x"), and answers each with the wall-clock time of its press in milliseconds since the epoch.
// One long-lived connection, so a key's time is the press itself, not a program's start on a busy machine.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("quorvel_key_sender: no display\n", stderr);
        return 1;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fputs("quorvel_key_sender: no XTEST extension\n", stderr);
        return 1;
    }
    std::string name;
    while (std::getline(std::cin, name)) {
        KeySym symbol = XStringToKeysym(name.c_str());
        KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (code == 0) {
            std::printf("error unknown key %s\n", name.c_str());
            std::fflush(stdout);
            continue;
        }
        auto pressed = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        std::printf("%.1f\n", pressed);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
