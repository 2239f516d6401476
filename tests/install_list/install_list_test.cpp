// Every program the build, a script, a test, a benchmark or the program starts
// must come with a package of scripts/debian-packages.txt, or a fresh machine
// fails where a developer's passes because of something installed by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "tests/install_list/program_map.h"
#include "tests/install_list/scan.h"

namespace vantora::install_list {
namespace {

namespace fs = std::filesystem;

struct Found {
  std::string program;
  std::string where;  // file:line
  bool certain = false;
  bool system_path = false;
};

// Front-end code runs in the browser and starts nothing; this test's own
// cases name programs on purpose.
bool skipped_dir(const fs::path& dir, const fs::path& root) {
  const std::string name = dir.filename().string();
  if (name == ".git" || name == "node_modules") return true;
  if (fs::exists(dir / "CMakeCache.txt")) return true;  // a build tree
  const std::string rel = fs::relative(dir, root).generic_string();
  return rel == "ui/src" || rel == "ui/test" || rel == "ui/public" || rel == "tests/install_list";
}

std::vector<Found> scan_tree(const fs::path& root, const std::function<bool(std::string_view)>& known) {
  std::vector<Found> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) {
      if (skipped_dir(it->path(), root)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string text = read_text(it->path().string());
    Language lang = language_of(it->path(), std::string_view(text).substr(0, text.find('\n')));
    if (lang == Language::None) continue;
    const std::string rel = fs::relative(it->path(), root).generic_string();
    for (auto& s : starts_in(lang, text, known))
      found.push_back({s.program, rel + ":" + std::to_string(s.line), s.certain, s.system_path});
  }
  return found;
}

// Whether a program of that name is on this machine (PATH and the sbin folders).
bool on_this_machine(const std::string& program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.size(), path.find(':', start));
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string file = dir + "/" + program;
      struct stat st{};
      if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

// One line per fault. A program of the map needs one of its packages in the
// list; a program surely started that the map lacks is a fault when it is a
// system path or on this machine (a name that is neither is a program of the
// build tree or not a program at all).
std::vector<std::string> faults(const std::vector<Found>& found, const ProgramMap& map,
                                const std::set<std::string, std::less<>>& listed,
                                const std::function<bool(const std::string&)>& installed) {
  std::map<std::string, std::vector<std::string>> unlisted, unmapped;
  for (const auto& f : found) {
    if (auto it = map.packages.find(f.program); it != map.packages.end()) {
      bool ok = std::any_of(it->second.begin(), it->second.end(), [&](const auto& p) { return listed.contains(p); });
      if (!ok) unlisted[f.program].push_back(f.where);
    } else if (f.certain && (f.system_path || installed(f.program))) {
      unmapped[f.program].push_back(f.where);
    }
  }
  auto places = [](const std::vector<std::string>& where) {
    std::string text = where.front();
    for (size_t i = 1; i < std::min<size_t>(where.size(), 3); ++i) text += ", " + where[i];
    if (where.size() > 3) text += " and " + std::to_string(where.size() - 3) + " more";
    return text;
  };
  std::vector<std::string> out;
  for (const auto& [program, where] : unlisted) {
    std::string packages;
    for (const auto& p : map.packages.find(program)->second) packages += (packages.empty() ? "" : " or ") + p;
    out.push_back(program + " (started at " + places(where) + ") needs the Debian package " + packages +
                  ", which scripts/debian-packages.txt does not list");
  }
  for (const auto& [program, where] : unmapped)
    out.push_back(program + " (started at " + places(where) +
                  ") is not in scripts/program-packages.txt: add it there with its Debian package, and the "
                  "package to scripts/debian-packages.txt");
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST(InstallList, FindsWhereEachKindOfSourceStartsAProgram) {
  struct Case {
    const char* name;
    Language lang;
    const char* text;
    std::vector<std::string> want;  // "program:line", "?" after it when not certain, "/" when a system path
  };
  const Case cases[] = {
      {"argument vectors", Language::CLike,
       "auto r = Child::start({\"xrandr\", \"--setmonitor\"}, {{\"DISPLAY\", name}});\n"
       "const char* argv[] = {\"diatheke\", \"-b\", nullptr};\n"
       "int rc = posix_spawnp(&pid, \"diatheke\", &actions, nullptr, argv, environ);\n"
       "std::vector<char*> args = {const_cast<char*>(\"sqlite3\"), db.data()};\n",
       {"xrandr:1", "diatheke:2", "diatheke:3", "sqlite3:4"}},
      {"paths, command lines and names", Language::CLike,
       "return run_capture({\"/usr/bin/timeout\", \"60\", chromium, \"--headless\"});\n"
       "FILE* child = popen(\"printenv VK_LOADER_LAYERS_DISABLE\", \"r\");\n"
       "std::string text = capture(\"wrk -t2 -c64 http://127.0.0.1:\" + port);\n"
       "if (!have(\"nginx\")) return;\n",
       {"timeout:1/", "printenv:2", "wrk:3", "nginx:4?"}},
      {"comments, text and C++ spellings", Language::CLike,
       "// xrandr sets the monitors; Child::start({\"openbox\"}) in a comment\n"
       "/* popen(\"curl x\") */ usleep(10'000); char q = '\"';\n"
       "EXPECT_EQ(name, \"sort order\"); fail(\"xrandr failed\");\n"
       "auto j = R\"({\"id\": \"ls\"})\"; run({\"ffprobe\", \"-v\"});\n",
       {"ffprobe:4"}},
      {"JavaScript", Language::Js,
       "const re = /\"a|b/g; // spawn(\"no\")\n"
       "const out = execFileSync(\"ffprobe\", [\"-v\", \"error\"]);\n"
       "const exe = process.env.CHROMIUM ?? \"/usr/bin/chromium\";\n",
       {"ffprobe:2", "chromium:3?/"}},
      {"Python", Language::Python,
       "# subprocess.run([\"no\"])\n"
       "out = subprocess.run(\n"
       "    [\"diatheke\", \"-b\", MODULE],\n"
       "    check=True).stdout\n"
       "doc = \"\"\"subprocess.run([\"no\"])\"\"\"\n",
       {"diatheke:3"}},
      {"shell", Language::Shell,
       "#!/usr/bin/env bash\n"
       "say() { echo \"$*\" >&2; }\n"
       "case \"$p\" in\n"
       "  nodejs|npm) command -v node >/dev/null && continue ;;\n"
       "  *) say hello ;;\n"
       "esac\n"
       "sudo_cmd=(sudo)\n"
       "DEBIAN_FRONTEND=noninteractive \"${sudo_cmd[@]}\" apt-get install -y \"${missing[@]}\"\n"
       "sri=\"sha512-$(openssl dgst -sha512 -binary \"$f\" | base64 -w0)\"\n"
       "if ! timeout 5 xrandr --query 2>/dev/null; then exit 1; fi\n"
       "cat <<EOF > \"$dir/x.conf\"\n"
       "nginx -s stop\n"
       "EOF\n"
       "for f in a b; do [ -e \"$f\" ] || scripts/other.sh \"$f\"; done\n"
       "mapfile -t wanted < <(grep -v '^#' list | sed 's/ .*//')\n"
       "CC=clang cmake -S fuzz -B out -DCMAKE_CXX_COMPILER=clang++\n",
       {"node:4", "apt-get:8", "openssl:9", "base64:9", "timeout:10", "xrandr:10", "cat:11", "grep:15",
        "sed:15", "clang:16", "cmake:16", "clang++:16"}},
      {"Makefile", Language::Make,
       "JOBS ?= $(shell nproc)\n"
       "build: configure\n"
       "\t@cmake --build $(BUILD_DIR) -j $(JOBS)\n"
       "\trm -rf $(BUILD_DIR)\n",
       {"nproc:1", "cmake:3", "rm:4"}},
      {"CMake", Language::CMake,
       "find_program(VANTORA_NODE node)\n"
       "# COMMAND xrandr\n"
       "add_custom_command(OUTPUT x\n"
       "  COMMAND ${CMAKE_COMMAND} -E touch x\n"
       "  COMMAND npm ci --no-audit\n"
       "  COMMAND gen_tool x)\n"
       "find_program(VANTORA_CHROMIUM NAMES chromium REQUIRED)\n"
       "set(CMAKE_CXX_COMPILER clang++)\n",
       {"node:1", "npm:5", "gen_tool:6", "chromium:7", "clang++:8"}},
  };
  auto known = [](std::string_view p) {
    return p == "wrk" || p == "nginx" || p == "xrandr" || p == "sort" || p == "chromium";
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : starts_in(c.lang, c.text, known))
      got.push_back(s.program + ":" + std::to_string(s.line) + (s.certain ? "" : "?") + (s.system_path ? "/" : ""));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(InstallList, FilesAreReadInTheirLanguage) {
  const std::tuple<const char*, const char*, Language> cases[] = {
      {"tests/e2e/framework/child.cpp", "", Language::CLike},
      {"app/scripture/kjv_test_corpus.h", "", Language::CLike},
      {"tests/e2e/ui/browser_test.mjs", "", Language::Js},
      {"ui/vite.config.ts", "", Language::Js},
      {"tools/gen_book_counts/gen_book_counts.py", "", Language::Python},
      {"scripts/bootstrap.sh", "", Language::Shell},
      {".ci/run", "#!/usr/bin/env bash", Language::Shell},
      {"fuzz/run_fuzz.sh.in", "#!/usr/bin/env bash", Language::Shell},
      {"tools/run-it", "#!/usr/bin/env python3", Language::Python},
      {"ui/CMakeLists.txt", "", Language::CMake},
      {"cmake/vantora.cmake", "", Language::CMake},
      {"Makefile", "", Language::Make},
      {"scripts/debian-packages.txt", "", Language::None},
      {"README.md", "", Language::None},
  };
  for (const auto& [path, first, lang] : cases) EXPECT_EQ(language_of(path, first), lang) << path;
}

TEST(InstallList, NamesTheProgramsWhosePackagesAreMissing) {
  ProgramMap map = parse_program_map(
      "# program  package\n"
      "xrandr   x11-xserver-utils\n"
      "nginx    nginx|nginx-light   # any flavour\n"
      "wrk      wrk\n");
  ASSERT_TRUE(map.errors.empty()) << joined(map.errors);
  auto listed = parse_install_list("# peers\nnginx-light\nwrk  # the load generator\n");
  const std::vector<Found> found = {
      {"xrandr", "tests/e2e/display/display_window_e2e_test.cpp:55", true, false},
      {"xrandr", "bench/display/monitors_bench.cpp:12", false, false},
      {"nginx", "bench/overlay/state_bench.cpp:116", false, false},
      {"wrk", "bench/overlay/state_bench.cpp:55", false, false},
      {"frob", "tests/e2e/x_test.cpp:3", true, false},         // on this machine, not in the map
      {"gen_tool", "data/CMakeLists.txt:9", true, false},      // a program of the build tree
      {"sort", "app/bible/queries_test.cpp:84", false, false},  // only a word in a string
      {"frob2", "tests/e2e/y_test.cpp:8", true, true},         // /usr/bin/frob2
  };
  auto installed = [](const std::string& p) { return p == "frob" || p == "sort"; };
  EXPECT_EQ(faults(found, map, listed, installed),
            (std::vector<std::string>{
                "xrandr (started at tests/e2e/display/display_window_e2e_test.cpp:55, "
                "bench/display/monitors_bench.cpp:12) needs the Debian package x11-xserver-utils, which "
                "scripts/debian-packages.txt does not list",
                "frob (started at tests/e2e/x_test.cpp:3) is not in scripts/program-packages.txt: add it there "
                "with its Debian package, and the package to scripts/debian-packages.txt",
                "frob2 (started at tests/e2e/y_test.cpp:8) is not in scripts/program-packages.txt: add it there "
                "with its Debian package, and the package to scripts/debian-packages.txt",
            }));
  listed.insert("x11-xserver-utils");
  EXPECT_EQ(faults(found, map, listed, [](const std::string&) { return false; }).size(), 1u) << "frob2 stays";
}

TEST(InstallList, MalformedMapLinesAreNamed) {
  ProgramMap map = parse_program_map("xrandr x11-xserver-utils\nxrandr x11-apps\nwrk\nnginx nginx||nginx-light\n");
  EXPECT_EQ(map.errors, (std::vector<std::string>{"line 2: xrandr is mapped twice",
                                                  "line 3: expected \"program package[|package...]\", got \"wrk\"",
                                                  "line 4: an empty package name in \"nginx||nginx-light\""}));
}

TEST(InstallList, AProgramThatCannotStartIsNamedWithItsPackage) {
  EXPECT_EQ(start_failure("/usr/bin/xrandr", ENOENT),
            "cannot start /usr/bin/xrandr: No such file or directory; xrandr comes with the Debian package "
            "x11-xserver-utils; `make test` installs what scripts/debian-packages.txt lists");
  EXPECT_EQ(start_failure("build/app/main/vantora", EACCES), "cannot start build/app/main/vantora: Permission denied");
}

// The real tree against the real lists. Removing a package from
// scripts/debian-packages.txt that a started program needs makes this fail
// with the program, its package and where it is started.
TEST(InstallList, EveryProgramTheTreeStartsHasItsPackageListed) {
  const fs::path root = VANTORA_SOURCE_DIR;
  ProgramMap map = parse_program_map(read_text((root / "scripts/program-packages.txt").string()));
  ASSERT_FALSE(map.packages.empty()) << "scripts/program-packages.txt is missing or empty";
  EXPECT_TRUE(map.errors.empty()) << "scripts/program-packages.txt:\n" << joined(map.errors);
  auto listed = parse_install_list(read_text((root / "scripts/debian-packages.txt").string()));
  ASSERT_FALSE(listed.empty()) << "scripts/debian-packages.txt is missing or empty";

  auto found = scan_tree(root, [&](std::string_view p) { return map.packages.contains(p); });
  // The scan must see the programs the tree is known to start, or it proves nothing.
  std::set<std::string> seen;
  for (const auto& f : found) seen.insert(f.program);
  for (const char* known : {"Xvfb", "openbox", "xrandr", "chromium", "node", "npm", "dbus-daemon", "diatheke"})
    EXPECT_TRUE(seen.contains(known)) << "the scan did not find " << known;

  auto problems = faults(found, map, listed, on_this_machine);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

}  // namespace
}  // namespace vantora::install_list
