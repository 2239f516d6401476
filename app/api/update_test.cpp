/*
 * Tests the way a new version reaches the user: the stored what's-new record, the reasons that
 * hold an update or a restart, package signatures, whole update runs, the relaunch and the
 * forced-update check. The update runs go through the real Updater against a fake cloud on
 * loopback, with a small program tree in a temporary folder as the install to replace. The ports
 * count restarts and collect events, so a run can finish without ending the test process. The held
 * package and the run flag belong to the process, not to a fixture, so they carry over from one
 * run to the next.
 */
#include "app/api/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <thread>

#include "app/api/force_update.h"
#include "app/api/minisign.h"
#include "app/api/onboarding.h"
#include "app/api/test_fixture.h"
#include "app/api/test_signer.h"
#include "app/base/base64.h"
#include "app/api/whats_new.h"
#include "app/shell/test_process.h"
#include "app/state/app_state.h"

extern char** environ;

namespace vantora::api {
namespace {

namespace fs = std::filesystem;
using testing::CloudAnswer;
using testing::Gate;

// ---- what's new -----------------------------------------------------------------

class WhatsNewTest : public ::testing::Test {
 protected:
  // The state's data folder is pointed at the temporary one, so the code under test and file()
  // look at the same path.
  WhatsNewTest() { *state_.data_dir.lock().value() = folder_.path(); }
  fs::path file() const { return folder_.path() / WHATS_NEW_FILE; }
  // No value means there is no file, which the tests keep apart from a file with nothing in it.
  std::optional<std::string> stored() const {
    if (!fs::exists(file())) return std::nullopt;
    return file_bytes(file());
  }
  TempFolder folder_;
  state::AppState state_;
};

// Absent values are written as null, not left out, and there is no newline at the end. The other
// tests build their expected files with version_record_text, so this is where the format itself is
// pinned.
TEST_F(WhatsNewTest, FileBytesAreExact) {
  EXPECT_EQ(version_record_text({}), "{\n  \"lastSeen\": null,\n  \"pending\": null\n}");
  EXPECT_EQ(version_record_text(VersionRecord{"2.2.1", WhatsNew{"2.3.0", "Fixes"}}),
            "{\n  \"lastSeen\": \"2.2.1\",\n  \"pending\": {\n    \"version\": \"2.3.0\",\n    \"notes\": \"Fixes\"\n  }\n}");
}

TEST_F(WhatsNewTest, Lifecycle) {
  // The two files most rows start from: 2.2.1 seen with nothing pending, and 2.2.1 seen with 2.3.0
  // pending.
  const std::string seen_221 = version_record_text(VersionRecord{"2.2.1", std::nullopt});
  const std::string pending_230 = version_record_text(VersionRecord{"2.2.1", WhatsNew{"2.3.0", "Faster search"}});
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string running;
    std::optional<WhatsNew> answer;
    std::optional<std::string> after;  // none: no file
  };
  // A record that cannot be read in full, be it bad JSON, a pending entry without version or a
  // repeated key, is treated like a first start: no answer, and the running version is stored as
  // seen. When there is something to show, the file stays as it was; with 2.2.1 seen and 2.3.0
  // running, it still says 2.2.1 afterwards. Pending notes are used only if their version text
  // equals the running one, so 2.3.0-beta.1 lends no notes to 2.3.0. A downgrade from 2.4.0 to
  // 2.3.0 shows nothing and lowers the stored version.
  const std::vector<Case> cases = {
      {"first start", std::nullopt, "2.2.1", std::nullopt, seen_221},
      {"not JSON", "{lastSeen", "2.2.1", std::nullopt, seen_221},
      {"pending without version", R"({"lastSeen":"2.0.0","pending":{"notes":"x"}})", "2.2.1", std::nullopt, seen_221},
      {"duplicate key", R"({"lastSeen":"2.0.0","lastSeen":"2.1.0"})", "2.2.1", std::nullopt, seen_221},
      {"after the update", pending_230, "2.3.0", WhatsNew{"2.3.0", "Faster search"}, pending_230},
      {"update not installed yet", pending_230, "2.2.1", std::nullopt, pending_230},
      {"updated by other means", seen_221, "2.3.0", WhatsNew{"2.3.0", std::nullopt}, seen_221},
      {"pre-release equals release", version_record_text(VersionRecord{"2.3.0-beta.2", std::nullopt}), "2.3.0",
       std::nullopt, version_record_text(VersionRecord{"2.3.0", std::nullopt})},
      {"2.3 is older than 2.3.0", version_record_text(VersionRecord{"2.3", std::nullopt}), "2.3.0",
       WhatsNew{"2.3.0", std::nullopt}, version_record_text(VersionRecord{"2.3", std::nullopt})},
      {"pending of another text", version_record_text(VersionRecord{"2.2.1", WhatsNew{"2.3.0-beta.1", "Beta"}}),
       "2.3.0", WhatsNew{"2.3.0", std::nullopt}, version_record_text(VersionRecord{"2.2.1", WhatsNew{"2.3.0-beta.1", "Beta"}})},
      {"older than last seen", version_record_text(VersionRecord{"2.4.0", std::nullopt}), "2.3.0", std::nullopt,
       version_record_text(VersionRecord{"2.3.0", std::nullopt})},
      {"no last seen, pending is running", R"({"pending":{"version":"2.3.0","notes":"N"}})", "2.3.0",
       WhatsNew{"2.3.0", "N"}, R"({"pending":{"version":"2.3.0","notes":"N"}})"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each row starts without the file of the row before; the error code keeps a missing file from
    // throwing.
    fs::remove(file(), ec);
    if (c.before) folder_.write(WHATS_NEW_FILE, *c.before);
    EXPECT_EQ(app_whats_new(state_, c.running), c.answer) << c.name;
    // Asking must not use the answer up: it stays until app_whats_new_seen is called, so a second
    // question gets the same reply.
    EXPECT_EQ(app_whats_new(state_, c.running), c.answer) << c.name << " (asked again)";
    EXPECT_EQ(stored(), c.after) << c.name;
  }
}

// Marking 2.3.0 as seen drops the pending 2.3.0-beta.1, because a pre-release compares equal to
// its release and so is not newer. A pending 2.4.0 is newer and survives with its notes.
TEST_F(WhatsNewTest, SeenDropsWhatIsNoLongerNewer) {
  folder_.write(WHATS_NEW_FILE, version_record_text(VersionRecord{"2.2.1", WhatsNew{"2.3.0-beta.1", "Beta"}}));
  app_whats_new_seen(state_, "2.3.0");
  EXPECT_EQ(stored(), version_record_text(VersionRecord{"2.3.0", std::nullopt}));
  EXPECT_EQ(app_whats_new(state_, "2.3.0"), std::nullopt);

  folder_.write(WHATS_NEW_FILE, version_record_text(VersionRecord{"2.2.1", WhatsNew{"2.4.0", "Later"}}));
  app_whats_new_seen(state_, "2.3.0");
  EXPECT_EQ(stored(), version_record_text(VersionRecord{"2.3.0", WhatsNew{"2.4.0", "Later"}}));
}

// Notes of nothing but white space become null, and others lose the white space at both ends. The
// second call also replaces the pending 2.3.0 by 2.4.0 while the last seen version stays 2.2.1.
TEST_F(WhatsNewTest, PendingNotesAreTrimmedAndBlankOnesDropped) {
  record_pending_whats_new(state_, "2.2.1", "2.3.0", std::string("  \n "));
  EXPECT_EQ(stored(), version_record_text(VersionRecord{"2.2.1", WhatsNew{"2.3.0", std::nullopt}}));
  record_pending_whats_new(state_, "2.2.1", "2.4.0", std::string("\n New look \t"));
  EXPECT_EQ(stored(), version_record_text(VersionRecord{"2.2.1", WhatsNew{"2.4.0", "New look"}}));
  // A record made while another is written is never lost or half-written.
  std::vector<std::thread> writers;
  // Eight threads write the same file with 3.0.0 to 3.0.7. Which one comes last is open, so only
  // the common start of the version is checked, and that no temporary file is left behind.
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] { record_pending_whats_new(state_, "2.2.1", "3.0." + std::to_string(i), "n"); });
  for (auto& t : writers) t.join();
  auto record = load_version_record(file());
  ASSERT_TRUE(record.pending.has_value());
  EXPECT_TRUE(record.pending->version.starts_with("3.0."));
  EXPECT_FALSE(fs::exists(folder_.path() / "whats-new.json.tmp"));
}

