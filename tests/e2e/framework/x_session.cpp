/*
 * Drives and inspects the windows of an X display from outside the program that owns them, over a
 * connection of its own. A window is looked up by title, and the id found is then passed to the
 * calls for focus, state, geometry and capture. Activating and closing are requests to the window
 * manager, while keys are faked at the server and go to whatever has the focus, so a window must
 * be activated before typing. Waits are done by polling, and a window that vanishes meanwhile
 * counts as a plain negative answer.
 */
#include "tests/e2e/framework/x_session.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace vantora::e2e {

// Maps a tiny probe window and waits until it is moved into a frame, which shows that a manager is
// at work. Each probe gets at most a second before a fresh one replaces it, so one mapped too
// early does not decide the result. False means no display or no frame in time; a manager that
// does not put frames around windows also ends in false.
bool wait_for_window_manager(const std::string& display_name, std::chrono::milliseconds timeout) {
  Display* dpy = XOpenDisplay(display_name.c_str());
  if (!dpy) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool framed = false;
  while (!framed && std::chrono::steady_clock::now() < deadline) {
    Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XStoreName(dpy, probe, "window manager probe");
    // Selected before mapping, or the reparent event could pass unseen.
    XSelectInput(dpy, probe, StructureNotifyMask);
    XMapWindow(dpy, probe);
    XFlush(dpy);
    const auto give_up = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    while (!framed && std::chrono::steady_clock::now() < give_up) {
      // XNextEvent blocks on an empty queue, so it is called only when an event is waiting;
      // otherwise the deadline could be missed.
      while (!framed && XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        // A move back to the root is a reparent too, but means the frame was taken away.
        if (e.type == ReparentNotify && e.xreparent.window == probe && e.xreparent.parent != DefaultRootWindow(dpy))
          framed = true;
      }
      if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
  return framed;
}

namespace {

// A window can vanish between listing and asking about it; such errors are
// answers here, not reasons to end the test process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
// With 120 ms it is tried at about 0, 50, 100 and 150 ms, so a wait can overrun a little.
template <class Done>
bool poll_until(std::chrono::milliseconds timeout, Done done) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Owns the display connection and closes it with the session. A session that has been moved from
// has no Impl and must not be used.
struct XSession::Impl {
  Display* dpy = nullptr;
  ~Impl() {
    if (dpy) XCloseDisplay(dpy);
  }

  // Prefers the UTF-8 title and falls back to the older WM_NAME; empty when neither is set. The
  // length 1024 counts 32-bit units, so up to 4096 bytes are read.
  std::string title_of(Window w) {
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
      if (type == utf8 && format == 8) out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    if (out.empty()) {
      char* name = nullptr;
      if (XFetchName(dpy, w, &name) && name) {
        out = name;
        XFree(name);
      }
    }
    return out;
  }

  // Walks the tree depth first, a parent before its children, and returns the first window that is
  // viewable and whose title matches exactly. A window that vanished on the way yields nothing,
  // and the walk goes on with its siblings.
  std::optional<Window> search(Window w, const std::string& title) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && title_of(w) == title) return w;
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root_ret, &parent, &kids, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) found = search(kids[i], title);
    if (kids) XFree(kids);
    return found;
  }

  // The focus may sit on a child window inside the one asked about, so this climbs from the
  // focused window towards the root and looks for w on the way. None and PointerRoot are special
  // values, not windows, and end the climb.
  bool has_focus(Window w) {
    Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    Window root = DefaultRootWindow(dpy);
    while (focus != None && focus != PointerRoot && focus != root) {
      if (focus == w) return true;
      Window root_ret, parent;
      Window* kids = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(dpy, focus, &root_ret, &parent, &kids, &n)) return false;
      if (kids) XFree(kids);
      focus = parent;
    }
    return false;
  }

  // Only queues the event; the callers end with XSync to send it.
  void press(KeyCode code, bool down) { XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime); }
};

XSession::XSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it.
XSession::XSession(XSession&&) noexcept = default;
XSession& XSession::operator=(XSession&&) noexcept = default;
XSession::~XSession() = default;

