#pragma once
// A test's own connection to an X server: finds top-level windows by title,
// gives them the keyboard, types through the XTEST extension as a person at
// the keyboard would, and reads back what a window shows.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora::e2e {

// What a window shows, as 0xRRGGBB pixels row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  // The share of pixels that differ clearly from the most common colour:
  // 0 for a blank window.
  double ink() const;
  bool write_png(const std::string& path) const;
};

// Waits until a window manager runs on the display and takes on new
// windows: a probe window mapped there is put in a frame. A manager still
// starting up can lose the first map requests, so the probe is mapped again
// each second until one is taken. False after `timeout`.
bool wait_for_window_manager(const std::string& display_name, std::chrono::milliseconds timeout);

class XSession {
 public:
  static std::optional<XSession> open(const std::string& display_name);
  XSession(XSession&&) noexcept;
  XSession& operator=(XSession&&) noexcept;
  ~XSession();

  // A viewable window whose title is `title`, waiting for it to appear.
  std::optional<unsigned long> find_window(const std::string& title, std::chrono::milliseconds timeout);
  // Asks the window manager to raise and focus the window, and waits until
  // it has the keyboard.
  bool activate(unsigned long window, std::chrono::milliseconds timeout);
  // Whether the keyboard is on the window or one of its children.
  bool has_focus(unsigned long window);
  // Asks the window manager to close the window, as its close button does.
  void close_window(unsigned long window);
  // The window's _NET_WM_STATE atoms by name ("_NET_WM_STATE_FULLSCREEN", ...).
  std::vector<std::string> window_states(unsigned long window);
  // Where the window is on the desk (root coordinates) and its size.
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Rect> geometry(unsigned long window);
  // The window it says it belongs to (WM_TRANSIENT_FOR), if any.
  std::optional<unsigned long> transient_for(unsigned long window);
  // Waits until no viewable window has the title.
  bool wait_gone(const std::string& title, std::chrono::milliseconds timeout);
  // Presses a key with modifiers ("ctrl+f", "Return", "F5").
  bool key(const std::string& combo);
  // Types text as key presses; characters are those of a US keyboard.
  bool type(const std::string& text);
  std::optional<Picture> capture(unsigned long window);
  // The whole screen, every monitor, as the people in the room see it.
  std::optional<Picture> capture_screen();

 private:
  struct Impl;
  explicit XSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantora::e2e
