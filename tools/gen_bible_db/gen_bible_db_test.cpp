// Runs the generator on two small module dumps and reads the result.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/db/connection.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GenBibleDb, BuildsTheLayoutFromDumps) {
  fs::path dir = fs::temp_directory_path() / ("vantora-gen-bible-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "kjv.imp") << "$$$[ Module Heading ]\n\n"
                                    "$$$Genesis 1:0\n<title>Genesis</title>\n"
                                    "$$$Genesis 1:1\nIn the <w>beginning</w> God.\n"
                                    "$$$III John 1:14\nBut I trust\n"
                                    "$$$John 3:16\n\xC2\xB6 For God<note>a note</note> so loved\n";
  std::ofstream(dir / "web.imp") << "$$$Genesis 1:1\nIn the beginning, God\n"
                                    "$$$III John 1:14\nbut I hope\n"
                                    "$$$III John 1:15\nPeace be to you.\n"
                                    "$$$Tobit 1:1\nnot in the canon\n"
                                    "$$$Matthew 1:1\nno such chapter in the first module\n";
  fs::path out = dir / "data" / "bible.db";
  ASSERT_EQ(run({GEN_BIBLE_DB, "--out", out.string(), "--translation", "KJV=kjvmod=King James Version",
                 "--translation", "WEB=webmod=World English Bible", "--imp", "KJV=" + (dir / "kjv.imp").string(),
                 "--imp", "WEB=" + (dir / "web.imp").string()}),
            0);
  auto conn = vantora::db::Connection::open(out).value();
  EXPECT_EQ(conn.query_value<int64_t>("SELECT COUNT(*) FROM books").value(), 66);
  EXPECT_EQ(conn.query_value<std::string>("SELECT long_name FROM books WHERE book_number = 66").value(),
            "Revelation of John");
  EXPECT_EQ(conn.query_value<int64_t>("SELECT COUNT(*) FROM verses").value(), 3);
  EXPECT_EQ(conn.query_value<std::string>("SELECT kjv_text FROM verses WHERE book_number = 43").value(),
            "For God so loved");
  // A verse the second module numbers beyond the first one's joins the last
  // verse of its chapter.
  EXPECT_EQ(conn.query_value<std::string>("SELECT web_text FROM verses WHERE book_number = 64").value(),
            "but I hope Peace be to you.");
  EXPECT_FALSE(conn.query_value<std::optional<std::string>>("SELECT web_text FROM verses WHERE book_number = 43")
                   .value()
                   .has_value());
  EXPECT_EQ(conn.query_value<int64_t>("SELECT rowid FROM verses_fts WHERE verses_fts MATCH 'web_text : hope'").value(),
            conn.query_value<int64_t>("SELECT id FROM verses WHERE book_number = 64").value());
  EXPECT_EQ(conn.query_value<std::string>("SELECT group_concat(code || ':' || sort_order, ',') FROM translations").value(),
            "KJV:1,WEB:2");
  EXPECT_FALSE(fs::exists(dir / "data" / "bible.db.tmp"));

  // Bad arguments fail and leave the finished file alone.
  EXPECT_NE(run({GEN_BIBLE_DB, "--out", out.string(), "--translation", "kjv=x=y", "--imp",
                 "kjv=" + (dir / "kjv.imp").string()}),
            0);
  EXPECT_EQ(vantora::db::Connection::open(out).value().query_value<int64_t>("SELECT COUNT(*) FROM verses").value(), 3);
  fs::remove_all(dir);
}

}  // namespace
