/*
 * Gives each test its own folder tree and database, and Ports wired to the fixture's members, so a
 * test can set now between calls and look into scoped and trash afterwards.
 */
#pragma once
// A library on a scratch folder on disk (app data, Videos) and the user
// database opened there as the program opens it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "app/library/library.h"
#include "app/user_db/user_db.h"
#include "platform/trash_fake.h"

namespace vantora::library::test {

namespace fs = std::filesystem;

// The process id and the counter keep parallel runs and repeated calls apart; a leftover folder
// under a reused process id is emptied first.
inline fs::path scratch_dir(const std::string& what) {
  static std::atomic<int> n{0};
  // The build tree is on a real disk (the trash needs one); /tmp may not be.
  fs::path dir = fs::path(VANTORA_BINARY_DIR) / "test-scratch" /
                 ("library-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_dir("t");
    app_data = root / "data";
    videos = root / "Videos";
    fs::create_directories(app_data);
    fs::create_directories(videos);
    auto opened = user_db::open_songs_db(std::nullopt, app_data / user_db::USER_DB_FILE);
    ASSERT_TRUE(opened) << fmt_app_error(opened.error());
    db.emplace(std::move(opened->user));
    // Work runs straight on the test's connection, with no slot or lock in between.
    ports.user_db = [this](const std::function<Result<void>(db::Connection&)>& work) { return work(*db); };
    ports.folders = Folders{app_data, videos};
    ports.scope = [this](const fs::path& p) -> Result<void> {
      scoped.push_back(p);
      return {};
    };
    ports.trash = &trash;
    // Reads now at each call, so a changed value takes effect at once.
    ports.now_text = [this] { return now; };
  }
  void TearDown() override {
    // The error code overload keeps a failed clean-up from throwing out of the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path media() const { return videos / DEFAULT_MEDIA_FOLDER; }
  // SQLite's running total for this connection; equal values before and after a call show that it
  // changed no rows.
  int64_t total_changes() { return *db->query_value<int64_t>("SELECT total_changes()"); }

  fs::path root, app_data, videos;
  std::optional<db::Connection> db;
  platform::FakeTrash trash;
  std::vector<fs::path> scoped;
  std::string now = "2026-12-17T07:00:00Z";
  Ports ports;
};

}  // namespace vantora::library::test