// The data folder is never set here. Both writing calls must return quietly, and no path can be
// given for the file.
TEST(WhatsNewWithoutFolder, AnswersNullAndWritesNothing) {
  state::AppState state;
  EXPECT_EQ(app_whats_new(state, "2.2.1"), std::nullopt);
  app_whats_new_seen(state, "2.2.1");
  record_pending_whats_new(state, "2.2.1", "2.3.0", std::nullopt);
  EXPECT_EQ(whats_new_path(state), std::nullopt);
}

TEST(VersionKey, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // -1: a older, 0 same, 1 a newer
  };
  // Parts compare as numbers, so 2.10.0 is newer than 2.9.9. What follows a hyphen or plus does
  // not count, nor does a fourth part, and spaces around a part are ignored. A part that is no
  // number, or too large for one, counts as 0: 2.x.5 equals 2.0.5. A missing part is not the same
  // as 0, which makes 2.3 older than 2.3.0.
  for (auto c : {Case{"2.3.0", "2.2.9", 1}, Case{"2.3.0-beta.2", "2.3.0", 0}, Case{"2.3", "2.3.0", -1},
                 Case{"2.10.0", "2.9.9", 1}, Case{" 2 . 3 . 1 ", "2.3.1", 0}, Case{"2.x.5", "2.0.5", 0},
                 Case{"2.3.0+build.7", "2.3.0", 0}, Case{"99999999999999999999999.1", "0.1", 0},
                 Case{"", "0", 0}, Case{"1.2.3.4", "1.2.3", 0}}) {
    auto a = version_key(c.a), b = version_key(c.b);
    EXPECT_EQ(a < b ? -1 : (a > b ? 1 : 0), c.order) << c.a << " vs " << c.b;
  }
}

// ---- block reasons ----------------------------------------------------------------

struct Open {
  // The defaults describe a program with nothing open and nothing running, so a test names only
  // what it switches on.
  bool designer = false, editor = false, unsaved = false, awake = false, display = false, ndi = false;
  uint32_t converting = 0;
};

