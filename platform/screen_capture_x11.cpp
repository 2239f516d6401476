// Screen and window capture on X11. Monitors come from RandR 1.5, windows
// from the window manager's _NET_CLIENT_LIST; a window's picture is read from
// its Composite pixmap (so it is right while covered), a display's from the
// root window; both through shared memory where the server allows it, and
// with the pointer from XFixes drawn in.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/screen_capture.h"

namespace vantora::platform {

namespace {

// Xlib's default handler ends the process on any protocol error, and a
// window may vanish between two requests: errors on our own connections are
// ignored (every call checks its own result), others go to the handler that
// was there before (GTK's, in the program).
std::mutex g_handler_m;
// Connections opened by this code; on_x_error looks the failing display up here to decide whether
// to swallow the error. Both this set and g_previous are guarded by g_handler_m.
std::set<Display*> g_ours;
XErrorHandler g_previous = nullptr;

// Installed for the whole process, so it also sees errors from connections that are not in g_ours.
// The earlier handler is copied out under the lock and called after it is released, so foreign
// code does not run while g_handler_m is held.
int on_x_error(Display* d, XErrorEvent* e) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard l(g_handler_m);
    if (g_ours.count(d)) return 0;
    previous = g_previous;
  }
  return previous ? previous(d, e) : 0;
}

// Owns one Xlib connection and registers it for the error handler. A failed open leaves dpy null,
// so callers test the object before they use it.
struct Connection {
  Display* dpy = nullptr;
  explicit Connection(const std::string& name) {
    // For a null name Xlib takes the display from the DISPLAY environment variable.
    dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!dpy) return;
    std::lock_guard l(g_handler_m);
    g_ours.insert(dpy);
    XErrorHandler before = XSetErrorHandler(on_x_error);
    // XSetErrorHandler returns the handler it replaced. When a second Connection opens, that can
    // be on_x_error itself; storing it would make on_x_error call itself without end for a display
    // that is not ours.
    if (before != on_x_error) g_previous = before;
  }
  ~Connection() {
    if (!dpy) return;
    // Closing can still deliver errors, and on_x_error locks g_handler_m. So the close runs
    // without the lock, and while the display is still listed in g_ours.
    XCloseDisplay(dpy);
    std::lock_guard l(g_handler_m);
    g_ours.erase(dpy);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  explicit operator bool() const { return dpy != nullptr; }
};

// The version limits follow from the calls made later: XCompositeNameWindowPixmap needs Composite
// 0.2 and XRRGetMonitors needs RandR 1.5.
bool extensions_present(Display* dpy) {
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XCompositeQueryExtension(dpy, &ev, &err)) return false;
  if (!XCompositeQueryVersion(dpy, &major, &minor) || (major == 0 && minor < 2)) return false;
  if (!XRRQueryExtension(dpy, &ev, &err)) return false;
  if (!XRRQueryVersion(dpy, &major, &minor) || major < 1 || (major == 1 && minor < 5)) return false;
  if (!XFixesQueryExtension(dpy, &ev, &err)) return false;
  return true;
}

// With False the server creates a name it does not know yet, so callers compare against a real
// atom and not None.
Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// The items of a 32-bit list property (windows, atoms, cardinals).
std::vector<unsigned long> list_property(Display* dpy, Window w, Atom prop, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 65536 items are read and a longer list is cut
  // there.
  if (XGetWindowProperty(dpy, w, prop, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data) != Success)
    return out;
  if (data && actual == type && format == 32) {
    // Xlib hands out format-32 items as unsigned long, which is 8 bytes on 64-bit Linux; reading
    // them as uint32_t would split each item in two. A property that is missing or of another type
    // fails the check above and gives an empty list.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + n);
  }
  if (data) XFree(data);
  return out;
}

