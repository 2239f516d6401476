#pragma once
// Windows that show outside web content: their own web data, no command
// channel and none of the program's schemes, and the hooks with which the
// program keeps such a page from reaching past its window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora::framework {

// A key pressed in an outside page's window, seen before the page.
struct KeyPress {
  // The key's name with only NumLock applied, whatever Shift does: "equal",
  // "minus", "0", "KP_Add", "KP_0" (GDK key names).
  std::string key;
  // The name of what the key typed ("plus" for Shift+=).
  std::string typed;
  bool ctrl = false, alt = false, shift = false;
};

struct OutsidePage {
  // Cookies, storage and cache; windows with the same folder share them.
  std::string data_dir;
  // Never plays sound.
  bool mute = false;
  // Its sound and video may start without a click (a page whose sound is
  // taken into the program, in a window nobody clicks).
  bool autoplay = false;
  // Told, on the window's thread, the process id of each web process that
  // shows the page (another after a navigation to another site).
  std::function<void(int64_t pid)> web_process;
  // alert, confirm and prompt are answered unseen; a beforeunload question
  // is answered "leave".
  bool silent_script_dialogs = false;
  // Every download the page starts is cancelled (otherwise the operator
  // chooses where it goes).
  bool refuse_downloads = false;
  // The page goes on rendering at full rate while its window is covered or
  // off every screen.
  bool keep_rendering = false;
  // While it has no frame the window may sit beyond every screen: a window
  // manager keeps an ordinary window partly on one, so it is told this is
  // none (the window is shown again when its frame comes or goes).
  bool may_leave_screens = false;
  // Run at the start of every document, in every frame.
  std::vector<std::string> document_start_scripts;
  // True: the key is taken and the page does not see it.
  std::function<bool(const KeyPress&)> key_hook;
};

// A page's picture: packed B,G,R,A rows.
struct PagePicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
};

using PictureDone = std::function<void(std::optional<PagePicture>)>;

}  // namespace vantora::framework
