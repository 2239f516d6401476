// Another program's window for the screen-capture tests: one top-level
// window of one colour, with a title, at a place the window manager is asked
// to keep. Prints "ready <window id>" once the window is on screen and then
// waits until it is closed or killed.
//   colour_window <title> <RRGGBB> <width>x<height>+<x>+<y>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: colour_window <title> <RRGGBB> <w>x<h>+<x>+<y>\n");
    return 2;
  }
  const std::string title = argv[1];
  const unsigned long colour = std::strtoul(argv[2], nullptr, 16);
  int x = 0, y = 0;
  unsigned int w = 0, h = 0;
  if (std::sscanf(argv[3], "%ux%u+%d+%d", &w, &h, &x, &y) != 4) return 2;

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, colour);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = int(w), hints.height = int(h);
  XSetWMNormalHints(dpy, win, &hints);
  XStoreName(dpy, win, title.c_str());
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom close = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, win, &close, 1);
  XSelectInput(dpy, win, ExposureMask | StructureNotifyMask);
  XMapWindow(dpy, win);
  bool ready = false;
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == MapNotify && !ready) {
      // The window manager may stack a window it did not focus under
      // another one, where no part of it is exposed: bring it to the top.
      XRaiseWindow(dpy, win);
      XFlush(dpy);
    } else if (e.type == Expose && !ready) {
      ready = true;
      std::printf("ready %lu\n", win);
      std::fflush(stdout);
    } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == close) {
      XDestroyWindow(dpy, win);
      XSync(dpy, False);
      break;
    } else if (e.type == DestroyNotify) {
      break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