std::string latin1_to_utf8(const unsigned char* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 gives 0xC0 | 3
      // = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// _NET_WM_NAME, else WM_NAME in whatever encoding it was set.
std::string window_title(Display* dpy, Window w) {
  Atom utf8 = atom(dpy, "UTF8_STRING");
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, atom(dpy, "_NET_WM_NAME"), 0, 1 << 14, False, utf8, &actual, &format, &n, &after,
                         &data) == Success &&
      data) {
    std::string title;
    // Data of another type or format is freed and not used; the title then comes from WM_NAME.
    bool ok = actual == utf8 && format == 8;
    if (ok) title.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    if (ok) return title;
  }
  XTextProperty text{};
  if (!XGetWMName(dpy, w, &text) || !text.value) return {};
  std::string title;
  if (text.encoding == XA_STRING && text.format == 8) {
    title = latin1_to_utf8(text.value, text.nitems);
  } else if (text.encoding == utf8 && text.format == 8) {
    title.assign(reinterpret_cast<char*>(text.value), text.nitems);
  } else {
    char** list = nullptr;
    int count = 0;
    // Negative results are errors, while a positive one counts characters that could not be
    // converted, and the list is still usable then. Hence >= and not ==.
    if (Xutf8TextPropertyToTextList(dpy, &text, &list, &count) >= Success && list) {
      if (count > 0 && list[0]) title = list[0];
      XFreeStringList(list);
    }
  }
  XFree(text.value);
  return title;
}

// Panels, menus, splash screens and the desktop are not sources.
bool excluded_type(Display* dpy, Window w) {
  static const char* const NAMES[] = {"_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                      "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_MENU",
                                      "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_DESKTOP"};
  // A window may name several types, and one excluded type is enough to drop it. Without the
  // property the list is empty and the window is kept.
  auto types = list_property(dpy, w, atom(dpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
  for (const char* name : NAMES) {
    Atom a = atom(dpy, name);
    if (std::find(types.begin(), types.end(), a) != types.end()) return true;
  }
  return false;
}

std::vector<CaptureTarget> displays(Display* dpy) {
  std::vector<CaptureTarget> out;
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
  for (int i = 0; monitors && i < n; ++i) {
    CaptureTarget t;
    t.kind = CaptureTargetKind::Display;
    // The name atom is the handle by which display_frame finds the monitor again. Atoms belong to
    // the server and not to a connection, so it still holds on the capturer's own connection.
    t.handle = monitors[i].name;
    t.id = static_cast<uint32_t>(monitors[i].name);
    if (monitors[i].name != None) {
      if (char* name = XGetAtomName(dpy, monitors[i].name)) {
        t.title = name;
        XFree(name);
      }
    }
    out.push_back(std::move(t));
  }
  if (monitors) XRRFreeMonitors(monitors);
  return out;
}

std::vector<Window> client_windows(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  auto listed = list_property(dpy, root, atom(dpy, "_NET_CLIENT_LIST"), XA_WINDOW);
  std::vector<Window> out(listed.begin(), listed.end());
  if (!out.empty()) return out;
  // No window manager that keeps the list: the top-level windows themselves.
  Window r = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, root, &r, &parent, &children, &n) && children) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      // Override-redirect windows bypass the window manager, as menus and tooltips do. The
      // attribute call returns 0 for a window that vanished after XQueryTree, which is then
      // skipped.
      if (XGetWindowAttributes(dpy, children[i], &a) && !a.override_redirect) out.push_back(children[i]);
    }
    XFree(children);
  }
  return out;
}

std::vector<CaptureTarget> windows(Display* dpy) {
  std::vector<CaptureTarget> out;
  const unsigned long own_pid = static_cast<unsigned long>(::getpid());
  Atom pid_atom = atom(dpy, "_NET_WM_PID");
  for (Window w : client_windows(dpy)) {
    XWindowAttributes a;
    // Unmapped windows have no current picture, and InputOnly windows never have one.
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.c_class != InputOutput) continue;
    auto pid = list_property(dpy, w, pid_atom, XA_CARDINAL);
    // Leaves out this program's own windows. A window that does not set _NET_WM_PID cannot be
    // recognised this way and stays in the list.
    if (!pid.empty() && pid[0] == own_pid) continue;
    if (excluded_type(dpy, w)) continue;
    out.push_back({CaptureTargetKind::Window, window_title(dpy, w), w, static_cast<uint32_t>(w)});
  }
  return out;
}