// Each guard captures its own copy of the settings. Changing the Open afterwards has no effect on
// guards already made; they have to be built again.
UpdateGuards guards_for(const Open& o) {
  UpdateGuards g;
  g.window_open = [o](std::string_view l) {
    return (l == "designer" && o.designer) || (l == "presentation-editor" && o.editor) || (l == "display" && o.display);
  };
  g.kept_awake = [o] { return o.awake; };
  g.ndi_output_running = [o](std::string_view id) { return o.ndi && id == "present"; };
  g.presentation_unsaved = [o] { return o.unsaved; };
  g.media_conversions_running = [o] { return o.converting; };
  return g;
}

TEST(BlockReasons, ByStageInTheirOrder) {
  const std::string live_install =
      "Downloaded, and waiting: Vantora restarts to install it, so not while you are live. When the service is over, "
      "press Install and restart again.";
  const std::string live_restart =
      "The update is installed. It starts the next time you open Vantora: quit and reopen it when you are not live.";
  struct Case {
    const char* name;
    Open open;
    std::optional<std::string> download, install, restart;
  };
  // An empty pair of braces in the last three columns means no reason to wait. The designer row
  // switches on unsaved editing and a live state as well, to show that the designer's text wins at
  // every stage. The live rows leave the download free and hold only the other two stages.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, {}},
      {"designer",
       {.designer = true, .editor = true, .unsaved = true, .awake = true},
       "Save and close the overlay designer, then install the update.",
       "Save and close the overlay designer, then install the update.",
       "The update is installed. Save and close the overlay designer, then quit Vantora and open it again."},
      {"editing over live",
       {.editor = true, .unsaved = true, .awake = true},
       "Save or close the presentation you are editing, then update.",
       "Save or close the presentation you are editing, then update again.",
       "The update is installed. Save or close the presentation you are editing, then quit Vantora and open it again."},
      {"editor open but saved", {.editor = true}, {}, {}, {}},
      {"kept awake", {.awake = true}, {}, live_install, live_restart},
      {"display window", {.display = true}, {}, live_install, live_restart},
      {"NDI present", {.ndi = true}, {}, live_install, live_restart},
      {"converting", {.converting = 2}, {}, live_install, live_restart},
  };
  for (const auto& c : cases) {
    auto g = guards_for(c.open);
    EXPECT_EQ(update_install_block_reason(g, UpdateStage::Download), c.download) << c.name;
    EXPECT_EQ(update_install_block_reason(g, UpdateStage::Install), c.install) << c.name;
    EXPECT_EQ(update_install_block_reason(g, UpdateStage::Restart), c.restart) << c.name;
  }
  // The other guards stay unset, which must count as nothing open and must not throw.
  UpdateGuards g;
  g.ndi_output_running = [](std::string_view id) { return id != "present"; };  // other outputs do not count
  EXPECT_EQ(update_install_block_reason(g, UpdateStage::Install), std::nullopt);
}

TEST(BlockReasons, RestartRefusalsInOrder) {
  // From the first row to the third, each drops the cause reported by the one before, so the next
  // reason in the order comes to light: editing, then the designer, then the conversion. The last
  // row has an open display alone.
  const std::vector<std::pair<Open, std::optional<std::string>>> cases = {
      {{}, std::nullopt},
      {{.designer = true, .editor = true, .unsaved = true, .awake = true, .converting = 1},
       "Save or close the presentation you are editing, then restart."},
      {{.designer = true, .awake = true, .converting = 1}, "Save and close the overlay designer, then restart."},
      {{.awake = true, .converting = 1},
       "A video is still converting. Wait for it to finish or cancel it, then restart."},
      {{.display = true},
       "Not while you are live. Stop the stream, recording, transcription and display first, then restart."},
  };
  for (const auto& [open, text] : cases) EXPECT_EQ(restart_refusal(guards_for(open)), text);
}

