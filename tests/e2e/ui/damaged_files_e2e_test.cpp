// The real program started over a church's files that something outside it
// damaged: a settings.json cut in half, a transcriptions.db whose first page
// was overwritten, a user-songs.db and a notes.db that are not databases, an
// imported-bibles.db cut in half. The operator page says each in words as it
// opens, the damaged files are kept beside fresh ones, the church's name
// comes back from the half file, the history warning stands on the listening
// panel and in History, and Songs still lists the hymns that come with the
// program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/db/connection.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void keep(const Picture& p, const std::string& name) {
  fs::path dir = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
  fs::create_directories(dir);
  EXPECT_TRUE(p.write_png((dir / name).string())) << name;
}

// The window once it has painted what was just asked of it: a picture that
// differs from `before` (a sheet opened over the page), or the last one read.
std::optional<Picture> settled(XSession& x, unsigned long window, const std::optional<Picture>& before = {}) {
  std::optional<Picture> last;
  for (int i = 0; i < 50; ++i) {
    last = x.capture(window);
    if (last && last->ink() >= 0.005 && (!before || last->pixels != before->pixels)) {
      usleep(300 * 1000);  // the rest of the sheet's first paint
      return x.capture(window);
    }
    usleep(100 * 1000);
  }
  return last;
}

std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
  return out;
}