// One picture read from a drawable, through a shared-memory segment while
// the server takes it and with a plain image request otherwise.
class Grabber {
 public:
  explicit Grabber(Display* dpy) : dpy_(dpy) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // This only says that the extension exists. A failed segment or read can turn use_shm_ off
    // later, and nothing turns it on again.
    use_shm_ = XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
  }
  ~Grabber() { release(); }
  // image_ keeps the address of info_, and the destructor releases the segment, so a copy would
  // point into another object and release the same segment twice.
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // Packed BGRA with alpha 255, or nothing when the drawable is gone.
  std::optional<std::vector<uint8_t>> grab(Drawable d, Visual* visual, int depth, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return std::nullopt;
    if (use_shm_ && ensure_segment(visual, depth, w, h)) {
      if (XShmGetImage(dpy_, d, image_, x, y, AllPlanes)) return convert(image_, visual, w, h);
      // A failed read may be the segment itself (a remote server): once a
      // plain read works where shared memory did not, stay with plain reads.
      XImage* plain = XGetImage(dpy_, d, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
      // When both reads fail, the drawable is the likelier cause, so shared memory stays on for
      // the next call.
      if (!plain) return std::nullopt;
      use_shm_ = false;
      release();
      auto out = convert(plain, visual, w, h);
      XDestroyImage(plain);
      return out;
    }
    XImage* plain = XGetImage(dpy_, d, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!plain) return std::nullopt;
    auto out = convert(plain, visual, w, h);
    XDestroyImage(plain);
    return out;
  }

 private:
  bool ensure_segment(Visual* visual, int depth, int w, int h) {
    // One segment serves frame after frame; it is rebuilt only when the size, depth or visual
    // changes, as after a window resize.
    if (image_ && w == w_ && h == h_ && depth == depth_ && visual == visual_) return true;
    release();
    image_ = XShmCreateImage(dpy_, visual, unsigned(depth), ZPixmap, nullptr, &info_, unsigned(w), unsigned(h));
    if (!image_) return false;
    // Sized by bytes_per_line and not w * 4, because rows may be padded and pixels need not take 4
    // bytes.
    info_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      XDestroyImage(image_);
      image_ = nullptr;
      use_shm_ = false;
      return false;
    }
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    // XShmAttach only queues the request, so a refusal by the server does not show here: the error
    // is swallowed by on_x_error and the first XShmGetImage fails instead.
    attached_ = image_->data != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &info_);
    // Waits until the server has handled the attach. If the segment were marked for removal
    // earlier, the server might no longer find it.
    XSync(dpy_, False);
    // Marked for removal now: it goes once both sides have let go, also
    // when this process ends abruptly.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached_) {
      release();
      use_shm_ = false;
      return false;
    }
    w_ = w, h_ = h, depth_ = depth, visual_ = visual;
    return true;
  }
  // Undoes whatever part of ensure_segment was reached, including a failed shmat, and does nothing
  // without an image. grab builds a new segment afterwards if use_shm_ is still on.
  void release() {
    if (!image_) return;
    if (attached_) {
      // The server lets go first, and the sync makes sure it has done so before this side unmaps.
      XShmDetach(dpy_, &info_);
      XSync(dpy_, False);
    }
    if (image_->data && image_->data != reinterpret_cast<char*>(-1)) shmdt(image_->data);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    attached_ = false;
    w_ = h_ = depth_ = 0;
    visual_ = nullptr;
  }

  static int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
  }
  // Scales a channel of any width to 0..255. With the 5-bit mask 0xF800 the shift is 11 and the
  // maximum 31, so a value of 16 becomes 16 * 255 / 31 = 131.
  static uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    unsigned long v = (pixel & mask) >> shift_of(mask);
    unsigned long max = mask >> shift_of(mask);
    return static_cast<uint8_t>(v * 255 / max);
  }

  // Shared-memory images leave their channel masks 0: the visual has them.
  static std::vector<uint8_t> convert(XImage* img, Visual* visual, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    const unsigned long red = img->red_mask ? img->red_mask : visual->red_mask;
    const unsigned long green = img->green_mask ? img->green_mask : visual->green_mask;
    const unsigned long blue = img->blue_mask ? img->blue_mask : visual->blue_mask;
    // In this layout the bytes in memory already are B, G, R and a fourth one: pixel 0x00112233
    // lies as 33 22 11 00. Rows can then be copied whole, with only the fourth byte set to 255.
    const bool direct =
        img->bits_per_pixel == 32 && img->byte_order == LSBFirst && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF;
    for (int y = 0; y < h; ++y) {
      uint8_t* dst = out.data() + size_t(y) * w * 4;
      if (direct) {
        // Copied row by row because the source steps by bytes_per_line, which may be more than w *
        // 4, while the output is packed.
        std::memcpy(dst, img->data + size_t(y) * img->bytes_per_line, size_t(w) * 4);
        for (int x = 0; x < w; ++x) dst[x * 4 + 3] = 255;
        continue;
      }
      for (int x = 0; x < w; ++x) {
        // XGetPixel deals with the image's byte order and pixel size, so other layouts work here
        // at the cost of a call per pixel.
        unsigned long p = XGetPixel(img, x, y);
        dst[x * 4 + 0] = channel(p, blue);
        dst[x * 4 + 1] = channel(p, green);
        dst[x * 4 + 2] = channel(p, red);
        dst[x * 4 + 3] = 255;
      }
    }
    return out;
  }

  Display* dpy_;
  bool use_shm_ = false;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  int w_ = 0, h_ = 0, depth_ = 0;
  Visual* visual_ = nullptr;
};

