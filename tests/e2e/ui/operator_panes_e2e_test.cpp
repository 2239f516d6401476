// The operator page's panes in the real program under a private X server,
// driven from the keyboard as a volunteer would, once on a 1280×720 screen
// and once on a 1920×1080 one: a whole chapter looked up and stepped to its
// end on the display, a chapter chosen in the Bible browser without typing
// a reference, a shipped song put up and stepped part by part, a service
// planned and run, a verse selected in a page of the in-app browser put on
// the display, a song looked for in the search window (on a search page of
// our own on loopback) and, on the larger screen, the sentence when that
// page cannot load, and a picture added to the media library (through the
// system's file dialog), given its thumbnail, filed in a collection that is
// then renamed; and, on the smaller screen, a Bible file in Latin-1
// previewed and an unreadable one refused, the web remote's link replaced
// by a new one, which ends the old, then the remote stopped, and a speech
// model that closed the program at its last start said before Start and
// tried again from Settings. On the larger screen alone: the Studio's posts
// kept with the service, a Bible module shipped as a program imported, two
// hymns of one ChordPro file imported with only their words, and a folder
// of pictures stepped through on the Broadcast page. What the live
// bar steps through, what the display window draws and what the pages say
// are read from the pages' consoles; the windows are photographed into
// <build>/ui/screenshots.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/shell/test_process.h"
#include "platform/keyring_test_session.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string DISPLAY_TITLE = "Vantora — Display";