std::optional<XSession> XSession::open(const std::string& display_name) {
  // Xlib's error handler holds for the whole process, not just this connection. The default one
  // would exit on an error such as a window that is gone.
  XSetErrorHandler(ignore_x_error);
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(display_name.c_str());
  if (!impl->dpy) return std::nullopt;
  int ev, err, major, minor;
  // Keys cannot be faked without XTest. The early return closes the display through Impl.
  if (!XTestQueryExtension(impl->dpy, &ev, &err, &major, &minor)) return std::nullopt;
  return XSession(std::move(impl));
}

std::optional<unsigned long> XSession::find_window(const std::string& title, std::chrono::milliseconds timeout) {
  std::optional<Window> found;
  poll_until(timeout, [&] {
    found = impl_->search(DefaultRootWindow(impl_->dpy), title);
    return found.has_value();
  });
  return found;
}

namespace {
// A request to the window manager about `window`, as a pager sends it.
void ask_window_manager(Display* dpy, Window window, const char* type, long l0, long l1) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  // Sent to the root with these masks because the window manager listens there for such requests;
  // sent to the window itself, the message would go to its program.
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(dpy);
}
}  // namespace

// A manager may ignore the request, so true is returned only once the focus has been seen on the
// window or inside it.
bool XSession::activate(unsigned long window, std::chrono::milliseconds timeout) {
  // Source 2, a pager: the window manager obeys at once.
  ask_window_manager(impl_->dpy, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  return poll_until(timeout, [&] { return impl_->has_focus(window); });
}

bool XSession::has_focus(unsigned long window) { return impl_->has_focus(window); }

// The two values stand the other way round than in activate: this message takes the time first,
// then the source. It does not wait; wait_gone can tell when the window has left.
void XSession::close_window(unsigned long window) {
  // As the title bar's close button does (source 2, a pager).
  ask_window_manager(impl_->dpy, window, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

// Returns the names of the state atoms, at most 64. The list is empty both for a window with no
// state and for one that no longer exists.
std::vector<std::string> XSession::window_states(unsigned long window) {
  Display* dpy = impl_->dpy;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<std::string> out;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    // Xlib hands out 32-bit format items as an array of long, also where long has 64 bits, so they
    // can be read as Atom.
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (char* name = XGetAtomName(dpy, atoms[i])) {
        out.emplace_back(name);
        XFree(name);
      }
    }
    XFree(data);
  }
  return out;
}

std::optional<XSession::Rect> XSession::geometry(unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(impl_->dpy, window, &a)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // The position in the attributes is relative to the parent, often the manager's frame.
  // Translating the window's own corner gives root coordinates: at 5,30 in a borderless frame at
  // 100,50 it yields 105,80.
  if (!XTranslateCoordinates(impl_->dpy, window, DefaultRootWindow(impl_->dpy), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, a.width, a.height};
}

std::optional<unsigned long> XSession::transient_for(unsigned long window) {
  Window owner = None;
  if (!XGetTransientForHint(impl_->dpy, window, &owner) || owner == None) return std::nullopt;
  return owner;
}

// search sees only viewable windows, so one that is hidden or retitled counts as gone too.
bool XSession::wait_gone(const std::string& title, std::chrono::milliseconds timeout) {
  return poll_until(timeout, [&] { return !impl_->search(DefaultRootWindow(impl_->dpy), title); });
}

// Takes names joined by '+', as in "ctrl+shift+t": all but the last must be known modifiers, the
// last an X key symbol name such as Return. Everything is resolved before the first press, so a
// false return leaves no key held down. Shift is not added for a capital letter, and the plus key
// has to be written "plus".
bool XSession::key(const std::string& combo) {
  Display* dpy = impl_->dpy;
  std::vector<std::string> parts;
  std::stringstream in(combo);
  for (std::string p; std::getline(in, p, '+');) parts.push_back(p);
  if (parts.empty()) return false;
  static const std::unordered_map<std::string, const char*> modifiers{
      {"ctrl", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}};
  std::vector<KeyCode> held;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifiers.find(parts[i]);
    if (m == modifiers.end()) return false;
    held.push_back(XKeysymToKeycode(dpy, XStringToKeysym(m->second)));
  }
  KeySym sym = XStringToKeysym(parts.back().c_str());
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (code == 0) return false;
  for (KeyCode m : held) impl_->press(m, true);
  impl_->press(code, true);
  impl_->press(code, false);
  // Released in reverse, as a hand would do it, so the first modifier pressed is the last let go.
  for (auto m = held.rbegin(); m != held.rend(); ++m) impl_->press(*m, false);
  XSync(dpy, False);
  return true;
}

// Stops with false at the first character outside printable ASCII or without a key, newline
// included; the characters before it have already been pressed.
bool XSession::type(const std::string& text) {
  Display* dpy = impl_->dpy;
  KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
    // Printable ASCII characters are their own key symbols.
    KeySym sym = c;
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) return false;
    // Compares with what the key gives unshifted: for 'A' that is 'a', so shift is held, while 'a'
    // needs none.
    bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
    if (shifted) impl_->press(shift, true);
    impl_->press(code, true);
    impl_->press(code, false);
    if (shifted) impl_->press(shift, false);
  }
  XSync(dpy, False);
  return true;
}