// The pointer's picture (premultiplied ARGB) laid over a frame whose top
// left corner is at (origin_x, origin_y) on the root window.
void draw_pointer(Display* dpy, std::vector<uint8_t>& frame, int w, int h, int origin_x, int origin_y) {
  XFixesCursorImage* c = XFixesGetCursorImage(dpy);
  if (!c) return;
  // The cursor position is that of its hotspot. With x = 500, xhot = 4 and a frame starting at
  // 400, the picture's left edge falls on column 96. It may be negative, and the loops skip what
  // lies outside the frame.
  const int left = c->x - c->xhot - origin_x;
  const int top = c->y - c->yhot - origin_y;
  for (int cy = 0; cy < c->height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= h) continue;
    for (int cx = 0; cx < c->width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= w) continue;
      // Each entry is an unsigned long that carries one 32-bit ARGB pixel.
      const uint32_t argb = static_cast<uint32_t>(c->pixels[size_t(cy) * c->width + cx]);
      const uint32_t a = argb >> 24;
      if (a == 0) continue;
      uint8_t* px = frame.data() + (size_t(y) * w + x) * 4;
      const uint32_t keep = 255 - a;
      // The cursor colour is already multiplied by its alpha, so only the frame's part is scaled.
      // With alpha 128, colour 64 and frame value 200: 64 + 200 * 127 / 255 = 163.
      px[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (argb & 0xFF) + px[0] * keep / 255));
      px[1] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 8) & 0xFF) + px[1] * keep / 255));
      px[2] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 16) & 0xFF) + px[2] * keep / 255));
    }
  }
  XFree(c);
}

// Plays one target as a paced stream: start prepares the target, and each next_frame sleeps until
// the next frame is due and then reads one picture. Idle means no picture this time but the stream
// goes on; Ended is final once the target is gone, since ended_ is not reset.
class X11Capturer final : public ScreenCapturer {
 public:
  X11Capturer(std::unique_ptr<Connection> conn, const ScreenCaptureOptions& options)
      : conn_(std::move(conn)), dpy_(conn_->dpy), options_(options), grabber_(dpy_) {
    // The clamp also keeps 0 out of the division below. 60 fps gives an interval of 16666
    // microseconds.
    const uint32_t fps = std::clamp<uint32_t>(options.fps, 1, 60);
    interval_ = std::chrono::microseconds(1'000'000 / fps);
  }
  ~X11Capturer() override { stop(); }

