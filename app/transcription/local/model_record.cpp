/*
 * Stores and loads the small JSON record that sits beside the downloaded model and says what it is
 * and how its speed test went. Reading is forgiving about single fields but refuses anything that
 * is not a labelled object; writing goes through a temporary file so that readers find either the
 * old record or the new one. installed_model then reduces a record to what the download offer
 * compares.
 */
#include "app/transcription/local/model_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/records/json.h"

namespace vantora::transcription_local {

namespace fs = std::filesystem;
using records::OrderedJson;

namespace {

constexpr size_t RECORD_MAX_BYTES = 64 * 1024;

// A value of the wrong type counts as missing, so a hand-edited number where text belongs gives an
// empty string and does not throw.
std::string text_at(const records::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_text_at(const records::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ModelRecord record_of(const CatalogueModel& m, const std::string& source) {
  ModelRecord r;
  r.id = m.id;
  r.label = m.label;
  r.repo = m.repo;
  r.revision = m.revision;
  r.quant = quant_name(m.quant);
  r.source = source;
  return r;
}

std::optional<ModelRecord> read_model_record(const fs::path& models_folder) {
  const fs::path path = models_folder / MODEL_RECORD_FILE;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size is checked before reading, so a huge file under this name is never loaded into
  // memory; exactly 65,536 bytes is still accepted.
  if (ec || size > RECORD_MAX_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = records::parse_json(ss.str());
  if (!j || !j->is_object()) return std::nullopt;
  ModelRecord r;
  r.id = text_at(*j, "model");
  r.label = text_at(*j, "label");
  r.repo = text_at(*j, "repo");
  r.revision = text_at(*j, "revision");
  r.quant = text_at(*j, "quant");
  r.source = text_at(*j, "source");
  // The label is the one field a record must have; an empty id is normal for a file from
  // elsewhere.
  if (r.label.empty()) return std::nullopt;
  if (auto it = j->find("speed"); it != j->end() && it->is_object()) {
    r.tested_engine = optional_text_at(*it, "engine");
    r.verdict = optional_text_at(*it, "verdict");
    if (auto x = it->find("usualX"); x != it->end() && x->is_number()) r.usual_x = x->get<double>();
    if (auto x = it->find("largerX"); x != it->end() && x->is_number()) r.larger_x = x->get<double>();
    // Engine and verdict count only as a pair. With one missing the record reads as untested,
    // since a verdict could not be tied to an engine version.
    if (!r.tested_engine || !r.verdict) r.tested_engine.reset(), r.verdict.reset();
  }
  return r;
}

std::optional<std::string> write_model_record(const fs::path& models_folder, const ModelRecord& r) {
  OrderedJson j;
  j["model"] = r.id;
  j["label"] = r.label;
  j["repo"] = r.repo;
  j["revision"] = r.revision;
  j["quant"] = r.quant;
  j["source"] = r.source;
  if (r.verdict && r.tested_engine) {
    OrderedJson s;
    s["engine"] = *r.tested_engine;
    s["verdict"] = *r.verdict;
    s["usualX"] = r.usual_x;
    // An unmeasured larger step is written as null, which the reader skips as not a number, so it
    // comes back unset.
    s["largerX"] = r.larger_x ? OrderedJson(*r.larger_x) : OrderedJson(nullptr);
    j["speed"] = std::move(s);
  } else {
    j["speed"] = nullptr;
  }
  const std::string text = j.dump(2) + "\n";
  const fs::path path = models_folder / MODEL_RECORD_FILE;
  // The temporary file is in the same folder, which keeps the rename within one file system, where
  // it replaces the old record in one step.
  const fs::path temp = models_folder / (std::string(MODEL_RECORD_FILE) + ".new");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::generic_category()).message();
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text: if 100 of 300 bytes go out, the next round starts at
    // byte 100. An interrupted call is repeated with nothing lost.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error number is saved first, because closing and removing may overwrite errno. A write
      // of zero bytes sets none, so it is reported as EIO.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      std::error_code ignored;
      fs::remove(temp, ignored);
      return std::error_code(err, std::generic_category()).message();
    }
    done += static_cast<size_t>(n);
  }
  (void)::fsync(fd);
  ::close(fd);
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec.message();
  }
  return std::nullopt;
}

void remove_model_record(const fs::path& models_folder) {
  std::error_code ignored;
  fs::remove(models_folder / MODEL_RECORD_FILE, ignored);
}

InstalledModel installed_model(const ModelRecord& r) {
  InstalledModel m;
  m.id = r.id;
  m.usual_x = r.usual_x;
  using V = InstalledModel::Verdict;
  // The missing verdict must be ruled out first, as a later branch dereferences it. Text that
  // matches no known verdict ends as TooSlow.
  if (!r.verdict) {
    m.verdict = V::Untested;
  } else if (r.passed()) {
    m.verdict = V::Passed;
  } else if (*r.verdict == "unloadable") {
    m.verdict = V::LoadFailed;
  } else {
    m.verdict = V::TooSlow;
  }
  return m;
}

}  // namespace vantora::transcription_local