TEST(DamagedFiles, AreSaidAtStartAndKept) {
  auto x = XDisplay::start("1600x900x24");
  ASSERT_TRUE(x) << x.error();
  fs::path home = fs::path(::testing::TempDir()) / ("ui-damaged-" + std::to_string(getpid()));
  fs::remove_all(home);
  const fs::path data = home / "data" / "app.vantora.desktop";
  fs::create_directories(data);

  // Settings as the program writes them, cut in half by a failed copy.
  const std::string whole =
      "{\n  \"church_profile\": {\n    \"church_name\": \"Grace Hill Chapel\",\n    \"tagline\": \"Hope\"\n  },\n"
      "  \"mic_volume\": 80,\n  \"translation\": \"KJV\",\n  \"zz_after_the_cut\": \"lost\"\n}";
  const std::string half = whole.substr(0, whole.find("\"translation\"") + 6);
  { std::ofstream(data / "settings.json", std::ios::binary) << half; }
  // A history whose first page another program overwrote.
  {
    auto c = db::Connection::open(data / "transcriptions.db");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE sessions (id TEXT PRIMARY KEY); INSERT INTO sessions VALUES ('old');"));
    ASSERT_TRUE(c->close());
    std::fstream f(data / "transcriptions.db", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << std::string(100, 'Z');
  }
  const std::string damaged_history = slurp(data / "transcriptions.db");
  { std::ofstream(data / "user-songs.db", std::ios::binary) << std::string(8192, 'x'); }
  { std::ofstream(data / "notes.db", std::ios::binary) << std::string(8192, 'n'); }
  // Imported Bibles whose file lost its second half in a failed copy.
  {
    auto c = db::Connection::open(data / "imported-bibles.db");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(
        "CREATE TABLE imported_translations (code TEXT PRIMARY KEY, full_name TEXT NOT NULL, abbreviation TEXT,"
        " language TEXT, copyright TEXT, source_format TEXT, verse_count INTEGER NOT NULL DEFAULT 0,"
        " imported_at INTEGER NOT NULL, attestation_at INTEGER);"
        "CREATE TABLE imported_verses (translation TEXT NOT NULL, book_number INTEGER NOT NULL,"
        " chapter_number INTEGER NOT NULL, verse_number INTEGER NOT NULL, text TEXT NOT NULL,"
        " PRIMARY KEY (translation, book_number, chapter_number, verse_number)) WITHOUT ROWID;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
        " INSERT INTO imported_translations SELECT 'IMP_B' || i, 'Bible ' || i, 'B' || i, NULL, NULL, 'json', 1,"
        " 1, 1 FROM n;"));
    ASSERT_TRUE(c->close());
    const std::string whole_bibles = slurp(data / "imported-bibles.db");
    std::ofstream(data / "imported-bibles.db", std::ios::binary | std::ios::trunc)
        << whole_bibles.substr(0, whole_bibles.size() / 2);
  }
  const std::string damaged_bibles = slurp(data / "imported-bibles.db");

  std::optional<Child> c;
  {
    auto started = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home.string(), x->name());
    ASSERT_TRUE(started) << started.error();
    c.emplace(std::move(*started));
  }
  ASSERT_TRUE(c->wait_for_line("vantora: operator page ready", seconds(90))) << c->output();
  ASSERT_TRUE(c->wait_for_line("vantora: Settings file damaged: ", seconds(30))) << c->output();
  ASSERT_TRUE(c->wait_for_line("vantora: History file damaged: ", seconds(60))) << c->output();
  ASSERT_TRUE(c->wait_for_line("vantora: Notes file damaged: ", seconds(60))) << c->output();
  ASSERT_TRUE(c->wait_for_line("vantora: Imported Bibles file damaged: ", seconds(60))) << c->output();

  // The half file is kept as it was; the new one holds what it still read.
  auto kept_settings = names_starting(data, "settings.json.corrupt-");
  ASSERT_EQ(kept_settings.size(), 1u);
  EXPECT_EQ(slurp(data / kept_settings[0]), half);
  EXPECT_NE(slurp(data / "settings.json").find("Grace Hill Chapel"), std::string::npos);
  EXPECT_NE(c->output().find("kept as " + kept_settings[0]), std::string::npos) << c->output();
  // The damaged history is kept, and a fresh one is in its place.
  auto kept_history = names_starting(data, "transcriptions.db.damaged-");
  ASSERT_EQ(kept_history.size(), 1u);
  EXPECT_EQ(slurp(data / kept_history[0]), damaged_history);
  // The fresh file is made just after the old one is set aside: read-only,
  // so that looking never makes it.
  bool fresh_history = false;
  for (auto until = std::chrono::steady_clock::now() + seconds(20); !fresh_history && std::chrono::steady_clock::now() < until;) {
    if (fs::exists(data / "transcriptions.db"))
      if (auto fresh = db::Connection::open(data / "transcriptions.db", db::Connection::read_only_options()))
        fresh_history = fresh->query_value<int64_t>("SELECT count(*) FROM sessions").has_value();
    if (!fresh_history) usleep(100 * 1000);
  }
  EXPECT_TRUE(fresh_history) << "no fresh history file beside the damaged one";
  // The notes and the imported Bibles are kept as they were found.
  auto kept_notes = names_starting(data, "notes.db.damaged-");
  ASSERT_EQ(kept_notes.size(), 1u);
  EXPECT_EQ(slurp(data / kept_notes[0]), std::string(8192, 'n'));
  auto kept_bibles = names_starting(data, "imported-bibles.db.damaged-");
  ASSERT_EQ(kept_bibles.size(), 1u);
  EXPECT_EQ(slurp(data / kept_bibles[0]), damaged_bibles);

  auto xs = XSession::open(x->name());
  ASSERT_TRUE(xs) << "no XTEST on " << x->name();
  auto main = xs->find_window("Vantora", seconds(30));
  ASSERT_TRUE(main);
  ASSERT_TRUE(xs->activate(*main, seconds(20)));
  auto start_shot = settled(*xs, *main);
  if (start_shot) keep(*start_shot, "damaged-files-start.png");
  else ADD_FAILURE() << "cannot read the operator window";

  // History says it over the sessions (the fresh file holds none yet).
  size_t from = c->output().size();
  ASSERT_TRUE(xs->key("alt+h"));
  ASSERT_TRUE(c->wait_for_line_after(from, "vantora: history lists 0 sessions", seconds(30))) << c->output();
  if (auto shot = settled(*xs, *main, start_shot)) keep(*shot, "damaged-files-history.png");
  ASSERT_TRUE(xs->key("Escape"));

  // Songs: the shipped hymns, and the songs file's warning.
  from = c->output().size();
  ASSERT_TRUE(xs->key("alt+i"));
  ASSERT_TRUE(c->wait_for_line_after(from, "vantora: songs listed for “”: ", seconds(30))) << c->output();
  EXPECT_EQ(c->output().find("vantora: songs listed for “”: 0", from), std::string::npos) << c->output();
  EXPECT_NE(c->output().find("vantora: Songs file damaged: "), std::string::npos) << c->output();
  if (auto shot = settled(*xs, *main, start_shot)) keep(*shot, "damaged-files-songs.png");
  EXPECT_EQ(slurp(data / "user-songs.db"), std::string(8192, 'x')) << "the songs file is left as it was";
  c.reset();
  fs::remove_all(home);
}

}  // namespace
}  // namespace vantora::e2e
