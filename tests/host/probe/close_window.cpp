// Closes a top-level window the way a window manager does: waits until a viewable window with the given
// title exists, waits a little more, and sends it WM_DELETE_WINDOW.
// usage: close_window <title> <seconds to find it> <seconds to wait before closing>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Searches the tree depth first and returns the first match, or 0. The whole tree is walked
// because a window manager may put a program's window inside a frame of its own, below the root's
// direct children. A window with the right title that is not yet viewable does not match, so the
// caller can simply try again.
Window findWindow(Display* display, Window window, const char* title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool same = std::strcmp(name, title) == 0;
        XFree(name);
        XWindowAttributes attributes;
        if (same && XGetWindowAttributes(display, window, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            return window;
        }
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    // The loop ends at the first hit but does not return from inside, so the child list from
    // XQueryTree is still freed.
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        found = findWindow(display, children[i], title);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

// Exits with 2 when there is no display, 3 when no window turned up in time, and 0 once the
// message is sent; 0 does not say that the program has ended.
int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "Tobrin";
    const double findSeconds = argc > 2 ? std::atof(argv[2]) : 30;
    const double settleSeconds = argc > 3 ? std::atof(argv[3]) : 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "close_window: no display\n");
        return 2;
    }
    Window window = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(findSeconds);
    while (window == 0 && std::chrono::steady_clock::now() < deadline) {
        window = findWindow(display, DefaultRootWindow(display), title);
        if (window == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (window == 0) {
        std::fprintf(stderr, "close_window: no window titled %s\n", title);
        XCloseDisplay(display);
        return 3;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the data as longs: the protocol atom first, then a
    // timestamp. This is a request that the program handles in its own event loop, so its normal
    // closing code runs.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