  Result<void> start() override {
    if (options_.target.kind == CaptureTargetKind::Window) {
      const Window w = static_cast<Window>(options_.target.handle);
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy_, w, &a)) return std::unexpected(AppError::msg("the window is gone"));
      // Asks for the DestroyNotify that drain_events looks for.
      XSelectInput(dpy_, w, StructureNotifyMask);
      // Redirection gives the window its own off-screen pixmap, which window_frame names for each
      // picture; in automatic mode the server still paints the window on screen.
      XCompositeRedirectWindow(dpy_, w, CompositeRedirectAutomatic);
      redirected_ = true;
      XSync(dpy_, False);
    }
    started_ = true;
    // Makes the first frame due at once. A display target is not checked here; if its monitor is
    // missing, the first next_frame ends the stream.
    due_ = std::chrono::steady_clock::now();
    return {};
  }

  FrameWait next_frame() override {
    if (ended_ || !started_) return {FrameWait::Kind::Ended, {}};
    if (!wait_until_due()) return {FrameWait::Kind::Ended, {}};
    if (options_.target.kind == CaptureTargetKind::Window) return window_frame();
    return display_frame();
  }

  void stop() override {
    // The flag makes a second stop harmless, as when the destructor follows an explicit call, and
    // skips a window that was already destroyed.
    if (redirected_) {
      XCompositeUnredirectWindow(dpy_, static_cast<Window>(options_.target.handle), CompositeRedirectAutomatic);
      XSync(dpy_, False);
      redirected_ = false;
    }
    started_ = false;
  }

 private:
  // Sleeps until the next frame is due, looking at the window's events on
  // the way; false when the window was destroyed.
  bool wait_until_due() {
    const auto now = std::chrono::steady_clock::now();
    // At 30 fps the interval is about 33 ms. A due time 50 ms back is moved to now, while one 20
    // ms back is kept, so the next frame comes about 13 ms from now and the pace holds.
    if (due_ < now - interval_) due_ = now;  // fell behind: no burst to catch up
    for (;;) {
      // Must come before the poll: Xlib may already have read events into its own queue, and those
      // would not wake poll. Unread input would also make poll return at once, again and again.
      if (!drain_events()) return false;
      const auto left = due_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      // Rounded up, so that a remainder of 0.4 ms sleeps for 1 ms and does not spin with a timeout
      // of 0.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      ::poll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 1)));
    }
    due_ += interval_;
    return true;
  }

  bool drain_events() {
    const Window w = static_cast<Window>(options_.target.handle);
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == DestroyNotify && e.xdestroywindow.window == w) {
        ended_ = true;
        redirected_ = false;  // nothing left to undo
        return false;
      }
    }
    return true;
  }

  static FrameWait frame(int w, int h, std::vector<uint8_t> bytes) {
    return {FrameWait::Kind::Frame, {w, h, ScreenPixelFormat::Bgra, std::move(bytes)}};
  }

  FrameWait window_frame() {
    const Window w = static_cast<Window>(options_.target.handle);
    XWindowAttributes a;
    // Catches a window that went away after the events were last drained.
    if (!XGetWindowAttributes(dpy_, w, &a)) {
      ended_ = true;
      return {FrameWait::Kind::Ended, {}};
    }
    if (a.map_state != IsViewable) return {FrameWait::Kind::Idle, {}};
    // A window's pixmap is replaced when it is mapped again or resized, so
    // each frame names the current one.
    Pixmap pixmap = XCompositeNameWindowPixmap(dpy_, w);
    // The pixmap includes the window's border while width and height do not, so reading starts
    // inside the border.
    auto pixels = grabber_.grab(pixmap, a.visual, a.depth, a.border_width, a.border_width, a.width, a.height);
    // Frees only this name for the pixmap; without it each frame would leave one more on the
    // server.
    XFreePixmap(dpy_, pixmap);
    // The window may have changed or gone between the requests. That is not yet an end: the next
    // call finds out from the events or the attributes.
    if (!pixels) return {FrameWait::Kind::Idle, {}};
    if (options_.draw_pointer) {
      int x = 0, y = 0;
      Window child = 0;
      // Yields the root position of the window's inner corner, the same point at which the grabbed
      // pixels start.
      if (XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child))
        draw_pointer(dpy_, *pixels, a.width, a.height, x, y);
    }
    return frame(a.width, a.height, std::move(*pixels));
  }

  FrameWait display_frame() {
    int n = 0;
    // Monitors are looked up for each frame, so a moved or resized monitor is followed without a
    // restart.
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &n);
    std::optional<XRRMonitorInfo> found;
    for (int i = 0; monitors && i < n; ++i)
      if (monitors[i].name == static_cast<Atom>(options_.target.handle)) found = monitors[i];
    if (monitors) XRRFreeMonitors(monitors);
    if (!found) {
      ended_ = true;  // the monitor was unplugged
      return {FrameWait::Kind::Ended, {}};
    }
    const int screen = DefaultScreen(dpy_);
    // The part of the monitor that lies on the root window.
    const int root_w = DisplayWidth(dpy_, screen), root_h = DisplayHeight(dpy_, screen);
    // For a monitor at x = 1920, 1920 wide, on a root 3000 wide, w is min(3840, 3000) - 1920 =
    // 1080. One wholly outside gives a width or height of 0 or less, which grab turns into nothing
    // and so into Idle.
    const int x = std::max(0, found->x), y = std::max(0, found->y);
    const int w = std::min(found->x + found->width, root_w) - x;
    const int h = std::min(found->y + found->height, root_h) - y;
    auto pixels = grabber_.grab(DefaultRootWindow(dpy_), DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), x,
                                y, w, h);
    if (!pixels) return {FrameWait::Kind::Idle, {}};
    if (options_.draw_pointer) draw_pointer(dpy_, *pixels, w, h, x, y);
    return frame(w, h, std::move(*pixels));
  }

  // The order of these members matters: dpy_ and grabber_ are initialised from conn_, and on
  // destruction grabber_ must detach its segment while the connection is still open.
  std::unique_ptr<Connection> conn_;
  Display* dpy_;
  ScreenCaptureOptions options_;
  Grabber grabber_;
  std::chrono::steady_clock::duration interval_{};
  std::chrono::steady_clock::time_point due_{};
  bool started_ = false;
  bool ended_ = false;
  bool redirected_ = false;
};