// The text after the last "vantora: <prefix>" line, up to its end.
std::string latest(const std::string& out, const std::string& prefix) {
  const std::string key = "vantora: " + prefix;
  auto at = out.rfind(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return out.substr(at, out.find('\n', at) - at);
}

struct Screen {
  int width, height;
};

class OperatorPanes : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    const Screen s = GetParam();
    size_ = std::to_string(s.width) + "x" + std::to_string(s.height);
    auto x = XDisplay::start(size_ + "x24");
    ASSERT_TRUE(x) << x.error();
    x_.emplace(std::move(*x));
    home_ = fs::path(::testing::TempDir()) / ("ui-panes-" + size_ + "-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    ASSERT_NO_FATAL_FAILURE(prepare_home());
    ASSERT_NO_FATAL_FAILURE(launch());
  }

  // What a case needs in the home before the program first starts.
  virtual void prepare_home() {}

  // The program on the home, its operator window with the keyboard.
  void launch() {
    auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home_.string(), x_->name(), program_env_);
    ASSERT_TRUE(c) << c.error();
    c_.emplace(std::move(*c));
    ASSERT_TRUE(c_->wait_for_line("vantora: operator page ready, translations", seconds(90))) << c_->output();
    if (!xs_) {
      auto xs = XSession::open(x_->name());
      ASSERT_TRUE(xs) << "no XTEST on " << x_->name();
      xs_.emplace(std::move(*xs));
    }
    auto main = xs_->find_window("Vantora", seconds(30));
    ASSERT_TRUE(main);
    main_ = *main;
    ASSERT_TRUE(xs_->activate(main_, seconds(20))) << "the operator window never got the keyboard";
  }

  void TearDown() override {
    if (c_) {
      // The pages' consoles show no error (uncaught ones included).
      std::istringstream lines(c_->output());
      for (std::string l; std::getline(lines, l);) {
        if (l.find("CONSOLE") != std::string::npos) {
          EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
        }
      }
      fs::create_directories(shots());
      std::ofstream(shots() / ("panes-" + size_ + "-program.log")) << c_->output();
      EXPECT_EQ(c_->terminate(seconds(30)), 0);
    }
    EXPECT_FALSE(remove_home(home_)) << "the test's home could not be removed";
  }

  static fs::path shots() { return fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots"; }

  // Waits until the last line with `prefix` reads `want`.
  bool settles(const std::string& prefix, const std::string& want) {
    for (int i = 0; i < 150; ++i) {
      if (latest(c_->output(), prefix) == want) return true;
      c_->wait_for_line_after(c_->output().size(), "vantora: " + prefix, std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << prefix << " stayed at \"" << latest(c_->output(), prefix) << "\", not \"" << want << "\"";
    return false;
  }

  // Waits until the last line with `prefix` holds `part`.
  bool shows(const std::string& prefix, const std::string& part) {
    for (int i = 0; i < 150; ++i) {
      if (latest(c_->output(), prefix).find(part) != std::string::npos) return true;
      c_->wait_for_line_after(c_->output().size(), "vantora: " + prefix, std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << prefix << " is \"" << latest(c_->output(), prefix) << "\", without \"" << part << "\"";
    return false;
  }

  bool keys(const std::string& combo, int times = 1) {
    for (int i = 0; i < times; ++i) {
      if (!xs_->key(combo)) return false;
      usleep(60 * 1000);
    }
    return true;
  }

  // Picks `path` in the system's file dialog called `title`, typed into its
  // location field as a person would; typed again while the dialog, still
  // starting, missed the keys.
  bool choose_in_dialog(const std::string& title, const std::string& path) {
    auto dialog = xs_->find_window(title, seconds(30));
    if (!dialog) {
      ADD_FAILURE() << "no dialog \"" << title << "\"";
      return false;
    }
    for (int i = 0; i < 5; ++i) {
      if (!xs_->activate(*dialog, seconds(20)) || !keys("ctrl+l") || !keys("ctrl+a") || !xs_->type(path) || !keys("Return"))
        break;
      if (xs_->wait_gone(title, seconds(5))) return true;
    }
    ADD_FAILURE() << "the dialog \"" << title << "\" did not take " << path;
    return false;
  }

  // A folder chosen the same way: Enter goes into it, Alt+S (Select) takes it.
  bool choose_folder_in_dialog(const std::string& title, const std::string& path) {
    auto dialog = xs_->find_window(title, seconds(30));
    if (!dialog) {
      ADD_FAILURE() << "no dialog \"" << title << "\"";
      return false;
    }
    // A "/" opens the location field; once it is open, the whole path.
    // Enter may take the folder itself; only a dialog still open is told
    // Select, or the key would reach the window behind it.
    if (xs_->activate(*dialog, seconds(20)) && xs_->type("/") && (usleep(800 * 1000), keys("ctrl+a")) &&
        xs_->type(path + "/") && keys("Return")) {
      if (xs_->wait_gone(title, seconds(3))) return true;
      if (keys("alt+s") && xs_->wait_gone(title, seconds(10))) return true;
    }
    if (auto shot = xs_->capture_screen()) shot->write_png((shots() / "folder-dialog-left-open.png").string());
    ADD_FAILURE() << "the dialog \"" << title << "\" did not take the folder " << path;
    return false;
  }

  // The operator window (and the display, when open), once painted.
  void photograph(const std::string& step) {
    fs::create_directories(shots());
    std::optional<Picture> shot;
    for (int i = 0; i < 50 && (!shot || shot->ink() < 0.005); ++i) {
      if (i > 0) usleep(100 * 1000);
      shot = xs_->capture(main_);
    }
    ASSERT_TRUE(shot) << step << ": cannot read the operator window";
    EXPECT_GE(shot->ink(), 0.005) << step << ": the operator window looks blank";
    // What the console told is painted a frame or more later: the picture is
    // taken once two captures in a row agree.
    for (int i = 0; i < 30; ++i) {
      usleep(100 * 1000);
      auto again = xs_->capture(main_);
      if (!again) break;
      const bool same = again->pixels == shot->pixels;
      shot = std::move(again);
      if (same) break;
    }
    EXPECT_TRUE(shot->write_png((shots() / ("panes-" + size_ + "-" + step + ".png")).string()));
    if (auto display = xs_->find_window(DISPLAY_TITLE, std::chrono::milliseconds(500))) {
      if (auto d = xs_->capture(*display)) d->write_png((shots() / ("panes-" + size_ + "-" + step + "-display.png")).string());
    }
  }

  std::string size_;
  std::map<std::string, std::string> program_env_;  // beside the private home's
  fs::path home_;
  std::optional<XDisplay> x_;
  std::optional<Child> c_;
  std::optional<XSession> xs_;
  unsigned long main_ = 0;
};

TEST_P(OperatorPanes, AWholeChapterIsPutUpAndSteppedToItsEnd) {
  ASSERT_TRUE(keys("ctrl+f") && xs_->type("Psalm 23") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: found Psalms 23 KJV, 6 verses", seconds(30))) << c_->output();
  photograph("chapter-found");
  ASSERT_TRUE(keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: confirmed Psalms 23:1 KJV by operator", seconds(30))) << c_->output();
  settles("live bar steps ", "Passage Psalms 23: 1* 2 3 4 5 6");
  ASSERT_TRUE(keys("F5"));
  ASSERT_TRUE(xs_->find_window(DISPLAY_TITLE, seconds(30))) << c_->output();
  shows("display shows ", "The LORD is my shepherd; I shall not want. Psalms 23:1 KJV");
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(keys("Right", 5));
  settles("live bar steps ", "Passage Psalms 23: 1 2 3 4 5 6*");
  shows("display shows ", "Psalms 23:6 KJV");
  ASSERT_TRUE(keys("Right"));
  settles("status says ", "Psalms 23:6 is the last verse of Psalms 23.");
  photograph("chapter-end");
}

TEST_P(OperatorPanes, AChapterIsChosenInTheBrowserWithoutTypingAReference) {
  // Alt+K: the book has the keyboard; its first letters choose it, Enter
  // goes on to the chapter, ↓ the next chapter, Enter to its verses.
  ASSERT_TRUE(keys("alt+k"));
  ASSERT_TRUE(c_->wait_for_line("vantora: browsing Genesis 1, 31 verses", seconds(30))) << c_->output();
  ASSERT_TRUE(xs_->type("Ruth"));
  ASSERT_TRUE(c_->wait_for_line("vantora: browsing Ruth 1, 22 verses", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Return") && keys("Down"));
  ASSERT_TRUE(c_->wait_for_line("vantora: browsing Ruth 2, 23 verses", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Return") && keys("Down") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: confirmed Ruth 2:2 KJV by operator", seconds(30))) << c_->output();
  settles("live bar says ", "Not live Ruth 2:2 KJV shows when you go live (F5)");
  photograph("browse");
  // The chapter is the passage the keys step through.
  ASSERT_TRUE(keys("Right"));
  ASSERT_TRUE(c_->wait_for_line("vantora: confirmed Ruth 2:3 KJV by operator", seconds(30))) << c_->output();
  shows("live bar steps ", "Passage Ruth 2: 1 2 3*");
  ASSERT_TRUE(keys("Escape"));
  settles("live bar says ", "Not live Ruth 2:3 KJV shows when you go live (F5)");
}

TEST_P(OperatorPanes, ASongIsPutUpAndSteppedPartByPart) {
  // Alt+I: the Library on its Songs tab, the search with the keyboard.
  size_t from = c_->output().size();
  ASSERT_TRUE(keys("alt+i") && xs_->type("Amazing Grace") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: songs listed for “Amazing Grace”: ", seconds(30))) << c_->output();
  from = c_->output().size();
  ASSERT_TRUE(keys("Down") && keys("Return"));
  // The song opens on its parts: Enter puts the first up.
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: song open: Amazing Grace", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Return"));
  settles("live bar steps ", "Song Amazing Grace: Part 1* Part 2 Part 3 Part 4");
  photograph("song-library");
  ASSERT_TRUE(keys("Escape") && keys("F5"));
  ASSERT_TRUE(xs_->find_window(DISPLAY_TITLE, seconds(30))) << c_->output();
  shows("display shows ", "Amazing grace! How sweet the sound");
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(keys("Right"));
  settles("live bar steps ", "Song Amazing Grace: Part 1 Part 2* Part 3 Part 4");
  shows("display shows ", "'Twas grace that taught my heart to fear");
  ASSERT_TRUE(keys("Right", 2) && keys("Right"));
  settles("status says ", "Part 4 is the last part of “Amazing Grace”.");
  ASSERT_TRUE(keys("Left"));
  settles("live bar steps ", "Song Amazing Grace: Part 1 Part 2 Part 3* Part 4");
  settles("live bar says ", "On display Amazing Grace");
  photograph("song-stepped");
}

TEST_P(OperatorPanes, AServiceIsPlannedAndRunItemByItem) {
  // Alt+S, New service: its name, Enter, then items by reference and name.
  // Enter waits for the page to have put the keyboard on New service.
  const size_t from = c_->output().size();
  ASSERT_TRUE(keys("alt+s"));
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: services listed: 0, the keyboard on New service", seconds(30)))
      << c_->output();
  ASSERT_TRUE(keys("Return") && xs_->type("Carols") && keys("Return"));
  ASSERT_TRUE(xs_->type("Luke 2:1-3") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: the service lists Passage Luke 2:1-3", seconds(30))) << c_->output();
  // The kind said first, in the same field.
  ASSERT_TRUE(xs_->type("song: Amazing Grace") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: the service lists Passage Luke 2:1-3, Song Amazing Grace", seconds(30)))
      << c_->output();
  photograph("service-plan");
  // Past Add, Start the service: saved, kept as a session, its first item up.
  ASSERT_TRUE(keys("Tab", 2) && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: confirmed Luke 2:1 KJV by operator", seconds(30))) << c_->output();
  settles("service runs ", "Now 1. Passage: Luke 2:1-3 · Next 2. Song: Amazing Grace");
  settles("live bar steps ", "Passage Luke 2:1-3: 1* 2 3");
  ASSERT_TRUE(keys("Escape") && keys("F5"));
  ASSERT_TRUE(xs_->find_window(DISPLAY_TITLE, seconds(30))) << c_->output();
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(keys("Right"));
  ASSERT_TRUE(c_->wait_for_line("vantora: confirmed Luke 2:2 KJV by operator", seconds(30))) << c_->output();
  // N: the next item, the song, from its first part; → its next part.
  ASSERT_TRUE(keys("n"));
  settles("service runs ", "Now 2. Song: Amazing Grace · Last item");
  settles("live bar steps ", "Song Amazing Grace: Part 1* Part 2 Part 3 Part 4");
  shows("display shows ", "Amazing grace! How sweet the sound");
  ASSERT_TRUE(keys("Right"));
  settles("live bar steps ", "Song Amazing Grace: Part 1 Part 2* Part 3 Part 4");
  ASSERT_TRUE(keys("n"));
  settles("status says ", "“Amazing Grace” is the last item of the service.");
  photograph("service-running");
  // P goes back to the reading, put up again from its first verse.
  ASSERT_TRUE(keys("p"));
  settles("service runs ", "Now 1. Passage: Luke 2:1-3 · Next 2. Song: Amazing Grace");
  shows("display shows ", "Luke 2:1 KJV");
}

TEST_P(OperatorPanes, AVerseSelectedInTheBrowserGoesOnTheDisplay) {
  // A page of another site whose words hold a reference, selected as the
  // operator would select it.
  LoopbackHttp site(std::map<std::string, std::string>{{"/article", R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Article</title></head>
<body style="font:24px sans-serif"><h1>This week</h1><p id="v">Our reading is John 3:16 and Romans 8:28.</p>
<script>
// The words stay selected, as a reader's mouse left them.
const select = () => { const r = document.createRange(); r.selectNodeContents(document.getElementById("v")); getSelection().removeAllRanges(); getSelection().addRange(r); };
select();
document.addEventListener("selectionchange", () => { if (getSelection().isCollapsed) { fetch("/report?lost"); select(); } });
fetch("/report?selected");
</script>
</body></html>)HTML"}});
  // Alt+W: the bar, the keyboard in its address.
  ASSERT_TRUE(keys("alt+w") && xs_->type(site.url("/article")) && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: browser shows " + site.url("/article"), seconds(30))) << c_->output();
  ASSERT_TRUE(xs_->find_window("Vantora \u2014 Browser", seconds(30))) << c_->output();
  for (int i = 0; i < 300 && site.reports().empty(); ++i) usleep(100 * 1000);
  ASSERT_FALSE(site.reports().empty()) << "the page never selected its words";
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  // Past Go, Back, Forward and Reload: Show the selected verse. The window
  // sends itself to its page once more after opening, so a press while that
  // second load runs finds nothing selected yet and is told so: pressed again.
  const std::string shown = "Displaying John 3:16 on the display.";
  for (int i = 0; i < 5 && latest(c_->output(), "browser says ") != shown; ++i) {
    const size_t from = c_->output().size();
    ASSERT_TRUE(keys("alt+w") && keys("Tab", 5) && keys("Return"));
    ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: browser says ", seconds(30))) << c_->output();
    if (latest(c_->output(), "browser says ") != shown) c_->wait_for_line_after(c_->output().size(), "vantora: browser shows", seconds(2));
  }
  ASSERT_EQ(latest(c_->output(), "browser says "), shown) << c_->output();
  settles("live bar says ", "Not live John 3:16 KJV shows when you go live (F5)");
  photograph("browser");
  // Close browser, after Bring to front.
  ASSERT_TRUE(keys("alt+w") && keys("Tab", 7) && keys("Return"));
  ASSERT_TRUE(xs_->wait_gone("Vantora \u2014 Browser", seconds(30))) << c_->output();
}

TEST_P(OperatorPanes, APictureIsAddedToTheLibraryFiledAndItsCollectionRenamed) {
  // A picture on disk, as a volunteer's photo folder holds one.
  const fs::path photos = home_ / "photos";
  fs::create_directories(photos);
  Picture harvest{64, 48, std::vector<uint32_t>(64 * 48, 0xd08020)};
  ASSERT_TRUE(harvest.write_png((photos / "harvest.png").string()));
  // Alt+I opens the Songs tab, the search with the keyboard: back past
  // Close and its six imports to the tabs, the Media one.
  ASSERT_TRUE(keys("alt+i") && keys("shift+Tab", 10) && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: library shows Add files\u2026 brings", seconds(30))) << c_->output();
  // Back from the filter past Close, the collections and Add a folder…: Add files….
  ASSERT_TRUE(keys("shift+Tab", 4) && keys("Return"));
  ASSERT_TRUE(choose_in_dialog("Add to the Library", (photos / "harvest.png").string()));
  ASSERT_TRUE(c_->wait_for_line("vantora: library says 1 file added.", seconds(30))) << c_->output();
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  // The entry looked at: its thumbnail is made, and listed.
  ASSERT_TRUE(keys("alt+i") && keys("Down") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: library made a thumbnail for harvest", seconds(30))) << c_->output();
  shows("library lists ", "harvest* (Picture");
  // Past Show on the display, Remove, the name and the collections: a new
  // collection's name, then past the tags, Save.
  ASSERT_TRUE(keys("Tab", 5) && xs_->type("Easter") && keys("Tab", 2) && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: library says \u201Charvest\u201D is kept in Easter.", seconds(30))) << c_->output();
  shows("library lists ", "harvest* (Picture \u00B7 Easter \u00B7");
  photograph("library");
  // Collections and folder, then past Close, the filter and the entry: the
  // collection's name.
  ASSERT_TRUE(keys("alt+i") && keys("shift+Tab", 2) && keys("Return"));
  ASSERT_TRUE(keys("Tab", 4) && keys("ctrl+a") && xs_->type("Easter Sunday") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: library says \u201CEaster\u201D is called \u201CEaster Sunday\u201D now; its entries went with it.", seconds(30)))
      << c_->output();
  shows("library lists ", "harvest* (Picture \u00B7 Easter Sunday \u00B7");
  photograph("library-collections");
}

// A second of silence as a WAV file, as a track a church plays before the service.
void write_wav(const fs::path& path) {
  const uint32_t rate = 8000, samples = rate;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + samples * 2);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(samples * 2);
  const std::vector<char> silence(samples * 2, 0);
  out.write(silence.data(), static_cast<std::streamsize>(silence.size()));
}

TEST_P(OperatorPanes, TheDesignersLowerThirdGoesOverTheProgramAndMusicIsAdded) {
  // Alt+B on the Sources tab; past the other tabs, Close, the layout, Black
  // and Lower third: Design…, which opens the Overlay designer.
  ASSERT_TRUE(keys("alt+b") && keys("Tab", 9) && keys("Return"));
  auto designer = xs_->find_window("Vantora \u2014 Overlay Designer", seconds(30));
  ASSERT_TRUE(designer) << c_->output();
  ASSERT_TRUE(xs_->activate(*designer, seconds(20)));
  // Past Import, Export and Close: the title, kept as it is typed.
  ASSERT_TRUE(c_->wait_for_line("vantora: designer page ready", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Tab", 4) && keys("ctrl+a") && xs_->type("Pastor Ann Lee"));
  ASSERT_TRUE(c_->wait_for_line("vantora: designer keeps Pastor Ann Lee", seconds(30))) << c_->output();
  // Exported to a file through the system's dialog, then imported back.
  const fs::path file = home_ / "pastor.vnoverlay.json";
  ASSERT_TRUE(keys("shift+Tab", 2) && keys("Return"));
  ASSERT_TRUE(choose_in_dialog("Export overlay", file.string()));
  ASSERT_TRUE(c_->wait_for_line("vantora: designer says Saved as " + file.string() + ".", seconds(30))) << c_->output();
  ASSERT_TRUE(fs::exists(file));
  ASSERT_TRUE(xs_->activate(*designer, seconds(20)) && keys("shift+Tab") && keys("Return"));
  ASSERT_TRUE(choose_in_dialog("Import overlay", file.string()));
  ASSERT_TRUE(c_->wait_for_line("vantora: designer says Imported \u201CPastor Ann Lee\u201D.", seconds(30))) << c_->output();
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(keys("Escape") && keys("alt+b") && keys("Tab", 8) && keys("Return"));
  settles("broadcast program shows ", "Showing nothing. Lower third: Pastor Ann Lee.");
  photograph("lower-third");
  // Music: past the seven kinds of source, Add tracks….
  const fs::path music = home_ / "music";
  fs::create_directories(music);
  write_wav(music / "prelude.wav");
  ASSERT_TRUE(keys("Escape") && keys("alt+b") && keys("Tab", 17) && keys("Return"));
  ASSERT_TRUE(choose_in_dialog("Add tracks", (music / "prelude.wav").string()));
  settles("broadcast music says ", "1 track added.");
  settles("broadcast music lists ", "prelude.wav");
  // Its Play, then Stop.
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(keys("Escape") && keys("alt+b") && keys("Tab", 18) && keys("Return"));
  settles("broadcast music says ", "Playing prelude.wav.");
  settles("broadcast music lists ", "prelude.wav*");
  photograph("music");
  // The lower third comes off again.
  ASSERT_TRUE(keys("Escape") && keys("alt+b") && keys("Tab", 8) && keys("Return"));
  settles("broadcast program shows ", "Showing nothing.");
}

TEST_P(OperatorPanes, AScreenIsWatchedInTheLargeViewWindow) {
  // Alt+B, then past Lower third and Design… and the camera: Screen or
  // window, its first screen.
  ASSERT_TRUE(keys("alt+b") && keys("Tab", 11) && keys("Return"));
  shows("broadcast picker holds ", "screen-choice-item");
  ASSERT_TRUE(keys("Return"));
  shows("broadcast program shows ", "Showing screen");
  // The screen's row after the seven kinds of source: Main, Inset, Remove, Large view.
  ASSERT_TRUE(keys("Escape") && keys("alt+b") && keys("Tab", 20) && keys("Return"));
  auto large = xs_->find_window("Vantora \u2014 Interact", seconds(30));
  ASSERT_TRUE(large) << c_->output();
  ASSERT_TRUE(c_->wait_for_line("vantora: large view shows screen", seconds(30))) << c_->output();
  shows("broadcast sources note says ", "is in the large view window.");
  ASSERT_TRUE(c_->wait_for_line("vantora: large view draws screen", seconds(30))) << c_->output();
  // Its photograph once the picture is painted there (a frame or so later).
  std::optional<Picture> shot;
  for (int i = 0; i < 30 && (!shot || shot->ink() < 0.02); ++i) {
    if (i > 0) usleep(100 * 1000);
    shot = xs_->capture(*large);
  }
  if (shot) shot->write_png((shots() / ("panes-" + size_ + "-large-view.png")).string());
  // Closed by its title bar's button: the Broadcast page hears of it.
  xs_->close_window(*large);
  ASSERT_TRUE(xs_->wait_gone("Vantora \u2014 Interact", seconds(30)));
  settles("broadcast sources note says ", "The large view is closed.");
}

// The Songs page's web search on a search page of our own on loopback,
// never the internet.
class SongSearch : public OperatorPanes {
 protected:
  void SetUp() override {
    program_env_ = {{"VANTORA_LYRICS_SEARCH", search_base()}};
    OperatorPanes::SetUp();
  }

  virtual std::string search_base() { return site_.url("/search?q="); }

  // Alt+I on Songs, back past Close and Paste…: Web page…; past its address
  // and Read the page, the song to look for.
  void look_for(const std::string& song) {
    ASSERT_TRUE(keys("alt+i") && keys("shift+Tab", 3) && keys("Return"));
    ASSERT_TRUE(keys("Tab", 2) && xs_->type(song) && keys("Return"));
    ASSERT_TRUE(xs_->find_window("Vantora Find the words", seconds(30))) << c_->output();
    settles("songs says ", "The search window is open: go to the page with the words, then press Read the page open there.");
  }

  // Read the page open there, pressed in the operator window; what the
  // page then says.
  std::string read_the_page() {
    if (!xs_->activate(main_, seconds(20))) return "the operator window never got the keyboard";
    const size_t from = c_->output().size();
    if (!(keys("alt+i") && keys("shift+Tab", 3) && keys("Return") && keys("Tab", 4) && keys("Return"))) return "no keys";
    for (int i = 0; i < 150; ++i) {
      if (c_->output().find("vantora: songs says Asking the search window", from) != std::string::npos) {
        const std::string said = latest(c_->output(), "songs says ");
        if (said != "Asking the search window\u2026") return said;
      }
      c_->wait_for_line_after(c_->output().size(), "vantora: songs says ", std::chrono::milliseconds(200));
    }
    return latest(c_->output(), "songs says ");
  }

  LoopbackHttp site_{std::map<std::string, std::string>{
      {"/search", R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Search</title></head>
<body><h1>Results</h1><p><a href="/words">Amazing Grace, the words</a></p><img src="/report?shown" alt=""></body></html>)HTML"}}};
};

TEST_P(SongSearch, TheSongsPageLooksForASongsWordsInTheSearchWindow) {
  ASSERT_NO_FATAL_FAILURE(look_for("Amazing Grace"));
  // The window shows the search page.
  for (int i = 0; i < 300 && site_.reports().empty(); ++i) usleep(100 * 1000);
  ASSERT_FALSE(site_.reports().empty()) << "the search window never showed the search page\n" << c_->output();
  // Read the page open there, while the window still shows its search.
  EXPECT_EQ(read_the_page(), "The search window still shows the search: open the page with the song's words there first.");
  photograph("lyrics-search");
}

// The search page cannot load: a loopback port held and never listened on,
// so every connection to it is refused, as with no internet.
class SongSearchOffline : public SongSearch {
 protected:
  std::string search_base() override {
    refusing_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (refusing_ < 0 || ::bind(refusing_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(refusing_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
      ADD_FAILURE() << "no loopback port to refuse on";
    }
    return "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/search?q=";
  }

  void TearDown() override {
    SongSearch::TearDown();
    if (refusing_ >= 0) ::close(refusing_);
  }

  int refusing_ = -1;
};

TEST_P(SongSearchOffline, TheSongsPageSaysWhenTheSearchPageCannotLoad) {
  ASSERT_NO_FATAL_FAILURE(look_for("Amazing Grace"));
  // Read again while the window may still be trying: what counts is what
  // the page says once the load has failed.
  const std::string failed =
      "The search window could not load its page: this computer may not be connected to the internet. Check the "
      "connection, then press Look on the web again.";
  std::string said;
  for (int i = 0; i < 10 && said != failed; ++i) {
    said = read_the_page();
    ASSERT_NE(said, "No search window is open: press Look on the web first.");
  }
  EXPECT_EQ(said, failed);
  photograph("lyrics-search-offline");
}

// The status of a GET of `target` from 127.0.0.1:`port`; 0 when nothing
// answers there.
int status_of_get(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string head;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[256];
      for (ssize_t n; head.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) head.append(buf, n);
    }
  }
  ::close(fd);
  // "HTTP/1.1 200 OK"
  const auto sp = head.find(' ');
  return sp == std::string::npos ? 0 : std::atoi(head.c_str() + sp + 1);
}

// The port and token of a remote link, "http://<host>:<port>/?t=<token>".
struct RemoteLink {
  int port = 0;
  std::string token;
};

std::optional<RemoteLink> read_link(const std::string& link) {
  const auto colon = link.rfind(':'), slash = link.find("/?t=");
  if (link.rfind("http://", 0) != 0 || colon == std::string::npos || slash == std::string::npos || slash < colon)
    return std::nullopt;
  return RemoteLink{std::atoi(link.c_str() + colon + 1), link.substr(slash + 4)};
}

// The web remote's link kept in a private, unlocked keyring (never the
// developer's), the remote's server on loopback.
class RemoteLinkPane : public OperatorPanes {
 protected:
  void SetUp() override {
    keyring_.emplace("ui-remote-keyring");
    ASSERT_TRUE(keyring_->start()) << keyring_->why();
    program_env_ = {{"VANTORA_REMOTE_LOOPBACK", "1"}};
    OperatorPanes::SetUp();
  }

  // The X server started inside the keyring's session is one of its
  // processes: it goes first, so the keyring's end does not pull it away
  // from under the connection to it.
  void TearDown() override {
    OperatorPanes::TearDown();
    xs_.reset();
    x_.reset();
    keyring_.reset();
  }

  // The link the bar shows once it shows a new one after `from`.
  std::optional<RemoteLink> link_after(size_t from) {
    if (!c_->wait_for_line_after(from, "vantora: links show Remote ", seconds(30))) {
      ADD_FAILURE() << "the bar never showed the remote's link\n" << c_->output();
      return std::nullopt;
    }
    auto link = read_link(latest(c_->output(), "links show Remote "));
    EXPECT_TRUE(link) << latest(c_->output(), "links show Remote ");
    return link;
  }

  std::optional<platform::testing::PrivateKeyring> keyring_;
};

TEST_P(RemoteLinkPane, ANewLinkEndsTheOldOneAndStopEndsTheRemote) {
  // Alt+R: the link, and the keyboard on the bar's Close.
  size_t from = c_->output().size();
  ASSERT_TRUE(keys("alt+r"));
  auto first = link_after(from);
  ASSERT_TRUE(first);
  EXPECT_EQ(status_of_get(first->port, "/?t=" + first->token), 200);
  // Back past Stop the remote: New link, then the question's Make a new link.
  ASSERT_TRUE(keys("shift+Tab", 2) && keys("Return"));
  shows("links say ", "every phone using it must scan the new code");
  photograph("remote-question");
  from = c_->output().size();
  ASSERT_TRUE(keys("shift+Tab") && keys("Return"));
  auto fresh = link_after(from);
  ASSERT_TRUE(fresh);
  settles("status says ", "The web remote has a new link. The old link no longer works.");
  EXPECT_NE(fresh->token, first->token);
  EXPECT_EQ(fresh->port, first->port);
  EXPECT_EQ(status_of_get(first->port, "/?t=" + first->token), 401) << "the old link still works";
  EXPECT_EQ(status_of_get(fresh->port, "/?t=" + fresh->token), 200);
  photograph("remote-new-link");
  // The keyboard is on New link again: past it, Stop the remote.
  ASSERT_TRUE(keys("Tab") && keys("Return"));
  settles("status says ", "The web remote is stopped: phones can no longer control Vantora until Remote is pressed again.");
  EXPECT_EQ(status_of_get(fresh->port, "/?t=" + fresh->token), 0) << "the remote still answers after Stop";
  // Started again, it keeps the new link.
  from = c_->output().size();
  ASSERT_TRUE(keys("alt+r"));
  auto again = link_after(from);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, fresh->token);
  EXPECT_EQ(status_of_get(again->port, "/?t=" + again->token), 200);
}

// A Bible file written by an older program, in Latin-1 as its declaration
// says, is read and previewed with what of it will be kept (a verse it gives
// twice); a file in no encoding it names is refused in words.
class BibleImportPane : public OperatorPanes {};

TEST_P(BibleImportPane, ALatinOneFileIsPreviewedWithWhatIsKeptAndAnUnreadableOneIsRefusedInWords) {
  const fs::path latin = home_ / "Salmos.xml";
  std::ofstream(latin, std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<XMLBIBLE biblename=\"Biblia en espa\xF1ol\">"
         "<BIBLEBOOK bnumber=\"19\"><CHAPTER cnumber=\"23\">"
         "<VERS vnumber=\"1\">Jehov\xE1 es mi pastor; nada me faltar\xE1.</VERS>"
         "<VERS vnumber=\"2\">En lugares de delicados pastos me har\xE1 descansar.</VERS>"
         "<VERS vnumber=\"2\">En lugares de delicados pastos me har\xE1 yacer.</VERS>"
         "</CHAPTER></BIBLEBOOK></XMLBIBLE>\n";
  const fs::path unreadable = home_ / "salmos.json";
  std::ofstream(unreadable, std::ios::binary)
      << "{\"name\":\"Biblia\",\"verses\":[{\"book\":19,\"chapter\":23,\"verse\":1,\"text\":\"Jehov\xE1\"}]}";

  // Ctrl+F, then back to the Bible panel's Import a Bible…, which puts the
  // keyboard on Choose.
  auto open_import = [&] {
    const size_t from = c_->output().size();
    return keys("ctrl+f") && keys("shift+Tab") && keys("Return") &&
           c_->wait_for_line_after(from, "vantora: bible import open, the keyboard on Choose a Bible file", seconds(30)) &&
           keys("Return");
  };
  ASSERT_TRUE(open_import()) << c_->output();
  ASSERT_TRUE(choose_in_dialog("Import a Bible", latin.string()));
  ASSERT_TRUE(c_->wait_for_line("vantora: bible import shows Biblia en espa\u00F1ol, 2 verses, xml; 1 verse is given "
                                "twice in the file; the later text is kept.",
                                seconds(60)))
      << c_->output();
  photograph("bible-import-kept");

  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(keys("Escape") && open_import()) << c_->output();
  ASSERT_TRUE(choose_in_dialog("Import a Bible", unreadable.string()));
  ASSERT_TRUE(c_->wait_for_line("vantora: bible import says salmos.json: This file's text is not UTF-8, and the file "
                                "does not say which encoding it uses. Open it in a text editor, save it as UTF-8 and "
                                "import it again.",
                                seconds(60)))
      << c_->output();
  photograph("bible-import-refused");
}

INSTANTIATE_TEST_SUITE_P(Screens, BibleImportPane, ::testing::Values(Screen{1280, 720}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

INSTANTIATE_TEST_SUITE_P(Screens, RemoteLinkPane, ::testing::Values(Screen{1280, 720}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

INSTANTIATE_TEST_SUITE_P(Screens, SongSearch, ::testing::Values(Screen{1280, 720}, Screen{1920, 1080}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

INSTANTIATE_TEST_SUITE_P(Screens, SongSearchOffline, ::testing::Values(Screen{1920, 1080}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

// A service heard on this computer as the engine gives it (no capitals, no
// punctuation), kept in the history by the core's own session commands,
// and a Bible module as such programs ship one: a Windows program with the
// Bible's XML carried in it.
const char* const SERMON_FINALS[] = {
    "good morning church it is so good to be together in the house of the lord this morning",
    "turn with me to romans chapter eight verse twenty eight and we know that all things work together for good",
    "grace is not something we earn grace is the gift of god given freely to every one of us who believes",
    "when the storms of life come and they will come we can hold on to the promise that he is working in all of it",
    "so this week remember that nothing can separate us from the love of god which is in christ jesus our lord",
    "let us pray together and thank him for his mercy and his faithfulness to us and to our families amen",
};

class ServiceMaterial : public OperatorPanes {
 protected:
  void prepare_home() override {
    const fs::path data = home_ / "data" / "app.vantora.desktop";
    fs::create_directories(data);
    std::string script = "{\"session\":\"start\"}\n";
    for (const char* f : SERMON_FINALS) script += std::string("{\"transcript\":{\"text\":\"") + f + "\",\"isFinal\":true}}\n";
    script += "{\"session\":\"end\"}\n";
    auto run = vantora::testing::run_process({VANTORA_INVOKE, "--app-data", data.string()}, script);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    fs::create_directories(home_ / "modules");
    std::ofstream(home_ / "modules" / "OEM.EXE", std::ios::binary)
        << std::string("MZ\x90\x00", 4) << "This program cannot be run in DOS mode." << std::string(600, '\x07')
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?><XMLBIBLE biblename=\"Module Bible\"><INFORMATION>"
           "<title>Old English Module</title><identifier>OEM</identifier><language>en</language></INFORMATION>"
           "<BIBLEBOOK bnumber=\"43\"><CHAPTER cnumber=\"3\"><VERS vnumber=\"16\">For God so loued the world, that "
           "he gaue his only begotten Sonne</VERS><VERS vnumber=\"17\">For God sent not his Sonne into the world to "
           "condemne the world</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>"
        << std::string(300, '\0');
  }

  // Two hymns in one ChordPro file, written as their players keep them:
  // chords, a grid, chord definitions, transposing and printer's settings
  // that the words on the display must not carry.
  void hymns() {
    fs::create_directories(home_ / "songs");
    std::ofstream(home_ / "songs" / "Easter hymns.cho")
        << "{title: Christ the Lord Is Risen Today}\n{subtitle: Easter hymn}\n{artist: Charles Wesley}\n{key: C}\n"
           "{capo: 2}\n{transpose: 2}\n{define: C base-fret 1 frets x 3 2 0 1 0}\n{chord: G7}\n{columns: 2}\n"
           "{c: Verse 1}\n[C]Christ the Lord is [G]risen to[C]day, Al[F]le[C]lu[G]ia!\n"
           "Sons of [C]men and [G]angels say, Al[F]le[C]lu[G]ia!\n"
           "{start_of_grid}\n| C . . . | G . . . |\n{end_of_grid}\n"
           "{soc}\nRaise your joys and triumphs high, Alleluia!\n{eoc}\n"
           "{c: Verse 2}\n[C] [G] [C]\nLove's redeeming work is done, Alleluia!\n{chorus}\n"
           "{new_song}\n{t: Crown Him with Many Crowns}\n{artist: Matthew Bridges}\n{key: D}\n"
           "[D]Crown him with many crowns, the [A]Lamb upon his throne\n";
  }

  // Three flat pictures, named so their order is the file names'.
  void pictures() {
    fs::create_directories(home_ / "Easter pictures");
    const std::pair<const char*, uint32_t> colours[] = {{"01 cross.png", 0xc02020}, {"02 tomb.png", 0x20a040}, {"10 risen.png", 0x2040d0}};
    for (const auto& [name, rgb] : colours) {
      Picture p{320, 180, std::vector<uint32_t>(320 * 180, rgb)};
      ASSERT_TRUE(p.write_png((home_ / "Easter pictures" / name).string())) << name;
    }
  }

  // The end of the program and a start again on the same home.
  void restart() {
    ASSERT_EQ(c_->terminate(seconds(30)), 0);
    std::ofstream(shots() / ("panes-" + size_ + "-program-first-run.log")) << c_->output();
    c_.reset();
    ASSERT_NO_FATAL_FAILURE(launch());
  }
};

std::string whole_transcript() {
  std::string t;
  for (const char* f : SERMON_FINALS) t += (t.empty() ? "" : " ") + std::string(f);
  return t;
}

TEST_P(ServiceMaterial, StudioPostsAreKeptWithTheServiceAndOpenAgainAfterARestart) {
  // Alt+U: the Studio's own page, the keyboard on reading the service back.
  ASSERT_TRUE(keys("alt+u"));
  ASSERT_TRUE(c_->wait_for_line("vantora: studio keeps nothing for the service", seconds(30))) << c_->output();
  ASSERT_TRUE(c_->wait_for_line("vantora: studio page open, the keyboard on Read the transcript", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Return"));
  shows("broadcast studio says ", "Put right what was misheard, then make the posts.");
  // Enter again makes the posts: the summariser's sentences, not the
  // transcript again, kept with the service by themselves.
  ASSERT_TRUE(keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: studio post Key Takeaways: ", seconds(60))) << c_->output();
  ASSERT_TRUE(c_->wait_for_line("vantora: studio keeps corrected-transcript, social-posts for the service", seconds(30)))
      << c_->output();
  const std::string takeaways = latest(c_->output(), "studio post Key Takeaways: ");
  EXPECT_EQ(takeaways.find(whole_transcript()), std::string::npos) << takeaways;
  EXPECT_NE(takeaways.find("Today's Key Points"), std::string::npos) << takeaways;
  EXPECT_EQ(latest(c_->output(), "studio post Full Summary: ").find(whole_transcript()), std::string::npos);
  photograph("studio-posts");

  // Settings, Account says where the data on this computer stands.
  size_t from = c_->output().size();
  ASSERT_TRUE(keys("Escape") && keys("alt+e"));
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: settings show listening", seconds(30))) << c_->output();
  for (const char* next : {"keys", "display", "church", "account"}) {
    from = c_->output().size();
    ASSERT_TRUE(keys("Down"));
    ASSERT_TRUE(c_->wait_for_line_after(from, std::string("vantora: settings show ") + next, seconds(30))) << next;
  }
  ASSERT_TRUE(c_->wait_for_line("vantora: data securing says Not signed in: transcripts, recordings and notes on this computer are not locked to an account.", seconds(30)))
      << c_->output();
  photograph("settings-account-data");
  ASSERT_TRUE(keys("Escape"));

  // Started again, the Studio opens what was kept: the keyboard is on it.
  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_TRUE(keys("alt+u"));
  ASSERT_TRUE(c_->wait_for_line("vantora: studio keeps corrected-transcript, social-posts for the service", seconds(30)))
      << c_->output();
  ASSERT_TRUE(c_->wait_for_line("vantora: studio page open, the keyboard on Open all of it", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: studio post Key Takeaways: ", seconds(30))) << c_->output();
  EXPECT_EQ(latest(c_->output(), "studio post Key Takeaways: "), takeaways);
  shows("broadcast studio says ", "Everything kept for this service is open again");
  photograph("studio-reopened");
}

TEST_P(ServiceMaterial, ABibleModuleShippedAsAProgramIsImported) {
  // Ctrl+F, then back to the Bible panel's Import a Bible…; its dialog
  // says which modules it reads and has the keyboard on Choose.
  ASSERT_TRUE(keys("ctrl+f") && keys("shift+Tab") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: bible import open, the keyboard on Choose a Bible file", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Return"));
  ASSERT_TRUE(choose_in_dialog("Import a Bible", (home_ / "modules" / "OEM.EXE").string()));
  // The page read the Bible inside; the keyboard is on the confirmation:
  // Space ticks it, Tab, Enter imports.
  ASSERT_TRUE(c_->wait_for_line("vantora: bible import shows Old English Module, 2 verses, exe", seconds(60))) << c_->output();
  photograph("bible-module-review");
  ASSERT_TRUE(keys("space") && keys("Tab") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: bible import says “Old English Module” is imported with 2 verses", seconds(60)))
      << c_->output();
  photograph("bible-module-imported");
}

TEST_P(ServiceMaterial, TwoHymnsOfOneChordProFileAreImportedWithOnlyTheirWords) {
  ASSERT_NO_FATAL_FAILURE(hymns());
  // Alt+I: the Songs tab, the keyboard on its search; back past Close,
  // Paste…, Web page…, EasyWorship… and Folder… to Song files….
  ASSERT_TRUE(keys("alt+i"));
  ASSERT_TRUE(c_->wait_for_line("vantora: songs listed for “”: ", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("shift+Tab", 6) && keys("Return"));
  ASSERT_TRUE(choose_in_dialog("Import song files", (home_ / "songs" / "Easter hymns.cho").string()));
  // Both songs found, with their keys; the keyboard is on Import.
  ASSERT_TRUE(c_->wait_for_line("vantora: songs found Christ the Lord Is Risen Today (C), Crown Him with Many Crowns (D)", seconds(30)))
      << c_->output();
  photograph("chordpro-review");
  ASSERT_TRUE(keys("Return"));
  shows("songs says ", "2 songs imported.");
  // Found again from the search, opened and put up: its parts are the
  // file's, its words without a chord, a grid or a directive.
  size_t from = c_->output().size();
  ASSERT_TRUE(xs_->type("Christ the Lord Is Risen Today") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: songs listed for “Christ the Lord Is Risen Today”: ", seconds(30)))
      << c_->output();
  from = c_->output().size();
  ASSERT_TRUE(keys("Down") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: song open: Christ the Lord Is Risen Today", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Return"));
  settles("live bar steps ", "Song Christ the Lord Is Risen Today: Verse 1* Chorus Verse 2 Chorus");
  // F5: live on the display; → twice steps to the second verse.
  ASSERT_TRUE(keys("Escape") && keys("F5"));
  ASSERT_TRUE(xs_->find_window(DISPLAY_TITLE, seconds(30))) << c_->output();
  shows("display shows ", "Christ the Lord is risen today, Alleluia! Sons of men and angels say, Alleluia!");
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(keys("Right", 2));
  settles("live bar steps ", "Song Christ the Lord Is Risen Today: Verse 1 Chorus Verse 2* Chorus");
  shows("display shows ", "Love's redeeming work is done, Alleluia!");
  for (const char* prefix : {"display shows ", "live bar steps "}) {
    const std::string line = latest(c_->output(), prefix);
    EXPECT_EQ(line.find_first_of("{}[]|"), std::string::npos) << prefix << line;
  }
  photograph("chordpro-song-up");
}

TEST_P(ServiceMaterial, APictureFolderStepsThroughItsPicturesByKey) {
  ASSERT_NO_FATAL_FAILURE(pictures());
  // Alt+B, Sources: past the camera, screen, web page, phone, NDI and media
  // buttons to Picture folder; its folder chosen in the system's dialog.
  ASSERT_TRUE(keys("alt+b") && keys("Tab", 16) && keys("Return"));
  ASSERT_TRUE(choose_folder_in_dialog("Choose a folder of pictures", (home_ / "Easter pictures").string()));
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(c_->wait_for_line("vantora: slideshow shows 1 of 3: 01 cross.png", seconds(30))) << c_->output();
  shows("broadcast sources say ", "Easter pictures: Main");
  ASSERT_TRUE(c_->wait_for_line("vantora: program picture 01 cross.png 320×180", seconds(30))) << c_->output();
  photograph("pictures-first");
  // The keyboard is on the row: → twice, then ← back.
  ASSERT_TRUE(keys("Right"));
  ASSERT_TRUE(c_->wait_for_line("vantora: slideshow shows 2 of 3: 02 tomb.png", seconds(30))) << c_->output();
  ASSERT_TRUE(keys("Right"));
  ASSERT_TRUE(c_->wait_for_line("vantora: slideshow shows 3 of 3: 10 risen.png", seconds(30))) << c_->output();
  const size_t from = c_->output().size();
  ASSERT_TRUE(keys("Left"));
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: slideshow shows 2 of 3: 02 tomb.png", seconds(30))) << c_->output();
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: program picture 02 tomb.png 320×180", seconds(30))) << c_->output();
  photograph("pictures-second");
}

// Stopped (a shutdown, a signal) while the operator has a dialog open: the
// program still ends, and in order.
TEST_P(ServiceMaterial, TheProgramEndsWithAFolderDialogLeftOpen) {
  ASSERT_TRUE(keys("alt+b") && keys("Tab", 16) && keys("Return"));
  ASSERT_TRUE(xs_->find_window("Choose a folder of pictures", seconds(30))) << c_->output();
  EXPECT_EQ(c_->terminate(seconds(30)), 0) << "the program did not end with the dialog open";
  c_.reset();
}

// The speech model closed the program as it started to listen: the note
// its guard left is found at the next start.
class HeldBackModel : public OperatorPanes {
 protected:
  void prepare_home() override {
    const fs::path data = home_ / "data" / "app.vantora.desktop";
    fs::create_directories(data);
    // The model this computer listens with, as the core names it.
    auto run = vantora::testing::run_process({VANTORA_INVOKE, "--app-data", data.string()}, "{\"cmd\":\"local_stt_status\"}\n");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    auto text_of = [&](const std::string& key) -> std::string {
      const auto at = run.out.find("\"" + key + "\":\"");
      if (at == std::string::npos) return {};
      const auto from = at + key.size() + 4;
      return run.out.substr(from, run.out.find('"', from) - from);
    };
    std::string model = fs::path(text_of("path")).filename().string();
    if (model.empty()) model = text_of("file");
    ASSERT_FALSE(model.empty()) << run.out;
    fs::create_directories(data / "models");
    std::ofstream(data / "models" / ".loading") << "listen\nmodel=" << model << "\ndevices=\n";
  }
};

TEST_P(HeldBackModel, TheListeningPanelSaysItBeforeStartAndTryAgainLiftsIt) {
  const std::string block =
      "Transcribing on this computer closed Vantora the last time it started, as it started to listen. It waits until "
      "you choose Try again in Settings, Listening; or transcribe online.";
  shows("listening panel says ", block);
  photograph("model-held-back");
  // Alt+E: Settings on Listening, the keyboard on Try again; Enter.
  ASSERT_TRUE(keys("alt+e"));
  ASSERT_TRUE(c_->wait_for_line("vantora: settings show listening", seconds(30))) << c_->output();
  photograph("model-held-back-settings");
  ASSERT_TRUE(keys("Return"));
  bool lifted = false;
  for (int i = 0; i < 150 && !lifted; ++i) {
    const std::string now = latest(c_->output(), "listening panel says ");
    lifted = now.starts_with("Not listening. Next Start: ") && now.find("closed Vantora") == std::string::npos;
    if (!lifted) c_->wait_for_line_after(c_->output().size(), "vantora: listening panel says ", std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(lifted) << latest(c_->output(), "listening panel says ");
  ASSERT_TRUE(keys("Escape"));
  photograph("model-tried-again");
}

INSTANTIATE_TEST_SUITE_P(Screens, HeldBackModel, ::testing::Values(Screen{1280, 720}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

INSTANTIATE_TEST_SUITE_P(Screens, ServiceMaterial, ::testing::Values(Screen{1920, 1080}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

INSTANTIATE_TEST_SUITE_P(Screens, OperatorPanes, ::testing::Values(Screen{1280, 720}, Screen{1920, 1080}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

}  // namespace
}  // namespace vantora::e2e