TEST(Progress, PercentRounding) {
  struct Case {
    uint64_t downloaded, total;
    uint32_t percent;
  };
  // 1 of 201 is just under 0.5 percent and rounds to 0, where 1 of 200 gives 1. 10 of 5 stays 200,
  // since a percentage above 100 is not cut back.
  for (auto c : {Case{1, 3, 33}, Case{2, 3, 67}, Case{1, 200, 1}, Case{1, 201, 0}, Case{0, 0, 0}, Case{5, 0, UINT32_MAX},
                 Case{10, 5, 200}, Case{1000, 1000, 100}, Case{UINT64_MAX, 1, UINT32_MAX}})
    EXPECT_EQ(progress_percent(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
  EXPECT_EQ(records::to_json(UpdateProgress{5, std::nullopt, std::nullopt}),
            R"({"downloaded":5,"total":null,"percent":null})");
}

// ---- signatures ----------------------------------------------------------------------

TEST(Minisign, ChecksThePackageTheKeyAndTheTrustedComment) {
  // Each signer makes a fresh random key pair, but both begin with the same key id.
  TestSigner signer, other;
  auto key = parse_minisign_public_key(signer.public_key_file_b64());
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string package = "package bytes";
  EXPECT_TRUE(verify_minisign(package, signer.signature_b64(package), *key).has_value());
  EXPECT_EQ(verify_minisign("package bytez", signer.signature_b64(package), *key).error(),
            "the signature does not match the package");
  auto other_key = parse_minisign_public_key(other.public_key_file_b64());
  // With equal ids the check gets past the id and fails on the signature itself. The stranger
  // below has another id, and is reported as another key instead.
  other.key_id = signer.key_id;  // the same id, another key
  EXPECT_EQ(verify_minisign(package, other.signature_b64(package), *key).error(),
            "the signature does not match the package");
  TestSigner stranger;
  stranger.key_id = "zzzzzzzz";
  EXPECT_EQ(verify_minisign(package, stranger.signature_b64(package), *key).error(),
            "the package was signed with another key");
  // A trusted comment changed after signing.
  auto text = *base::base64_decode(signer.signature_b64(package));
  // The package's signature still holds after this change. The second signature covers the first
  // one plus the trusted comment, so it alone gives the edit away. Old and new text are both 20
  // characters long, which leaves the rest of the file as it was.
  text.replace(text.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  EXPECT_EQ(verify_minisign(package, base::base64_encode(text), *key).error(), "the signature's trusted comment is forged");
  EXPECT_EQ(verify_minisign(package, "bm90IGEgc2lnbmF0dXJl", *key).error(), "the signature is malformed");
  EXPECT_FALSE(parse_minisign_public_key("short").has_value());
}

// TestSigner and the verifier could agree on a wrong format, so this test takes its key and
// signature from the minisign program itself. It needs that program installed and fails without
// it.
TEST(Minisign, AcceptsWhatTheMinisignToolSigns) {
  TempFolder dir;
  const auto pub = dir.path() / "key.pub", sec = dir.path() / "key.sec";
  // -W makes a key without a password, so that neither this call nor the signing below stops to
  // ask for one.
  auto made = vantora::testing::run_process({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()});
  ASSERT_EQ(made.exit_code, 0) << "minisign is needed (apt-get install minisign): " << made.out;
  const auto package = dir.write("package.zip", std::string(300'000, 'z') + "end");
  auto signed_ = vantora::testing::run_process({"minisign", "-S", "-s", sec.string(), "-m", package.string(), "-t",
                                                "vantora 2.3.0"});
  ASSERT_EQ(signed_.exit_code, 0) << signed_.out;
  auto key = parse_minisign_public_key(base::base64_encode(file_bytes(pub)));
  ASSERT_TRUE(key.has_value()) << key.error();
  // minisign puts the signature beside the package, under the package's name with .minisig added.
  // The verifier takes the whole file in Base64.
  const std::string sig = base::base64_encode(file_bytes(package.string() + ".minisig"));
  auto verified = verify_minisign(file_bytes(package), sig, *key);
  EXPECT_TRUE(verified.has_value()) << verified.error();
  EXPECT_FALSE(verify_minisign(file_bytes(package) + "!", sig, *key).has_value());
}

// ---- packages ---------------------------------------------------------------------------

struct Entry {
  std::string name;
  std::string bytes;
  // The full Unix mode with the file type in it: 0100644 is a plain file, 040755 a folder and
  // 0120777 a symbolic link.
  mode_t mode = 0100644;
};

// Writes the archive to a temporary folder and returns its bytes, so the file is gone again once
// the function ends.
std::string make_zip(const std::vector<Entry>& entries) {
  TempFolder dir;
  const auto path = dir.path() / "p.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& e : entries) {
    zip_int64_t i;
    if (e.name.ends_with('/')) {
      i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip does not copy the buffer and reads it only in zip_close. The last argument 0 leaves
      // ownership with the entry, so the entries must live until the archive is closed.
      auto* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
      i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    // Zip keeps a Unix mode in the upper 16 bits of the external attributes, hence the shift.
    // Without it, the archive would carry neither the execute bit nor the mark of a link.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  // The archive is written here, so its bytes cannot be read any earlier.
  zip_close(z);
  return file_bytes(path);
}

// Bytes that do not compress, so the package is as large as its content.
std::string noisy(size_t n) {
  std::string s(n, '\0');
  // A xorshift generator with a fixed start value, so the same bytes come out on every run. The
  // start must not be 0, because shifting and xoring 0 gives 0 forever.
  uint64_t x = 88172645463325252ull;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// The least that installs: an executable bin/vantora, plus a notes file that the old tree lacks
// and installed_new() looks for.
const std::vector<Entry> GOOD_PACKAGE = {
    {"bin/", "", 040755}, {"bin/vantora", "#!/bin/sh\necho new\n", 0100755}, {"share/notes.txt", "v2.3.0"}};

// Joins a signed package on the fake cloud, an installed 2.2.1 tree and ports that record what a
// run did. A test changes one of them, starts a run and looks at the error text, the tree and the
// counters.
class UpdateRunTest : public CloudTest {
 protected:
  UpdateRunTest() {
    // The tree lies one level inside the temporary folder, so that anything an install leaves
    // beside it shows up in siblings().
    root_ = dir_.path() / "vantora-2.2.1";
    fs::create_directories(root_ / "bin");
    std::ofstream(root_ / "bin" / "vantora") << "old";
    // This file is not in the new package. It has to vanish, which tells a replaced tree from one
    // that was merely written over.
    std::ofstream(root_ / "old-only.txt") << "stale";
    set_package(make_zip(GOOD_PACKAGE));
  }
  // Signs and offers the new bytes as well, so package and signature match after every call. A
  // test that wants a mismatch calls offer() afterwards.
  void set_package(std::string bytes, bool unsized = false) {
    package_ = std::move(bytes);
    offer(signer_.signature_b64(package_));
    CloudAnswer a = CloudAnswer::text(200, "application/zip", package_);
    a.unsized = unsized;
    cloud_.on("GET", "/pkg/vantora-2.3.0.zip", a);
  }
  void offer(const std::string& signature) {
    records::Json info = {{"version", "2.3.0"},
                          {"notes", "Faster search"},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"signature", signature}, {"url", cloud_.base_url() + "/pkg/vantora-2.3.0.zip"}}}}}};
    // The path is what the endpoint in config() becomes once its placeholders are filled in with
    // linux, x86_64 and 2.2.1. Changing one of the two means changing the other.
    cloud_.on("GET", "/u/linux/x86_64/2.2.1", CloudAnswer::json(200, records::write_json(info)));
  }
  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoint = cloud_.base_url() + "/u/{{target}}/{{arch}}/{{current_version}}";
    c.pubkey = signer_.public_key_file_b64();
    c.target = "linux";
    c.arch = "x86_64";
    c.current_version = "2.2.1";
    c.install_root = root_;
    c.http = std::make_shared<net::HttpClient>();
    return c;
  }
  UpdatePorts ports() {
    UpdatePorts p;
    p.updater = [this] { return Updater::make(config()); };
    // A snapshot of open_ as it is now. run_error() builds new ports for each run, so a change to
    // open_ takes effect with the next run.
    p.guards = guards_for(open_);
    p.emit_progress = [this](const UpdateProgress& e) { progress_.push_back(e); };
    p.record_pending = [this](const std::string& v, const std::optional<std::string>& n) { pending_.emplace_back(v, n); };
    p.adb_kill_server = [this] { ++adb_stops_; };
    p.restart = [this]() -> std::expected<void, std::string> {
      ++restarts_;
      return {};
    };
    return p;
  }
  // An empty string stands for success; otherwise it is the message of the step that stopped the
  // run.
  std::string run_error() {
    auto r = app_update_run(ports());
    return r ? "" : r.error().message;
  }
  // Both halves are needed: the new file has arrived and the old one is gone.
  bool installed_new() const { return fs::exists(root_ / "share" / "notes.txt") && !fs::exists(root_ / "old-only.txt"); }
  std::vector<fs::path> siblings() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename());
    return out;
  }

  TempFolder dir_;
  fs::path root_;
  TestSigner signer_;
  std::string package_;
  Open open_;
  std::vector<UpdateProgress> progress_;
  std::vector<std::pair<std::string, std::optional<std::string>>> pending_;
  int adb_stops_ = 0, restarts_ = 0;
};