// Holds only the display name. Each call opens a connection of its own, and a capturer keeps the
// one it was built with, so listing and capturing share no Display.
class X11ScreenCapture final : public ScreenCaptureLayer {
 public:
  explicit X11ScreenCapture(std::string display) : display_(std::move(display)) {}

  bool supported() override {
    Connection c(display_);
    return c && extensions_present(c.dpy);
  }

  std::vector<CaptureTarget> list_targets() override {
    Connection c(display_);
    if (!c || !extensions_present(c.dpy)) return {};
    std::vector<CaptureTarget> out = displays(c.dpy);
    auto w = windows(c.dpy);
    out.insert(out.end(), std::make_move_iterator(w.begin()), std::make_move_iterator(w.end()));
    return out;
  }

  // Only the server is checked here; a window that no longer exists is reported by the capturer's
  // start.
  Result<std::unique_ptr<ScreenCapturer>> build(const ScreenCaptureOptions& options) override {
    auto c = std::make_unique<Connection>(display_);
    if (!*c || !extensions_present(c->dpy)) return std::unexpected(AppError::msg(SCREEN_CAPTURE_UNSUPPORTED));
    return std::unique_ptr<ScreenCapturer>(std::make_unique<X11Capturer>(std::move(c), options));
  }

 private:
  std::string display_;
};

}  // namespace

std::shared_ptr<ScreenCaptureLayer> x11_screen_capture(std::string display_name) {
  return std::make_shared<X11ScreenCapture>(std::move(display_name));
}

}  // namespace vantora::platform
