// Media library timings, each side by side with a peer on the same work:
//  - BM_ListLibrary5000: library_list over 5,000 entries (images, videos,
//    PDFs and decks, half of their files on disk, 50 presentations), through
//    the user database slot's lock, against the raw SQLite interface reading
//    the same rows with the same statements and testing each file the same
//    way; both sides must answer every entry, with as many present files;
//  - BM_ScanFolder10000: library_scan_folder over 10,000 files in nested
//    folders (media of every kind, text files, hidden files and folders),
//    with its asset step into a scope like the web views' one, against a
//    bare readdir walk that keeps the same names and sorts them the same way;
//    both sides must find the same files.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/library/library.h"
#include "app/library/media_kind.h"
#include "app/shell/utilities.h"
#include "app/user_db/user_db.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
namespace vl = vantora::library;

// A scratch directory for one benchmark run. The process id in its name keeps runs going on at the
// same time apart. Both benchmarks declare it before anything that uses it, so it is destroyed
// last, after the database connections to files inside it are gone.
struct Folder {
  fs::path path;
  Folder() {
    path = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("library-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so that old files cannot add
    // to the counts.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

// Ends the whole process instead of skipping the benchmark, because timings over a half-filled
// library or database would still look like results.
void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
  }
}

const char* const WORDS[] = {"Welcome", "Easter", "Sunrise", "Baptism", "Choir", "Offering", "Advent", "Youth",
                             "Mission", "Harvest", "Communion", "Prayer", "Worship", "Lent", "Pentecost"};
// Each of these must be a kind the library knows: the listing set-up dereferences the result of
// library_kind_for_path without testing it.
const char* const EXTENSIONS[] = {"png", "jpg", "mp4", "mov", "pdf", "pptx", "webp", "m4v"};

// ---------------------------------------------------------------- listing

struct RawLister {
  sqlite3* db = nullptr;
  explicit RawLister(const fs::path& file) { must(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "raw open"); }
  ~RawLister() { sqlite3_close(db); }
  struct Row {
    std::string id, name, kind, path, tags, added, origin;
    bool exists = false;
  };
  // The same two reads, the same file test; answers rows and present files.
  std::pair<size_t, size_t> list() {
    sqlite3_stmt* p = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, name, created_at, updated_at, slide_count, thumb FROM presentations "
                       "ORDER BY updated_at DESC, name ASC",
                       -1, &p, nullptr);
    // The thumbnails never leave this method; reading and copying them is part of the work being
    // timed.
    std::vector<std::pair<std::string, std::string>> thumbs;
    while (sqlite3_step(p) == SQLITE_ROW) {
      // The thumb column may be NULL and then becomes an empty string, while the id is taken to be
      // non-null.
      auto t = sqlite3_column_text(p, 5);
      thumbs.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(p, 0)),
                          t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(p);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, name, kind, path, size_bytes, duration_ms, collection, tags_json, thumb_path, "
                       "added_at, last_used_at, use_count, origin, owned FROM library_items "
                       "ORDER BY added_at DESC, name ASC",
                       -1, &s, nullptr);
    std::vector<Row> rows;
    // Copies the column at once, since SQLite's pointer is good only until the next step or
    // finalize; NULL becomes an empty string.
    auto text = [&](int i) {
      auto t = sqlite3_column_text(s, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    size_t present = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      // The indexes follow the SELECT above: 7 is tags_json, 9 is added_at and 12 is origin.
      // Changing the column list means changing these too.
      Row r{text(0), text(1), text(2), text(3), text(7), text(9), text(12)};
      struct stat st{};
      // A "presentation:" path names no file, so it counts as present without a stat call. For the
      // rest a regular file is needed; a directory at that path counts as absent.
      r.exists = r.path.starts_with("presentation:") || (::stat(r.path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
      present += r.exists;
      rows.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    return {rows.size(), present};
  }
};

void BM_ListLibrary5000(benchmark::State& state) {
  Folder folder;
  const fs::path file = folder.path / "user-songs.db";
  auto opened = vantora::user_db::open_songs_db(std::nullopt, file);
  must(opened.has_value(), "user database");
  std::mutex lock;  // the slot's lock, as the program holds it
  vl::Ports ports;
  // Nothing else contends for this lock here, so each call pays for an uncontended lock and
  // unlock.
  ports.user_db = [&](const std::function<vantora::Result<void>(vantora::db::Connection&)>& work) {
    std::lock_guard<std::mutex> l(lock);
    return work(opened->user);
  };
  ports.folders = {folder.path, folder.path / "Videos"};
  ports.now_text = [] { return std::string("2026-12-17T07:00:00Z"); };
  // The fixed seed repeats the same draws from run to run, so timings of different runs are over
  // like data.
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> word(0, std::size(WORDS) - 1), ext(0, std::size(EXTENSIONS) - 1);
  std::uniform_int_distribution<int> day(1, 28), sec(0, 86399);
  size_t on_disk = 0;
  auto& db = opened->user;
  // One transaction around all the inserts; otherwise each would commit by itself and the set-up
  // would take far longer.
  must(db.execute_batch("BEGIN").has_value(), "begin");
  for (int i = 0; i < 5000; ++i) {
    vl::LibraryItem item;
    item.id = vl::new_item_id();
    // The running number makes every name, and so every path below, distinct. That lets on_disk
    // stand for the number of files really created.
    item.name = std::string(WORDS[word(rng)]) + " " + std::to_string(i);
    const char* e = EXTENSIONS[ext(rng)];
    item.kind = std::string(*vl::library_kind_for_path(std::string("x.") + e));
    item.path = (folder.path / "media" / (item.name + "." + e)).string();
    item.size_bytes = 1000 + i;
    item.tags = {WORDS[word(rng)], WORDS[word(rng)]};
    char added[32];
    // Months go round with i (i = 13 gives 02) and days stop at 28, so every date exists. Hour,
    // minute and second come from three separate draws. Zero padding makes the text sort in time
    // order, which the ORDER BY on added_at relies on.
    std::snprintf(added, sizeof added, "2026-%02d-%02dT%02d:%02d:%02dZ", 1 + i % 12, day(rng), sec(rng) / 3600,
                  sec(rng) / 60 % 60, sec(rng) % 60);
    item.added_at = added;
    item.origin = i % 7 ? "library" : "stock";
    must(vl::insert_library_item(db, item).has_value(), "insert");
    // Even numbers get a file, so 2,500 of the 5,000 entries are present and the others name a
    // missing path.
    if (i % 2 == 0) {
      fs::create_directories(fs::path(item.path).parent_path());
      std::ofstream(item.path) << "x";
      ++on_disk;
    }
  }
  for (int i = 0; i < 50; ++i) {
    // The 15 words repeat over the 50 decks, so the ids are what tells them apart. All share one
    // updated_at, which leaves their order to the name.
    must(db.execute("INSERT INTO presentations (id, name, created_at, updated_at, slide_count, thumb, deck_json) "
                    "VALUES (?1, ?2, '2026-01-01T00:00:00.000Z', '2026-02-01T00:00:00.000Z', 4, ?3, '{}')",
                    {"deck-" + std::to_string(i), std::string("Sermon ") + WORDS[i % std::size(WORDS)],
                     "data:image/png;base64,iVBORw0KGgo="})
             .has_value(),
         "presentation");
  }
  must(db.execute_batch("COMMIT").has_value(), "commit");
  // Done before timing so that the first pair does not pay for adding the 50 rows, and so that the
  // peer, which reads library_items alone for its count, finds them there.
  must(vl::library_list(ports).has_value(), "first listing brings the presentations in");
  RawLister peer(file);
  // 5,000 items and 50 presentations; of these 2,500 + 50 = 2,550 are present.
  const size_t want = 5050, present = on_disk + 50;
  std::vector<vb::PairTimes> pairs;
  size_t turns = 0;
  // Once false it stays false, so one wrong turn fails the whole run.
  bool agreed = true;
  for (auto _ : state) {
    // The flag alternates from turn to turn, so over the 60 iterations each value is passed 30
    // times.
    pairs.push_back(vb::timed_pair(
        turns % 2 == 0,
        [&] {
          return vb::seconds_of([&] {
            auto r = vl::library_list(ports);
            size_t here = 0;
            // This count is inside the timed part, as the peer also counts its present files while
            // being timed.
            if (r) for (const auto& v : *r) here += v.exists;
            agreed = agreed && r && r->size() == want && here == present;
          });
        },
        [&] {
          return vb::seconds_of([&] {
            auto [rows, here] = peer.list();
            agreed = agreed && rows == want && here == present;
          });
        }));
    ++turns;
  }
  if (!agreed) state.SkipWithError("a side did not list every entry with its presence");
  vb::set_spread(state, "program_over_raw_sqlite", vb::time_ratios(pairs));
}
BENCHMARK(BM_ListLibrary5000)->Iterations(60)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- scanning

void bare_walk(const std::string& dir, std::vector<std::pair<std::string, std::string>>& out) {
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened adds nothing and the walk goes on.
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    // Besides hidden entries this drops "." and "..", without which the recursion would not end.
    if (e->d_name[0] == '.') continue;
    // Copied before going deeper, as the entry is overwritten by later reads. Each level keeps its
    // directory open while its subfolders are walked.
    std::string path = dir + "/" + e->d_name;
    if (e->d_type == DT_DIR) {
      bare_walk(path, out);
    } else if (vl::library_kind_for_path(e->d_name)) {
      out.emplace_back(e->d_name, std::move(path));
    }
  }
  ::closedir(d);
}

void BM_ScanFolder10000(benchmark::State& state) {
  Folder folder;
  const fs::path root = folder.path / "Sermons";
  std::mt19937 rng(5);
  std::uniform_int_distribution<size_t> word(0, std::size(WORDS) - 1);
  // A mix of media and other extensions, one in capitals; which of them count is left to
  // library_kind_for_path on the peer's side.
  const char* const ALL[] = {"png", "JPG", "mp4", "mov", "pdf", "pptx", "webp", "txt", "mkv", "docx", "svg"};
  std::uniform_int_distribution<size_t> ext(0, std::size(ALL) - 1);
  size_t made = 0;
  for (int year = 2015; made < 10000; ++year) {
    for (int month = 1; month <= 12 && made < 10000; ++month) {
      fs::path dir = root / std::to_string(year) / (std::to_string(month) + " " + WORDS[word(rng)]);
      fs::create_directories(dir);
      // A full folder holds 70 files, so a year holds 840. Eleven years make 9,240, ten more
      // folders 9,940, and the last folder stops at 60.
      for (int i = 0; i < 70 && made < 10000; ++i, ++made) {
        // Numbers 0, 23, 46 and 69 get a leading dot, four hidden files in a full folder. The
        // number also keeps names within a folder distinct.
        std::string name = std::string(i % 23 == 0 ? "." : "") + WORDS[word(rng)] + " " + std::to_string(i) + "." +
                           ALL[ext(rng)];
        std::ofstream(dir / name) << "x";
      }
    }
  }
  fs::create_directories(root / ".thumbnails");
  // These names have no leading dot themselves, so they stay out of the results only if the hidden
  // folder is skipped as a whole.
  for (int i = 0; i < 50; ++i) std::ofstream(root / ".thumbnails" / (std::to_string(i) + ".png")) << "x";
  std::mutex scope_lock;
  std::set<std::string, std::less<>> scope;  // as the web views' scope keeps its files
  vl::Ports ports;
  ports.folders = {folder.path, folder.path};
  ports.scope = [&](const fs::path& canonical) -> vantora::Result<void> {
    std::lock_guard<std::mutex> l(scope_lock);
    scope.insert(canonical.string());
    return {};
  };
  std::vector<vb::PairTimes> pairs;
  size_t turns = 0;
  bool agreed = true;
  std::vector<std::string> first;
  for (auto _ : state) {
    // Both lists start empty each turn; bare_walk appends, so a list kept between turns would hold
    // every file twice by the second.
    std::vector<std::string> ours;
    std::vector<std::pair<std::string, std::string>> theirs;
    pairs.push_back(vb::timed_pair(
        turns % 2 == 0,
        [&] {
          return vb::seconds_of([&] {
            auto r = vl::library_scan_folder(ports, root.string(), true);
            // A failed scan leaves the list empty, which the check below counts as disagreement.
            if (r) ours = std::move(*r);
          });
        },
        [&] {
          return vb::seconds_of([&] {
            bare_walk(root.string(), theirs);
            // Compares bare names, not paths; files of the same name in different folders keep the
            // order in which the walk met them.
            std::stable_sort(theirs.begin(), theirs.end(), [](const auto& a, const auto& b) {
              return vantora::natural_compare(a.first, b.first) < 0;
            });
          });
        }));
    // Compared outside the timed parts. A multiset ignores order but still notices a path reported
    // twice.
    std::multiset<std::string> a(ours.begin(), ours.end()), b;
    for (auto& t : theirs) b.insert(t.second);
    // The scope is kept across turns, but as a set it does not grow when the same paths come
    // again, so its size must still match a single scan.
    agreed = agreed && !ours.empty() && a == b && scope.size() == ours.size();
    ++turns;
  }
  if (!agreed) state.SkipWithError("the two sides did not find the same files");
  vb::set_spread(state, "program_over_readdir_walk", vb::time_ratios(pairs));
}
BENCHMARK(BM_ScanFolder10000)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