std::optional<Picture> XSession::capture(unsigned long window) {
  Display* dpy = impl_->dpy;
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, window, &a) || a.map_state != IsViewable) return std::nullopt;
  XImage* img = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
  // XGetImage also fails when part of the window lies off the screen.
  if (!img) return std::nullopt;
  // Counts the zero bits below a mask: 0xff0000 gives 16 and 0xff gives 0. The test for a zero
  // mask keeps the loop from running forever.
  auto shift_of = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
  };
  const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
  Picture p;
  p.width = a.width;
  p.height = a.height;
  p.pixels.reserve(static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long v = XGetPixel(img, x, y);
      uint32_t r = static_cast<uint32_t>((v & img->red_mask) >> rs) & 0xff;
      uint32_t g = static_cast<uint32_t>((v & img->green_mask) >> gs) & 0xff;
      uint32_t b = static_cast<uint32_t>((v & img->blue_mask) >> bs) & 0xff;
      // Packed as 0xRRGGBB, row by row from the top; ink and write_png both rely on this layout.
      p.pixels.push_back((r << 16) | (g << 8) | b);
    }
  XDestroyImage(img);
  return p;
}

std::optional<Picture> XSession::capture_screen() { return capture(DefaultRootWindow(impl_->dpy)); }

// The share of pixels that stand out from the most frequent colour, taken as the background, by
// more than 48 in at least one channel. With 90 white pixels, 6 black and 4 of 0xf0f0f0, the last
// differ by only 15 and the result is 0.06. An empty picture gives 0.
double Picture::ink() const {
  if (pixels.empty()) return 0;
  std::unordered_map<uint32_t, size_t> counts;
  for (uint32_t px : pixels) ++counts[px];
  uint32_t common = 0;
  size_t most = 0;
  for (auto [c, n] : counts)
    if (n > most) most = n, common = c;
  auto channel = [](uint32_t c, int s) { return static_cast<int>((c >> s) & 0xff); };
  size_t inked = 0;
  for (uint32_t px : pixels) {
    int d = 0;
    for (int s : {0, 8, 16}) d = std::max(d, std::abs(channel(px, s) - channel(common, s)));
    if (d > 48) ++inked;
  }
  return static_cast<double>(inked) / static_cast<double>(pixels.size());
}

bool Picture::write_png(const std::string& path) const {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // Cairo returns an error surface rather than null, and that one has to be destroyed as well.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return cairo_surface_destroy(s), false;
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Copied row by row because cairo's stride may be wider than the row. RGB24 keeps each pixel in
  // a 32-bit word with red, green and blue in the low 24 bits, just as pixels does, so no
  // conversion is needed.
  for (int y = 0; y < height; ++y)
    std::memcpy(data + static_cast<ptrdiff_t>(y) * stride, pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                static_cast<size_t>(width) * 4);
  // Tells cairo that the memory was changed behind its back, before it reads the surface for the
  // file.
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace vantora::e2e