TEST_F(UpdateRunTest, DownloadsWithOneEventPerChunkInstallsAndRestarts) {
  // Three megabytes that hardly shrink in the zip, so the download arrives in more than one chunk
  // and there are several events to compare.
  std::string big = noisy(3'000'000);
  auto entries = GOOD_PACKAGE;
  entries.push_back({"share/big.bin", big});
  set_package(make_zip(entries));
  EXPECT_EQ(run_error(), "");
  ASSERT_GT(progress_.size(), 1u);
  uint64_t last = 0;
  for (const auto& e : progress_) {
    // Strictly greater, as downloaded is a running sum and an event for an empty chunk would
    // repeat the last value.
    EXPECT_GT(e.downloaded, last);
    last = e.downloaded;
    EXPECT_EQ(e.total, package_.size());
    EXPECT_EQ(e.percent, progress_percent(e.downloaded, package_.size()));
  }
  EXPECT_EQ(progress_.back().downloaded, package_.size());
  EXPECT_EQ(progress_.back().percent, 100u);
  EXPECT_EQ(pending_, (decltype(pending_){{"2.3.0", "Faster search"}}));
  EXPECT_TRUE(installed_new());
  EXPECT_EQ(file_bytes(root_ / "share" / "big.bin"), big);
  // The execute bit has to survive the trip through the zip, or the installed program could not be
  // started.
  EXPECT_EQ(fs::status(root_ / "bin" / "vantora").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(siblings(), std::vector<fs::path>{"vantora-2.2.1"});  // nothing left beside it
  EXPECT_EQ(adb_stops_, 1);
  EXPECT_EQ(restarts_, 1);
}

// Without a length from the server there is no total and no percentage, yet the byte count goes on
// and ends at the package's size.
TEST_F(UpdateRunTest, UnknownLengthGivesNullTotals) {
  set_package(make_zip(GOOD_PACKAGE), /*unsized=*/true);
  EXPECT_EQ(run_error(), "");
  ASSERT_FALSE(progress_.empty());
  for (const auto& e : progress_) {
    EXPECT_EQ(e.total, std::nullopt);
    EXPECT_EQ(e.percent, std::nullopt);
  }
  EXPECT_EQ(progress_.back().downloaded, package_.size());
}

TEST_F(UpdateRunTest, BadSignatureInstallsNothing) {
  // The stranger has the same key id as the real signer, so the run fails on the signature and not
  // on the id. Verifying is part of the download step, as the error's prefix shows.
  TestSigner stranger;
  offer(stranger.signature_b64(package_));
  EXPECT_EQ(run_error(), "update download failed: the signature does not match the package");
  EXPECT_FALSE(installed_new());
  EXPECT_EQ(file_bytes(root_ / "bin" / "vantora"), "old");
  EXPECT_EQ(restarts_, 0);
  // Bytes that failed the check must not reach the slot, where a later run would pick them up
  // without downloading.
  EXPECT_EQ(take_held_update(), std::nullopt);
}

TEST_F(UpdateRunTest, UnsafeOrIncompletePackagesLeaveTheTreeAlone) {
  // All of these are properly signed, so it is the install step that turns them down after looking
  // inside. The last row has the program at the right place but without the execute bit, which
  // counts as not having it.
  const std::vector<std::pair<std::vector<Entry>, std::string>> cases = {
      {{{"bin/vantora", "x", 0100755}, {"../escape.txt", "x"}}, "the package holds an unsafe path"},
      {{{"bin/vantora", "x", 0100755}, {"/etc/evil", "x"}}, "the package holds an unsafe path"},
      {{{"bin/vantora", "x", 0100755}, {"lib/link", "/etc/passwd", 0120777}}, "the package holds a link"},
      {{{"share/only.txt", "x"}}, "the package does not hold the program (bin/vantora)"},
      {{{"bin/vantora", "not runnable", 0100644}}, "the package does not hold the program (bin/vantora)"},
  };
  for (const auto& [entries, why] : cases) {
    set_package(make_zip(entries));
    EXPECT_EQ(run_error(), "update install failed: " + why);
    EXPECT_EQ(file_bytes(root_ / "bin" / "vantora"), "old");
    EXPECT_TRUE(fs::exists(root_ / "old-only.txt"));
    // Where ../escape.txt would land if the path were followed from the root of the tree.
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt"));
    EXPECT_EQ(siblings(), std::vector<fs::path>{"vantora-2.2.1"});
  }
  set_package("not a zip at all");
  EXPECT_EQ(run_error(), "update install failed: the package is not a zip archive");
}

TEST_F(UpdateRunTest, HeldWhileLiveThenReusedWithoutDownloading) {
  // Being kept awake counts as live, which lets the download through and stops the run before the
  // install.
  open_.awake = true;
  EXPECT_EQ(run_error(),
            "held: Downloaded, and waiting: Vantora restarts to install it, so not while you are live. When the "
            "service is over, press Install and restart again.");
  EXPECT_FALSE(progress_.empty());
  EXPECT_FALSE(installed_new());
  EXPECT_EQ(diag_count("app", "Update downloaded; install held: Downloaded, and waiting: Vantora restarts to install "
                              "it, so not while you are live. When the service is over, press Install and restart again."),
            1u);
  open_.awake = false;
  // Cleared so that only the second run's events remain: one event at 100 percent, because the
  // bytes come from memory. The package's address has still been asked for only once.
  progress_.clear();
  EXPECT_EQ(run_error(), "");
  EXPECT_EQ(progress_, (std::vector<UpdateProgress>{{package_.size(), package_.size(), 100}}));
  EXPECT_EQ(cloud_.count("/pkg/vantora-2.3.0.zip"), 1u);
  EXPECT_TRUE(installed_new());
  EXPECT_EQ(pending_.size(), 2u);  // recorded by every run that was offered the update
}

TEST_F(UpdateRunTest, HeldPackageOfAnotherSignatureIsFetchedAgain) {
  // Fills the slot by hand. The run must compare signatures and fetch the offered package, not
  // install these bytes.
  hold_update(HeldUpdate{"an older signature", "older bytes"});
  EXPECT_EQ(run_error(), "");
  EXPECT_EQ(cloud_.count("/pkg/vantora-2.3.0.zip"), 1u);
  EXPECT_TRUE(installed_new());
}

TEST_F(UpdateRunTest, DesignerOpenStopsBeforeAnyRequest) {
  open_.designer = true;
  EXPECT_EQ(run_error(), "held: Save and close the overlay designer, then install the update.");
  // The first guard check comes before the updater is even made, so the cloud has not been asked
  // whether there is an update.
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(UpdateRunTest, RestartHeldAfterInstallWhenLiveAgain) {
  auto p = ports();
  // Raised by the adb port, which runs after the second guard check and just before the install.
  // The display therefore looks closed at the first two checks and open at the third, once the new
  // tree is in place.
  int installs_seen = 0;
  p.adb_kill_server = [&] { ++installs_seen; };
  // Live again by the time the install is done.
  p.guards.window_open = [&](std::string_view l) { return l == "display" && installs_seen > 0 && installed_new(); };
  auto r = app_update_run(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "held: The update is installed. It starts the next time you open Vantora: quit and reopen it when you are "
            "not live.");
  EXPECT_TRUE(installed_new());
}

TEST_F(UpdateRunTest, NoUpdateOffered) {
  // 204 is the server's way of saying there is nothing to offer. The check reports that as no
  // update, while a requested run treats it as an error.
  cloud_.on("GET", "/u/linux/x86_64/2.2.1", CloudAnswer::text(204, "", ""));
  EXPECT_EQ(app_update_check(ports()), UpdateCheck{});
  EXPECT_EQ(records::to_json(app_update_check(ports())), R"({"available":false,"version":"","notes":null})");
  EXPECT_EQ(run_error(), NO_UPDATE_TO_INSTALL);
  EXPECT_GE(diag_count("app", "update requested but none is available"), 1u);
  // Offered, but not newer than the running version.
  records::Json same = {{"version", "2.2.1"}, {"url", cloud_.base_url() + "/pkg"}, {"signature", "x"}};
  // Replaces the 204. This answer has url and signature at the top level instead of under
  // platforms, and its version equals the running one, so it is no update.
  cloud_.on("GET", "/u/linux/x86_64/2.2.1", CloudAnswer::json(200, records::write_json(same)));
  EXPECT_EQ(app_update_check(ports()), UpdateCheck{});
}

TEST_F(UpdateRunTest, CheckAnswersTheOfferAndFailuresAsNone) {
  EXPECT_EQ(app_update_check(ports()), (UpdateCheck{true, "2.3.0", "Faster search"}));
  // The same failure has two outcomes: the check logs it and answers no update, the run returns it
  // as an error.
  cloud_.on("GET", "/u/linux/x86_64/2.2.1", CloudAnswer::json(500, "{}"));
  EXPECT_EQ(app_update_check(ports()), UpdateCheck{});
  EXPECT_GE(diag_count("app", "update check failed: the update server answered 500"), 1u);
  EXPECT_EQ(run_error(), "update check failed: the update server answered 500");
  auto p = ports();
  p.updater = [] { return std::expected<Updater, std::string>(std::unexpected(std::string("no key"))); };
  EXPECT_EQ(app_update_check(p), UpdateCheck{});
  EXPECT_EQ(app_update_run(p).error().message, "updater unavailable: no key");
}

TEST_F(UpdateRunTest, OverlappingRunsAreRefused) {
  auto gate = std::make_shared<Gate>();
  CloudAnswer slow = CloudAnswer::text(200, "application/zip", package_);
  // The server withholds its answer until the gate opens, which keeps the first run inside its
  // download for as long as the test needs.
  slow.before_head = gate;
  cloud_.on("GET", "/pkg/vantora-2.3.0.zip", slow);
  std::string first;
  std::thread t([&] { first = run_error(); });
  // The first request is the update check and the second the package. With both in, the first run
  // surely holds the flag.
  ASSERT_TRUE(cloud_.wait_for_requests(2));  // the first run is downloading
  // Refused before any port is called, so the two threads do not both write to the fixture's
  // counters and lists.
  EXPECT_EQ(run_error(), UPDATE_UNDER_WAY);
  // Must come before the join, which would otherwise wait for a download that cannot go on.
  gate->open();
  t.join();
  EXPECT_EQ(first, "");
  EXPECT_TRUE(installed_new());
}

TEST(Updater, RefusesUnusableSettings) {
  UpdaterConfig c;
  c.endpoint = "http://updates.example/u";
  c.pubkey = TestSigner().public_key_file_b64();
  EXPECT_EQ(Updater::make(c).error(), "the update endpoint is not an https address");
  c.endpoint = "https://updates.example/u";
  c.pubkey = "AAAA";
  EXPECT_EQ(Updater::make(c).error(), "the public key is malformed");
  // A program in a folder of its own can be replaced as a whole, and that folder is the root. In
  // /usr/bin and /usr/local/bin it shares the folder with other programs, so no root is given.
  EXPECT_TRUE(install_root_for("/opt/vantora/bin/vantora").has_value());
  EXPECT_EQ(install_root_for("/opt/Vantora-2.2/vantora").value(), "/opt/Vantora-2.2");
  EXPECT_FALSE(install_root_for("/usr/bin/vantora").has_value());
  EXPECT_FALSE(install_root_for("/usr/local/bin/vantora").has_value());
}

TEST(Updater, TheConfiguredKeyIsAMinisignKey) {
  // Only the form of the configured key is checked; nothing is verified with it.
  EXPECT_TRUE(parse_minisign_public_key(VANTORA_TEST_UPDATER_PUBLIC_KEY).has_value());
}

// ---- relaunch ---------------------------------------------------------------------------

// A child that runs until its standard input closes.
struct OldProcess {
  pid_t pid = 0;
  int feed = -1;
  OldProcess() {
    int fds[2];
    // O_CLOEXEC matters for the helper spawned later: if it inherited the writing end, closing
    // feed would not end the input and cat would go on running. The copy made by adddup2 on
    // descriptor 0 stays open in the child.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    char cat[] = "/bin/cat";
    char* argv[] = {cat, nullptr};
    EXPECT_EQ(posix_spawn(&pid, cat, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    feed = fds[1];
  }
  // Closing the pipe gives cat its end of input. waitpid then collects it, as an ended child keeps
  // its pid until its parent has done so. Call this once per object.
  void end() {
    close(feed);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// Wall-clock time and not a steady clock, because it is compared with what date prints in another
// process.
int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

TEST(Relaunch, WaitsForTheOldProcessThenStartsAnAwkwardPath) {
  TempFolder dir;
  // Quotes, spaces, a command substitution and a non-ASCII letter: if a shell took the path apart
  // anywhere along the way, the program would not start or would report another name.
  const fs::path folder = dir.path() / "Team's \"Tools\" $(x) \xc3\xa9glise";
  fs::create_directories(folder);
  const fs::path program = folder / "run me; now.sh";
  const fs::path fifo = dir.path() / "started";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    // The inner block closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream s(program);
    // Prints the script's own path, the number of its arguments and the time in nanoseconds, which
    // are the three things checked at the end.
    s << "#!/bin/sh\necho \"$0 $# $(date +%s%N)\" > '" << fifo.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  // Opened before anything is started, since the script's write would block until the pipe has a
  // reader. O_NONBLOCK lets this open return although there is no writer yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  OldProcess old;
  RelaunchPlan plan;
  plan.helper = VANTORA_TEST_RELAUNCH;
  plan.pid = old.pid;
  // The old process ends long before these 20 seconds, so they are only an upper bound. The delay
  // is 0 to keep the test short.
  plan.wait_ms = 20'000;
  plan.delay_ms = 0;
  plan.program = program;
  EXPECT_EQ(relaunch_arguments(plan),
            (std::vector<std::string>{VANTORA_TEST_RELAUNCH, std::to_string(old.pid), "20000", "0", program.string()}));
  ASSERT_TRUE(spawn_relaunch(plan).has_value());
  // Taken just before the old process is told to end, so a program started after that must print a
  // later time.
  const int64_t ended_at = now_ns();
  old.end();

  pollfd p{reader, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10'000), 1) << "the program was not started";
  char buf[4096];
  const ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  ASSERT_GT(n, 0);
  const std::string line(buf, static_cast<size_t>(n));
  EXPECT_TRUE(line.starts_with(program.string() + " 0 ")) << line;  // its own path, no arguments
  // The time is what follows the last space; searching from the front would stop inside the path,
  // which has spaces of its own.
  EXPECT_GT(std::stoll(line.substr(line.rfind(' ') + 1)), ended_at);  // only once the old one had ended
}

TEST(Relaunch, SpawnFailureKeepsRunningWithTheText) {
  // Unset guards refuse nothing, so the call gets as far as the spawn, and the system's text for
  // the missing helper comes back through app_restart.
  auto r = app_restart(UpdateGuards{}, fs::path("/opt/vantora/bin/vantora"), [](const fs::path& p) {
    RelaunchPlan plan;
    plan.helper = "/nonexistent/vantora-relaunch";
    plan.pid = static_cast<int>(getpid());
    plan.program = p;
    return spawn_relaunch(plan);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "could not restart Vantora: No such file or directory");
  // The null relaunch function shows how far the call gets: here and in the next case it must
  // return before using it.
  EXPECT_EQ(app_restart(UpdateGuards{}, std::unexpected(std::string("gone")), nullptr).error().message,
            "cannot find Vantora to reopen it: gone");
  EXPECT_EQ(app_restart(guards_for({.awake = true}), fs::path("/x"), nullptr).error().message,
            "Not while you are live. Stop the stream, recording, transcription and display first, then restart.");
}

// ---- forced-update check -------------------------------------------------------------------

TEST_F(CloudTest, ForceUpdateReadsTheVerdictAndDefaultsOnAnyFailure) {
  // Signed in on purpose, so that the missing Authorization header checked below means the token
  // is left out and not merely absent.
  sign_in();
  const std::string path = std::string(UPDATE_METADATA_PATH) + "linux/2.2.1";
  const UpdateMetadata none;
  // One bad field spoils the whole answer: a null or wrongly typed value, a repeated key or text
  // after the object each give the defaults. Unknown fields such as extra are ignored. The 503 row
  // has a readable body and counts, so a server down for maintenance can still say so.
  const std::vector<std::pair<CloudAnswer, UpdateMetadata>> cases = {
      {CloudAnswer::json(200, R"({"maintenance": true})"), UpdateMetadata{false, true, "", "", std::nullopt}},
      {CloudAnswer::json(200, R"( {"forceUpdate":true,"latestVersion":"2.4.0","minVersion":"2.3.0",)"
                              R"("releaseNotes":"Now","extra":{"a":1}} )"),
       UpdateMetadata{true, false, "2.4.0", "2.3.0", "Now"}},
      {CloudAnswer::json(200, R"({"latestVersion":null})"), none},
      {CloudAnswer::json(200, R"({"forceUpdate":"yes"})"), none},
      {CloudAnswer::json(200, R"({"maintenance":false,"maintenance":true})"), none},
      {CloudAnswer::json(200, R"({"maintenance":true} x)"), none},
      {CloudAnswer::json(200, R"([true])"), none},
      {CloudAnswer::text(502, "text/html", "<html>Bad gateway</html>"), none},
      {CloudAnswer::json(404, R"({"error":"not found"})"), none},
      {CloudAnswer::json(503, R"({"maintenance":true})"), UpdateMetadata{false, true, "", "", std::nullopt}},
  };
  for (const auto& [answer, expected] : cases) {
    // Each row sets up its own answer for the one request that follows.
    cloud_.script("GET", path, {answer});
    EXPECT_EQ(check_force_update(client_, "2.2.1"), expected) << answer.body;
  }
  auto r = cloud_.requests_to(path).at(0);
  EXPECT_EQ(r.query, "arch=x64&channel=stable");
  EXPECT_FALSE(r.header("Authorization").has_value());
  EXPECT_EQ(records::to_json(none), R"({"forceUpdate":false,"maintenance":false,"latestVersion":"","minVersion":"",)"
                                    R"("releaseNotes":null})");
}

TEST_F(CloudTest, ForceUpdateUnreachableGivesTheDefaultWithinTenSeconds) {
  // Nothing is expected to listen on port 1, so the connection fails and the defaults come back.
  auto away = api_client_for("http://127.0.0.1:1", ctx_, std::make_shared<net::HttpClient>());
  EXPECT_EQ(check_force_update(away, "2.2.1"), UpdateMetadata{});
  // A service that never answers: the whole request is limited to 10 s.
  CloudAnswer silent = CloudAnswer::json(200, "{}");
  // This gate is never opened, so only the client's own limit can end the call, and the test runs
  // for as long as that takes.
  silent.before_head = std::make_shared<Gate>();
  cloud_.on("GET", std::string(UPDATE_METADATA_PATH) + "linux/2.2.1", silent);
  EXPECT_EQ(check_force_update(client_, "2.2.1"), UpdateMetadata{});
}

}  // namespace
}  // namespace vantora::api
