/*
 * Provides tests with whisper models in ggml form, fetched from the Hugging Face hub and kept in a
 * cache folder. A model name is looked up in a table of fixed revisions and SHA-256 sums; files
 * that are absent or do not match are downloaded beside their final place, checked and renamed.
 * The result is then converted into the cache's "converted" folder and its path remembered for the
 * process. A file lock keeps processes sharing the cache from writing at once, and failures come
 * back as text that a test can print.
 */
#include "app/transcription/local/engine/whisper/hub_fixture.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

namespace vantora::transcribe_engine::testing {
namespace fs = std::filesystem;

namespace {

// A held lock on "<cache>/.lock" for the life of the object.
class CacheLock {
 public:
  // The cache folder must exist already, since open creates the lock file but not its parent. The
  // lock belongs to this one opening of the file, so a second CacheLock waits even within the same
  // process.
  explicit CacheLock(const fs::path& cache) {
    fd_ = ::open((cache / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      // A signal can interrupt the wait for another holder; only then is it tried again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~CacheLock() {
    // Closing the descriptor gives up the lock. The file itself stays for the next holder.
    if (fd_ >= 0) ::close(fd_);
  }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  int fd_ = -1;
};

// libcurl takes any return other than the number of bytes offered as a write error and stops, so a
// full disk ends the transfer. fwrite counts items, hence the multiplication.
size_t write_to_file(char* data, size_t size, size_t n, void* user) {
  return std::fwrite(data, size, n, static_cast<FILE*>(user)) * size;
}

// One file from the hub into `part`; empty on success, else why not.
std::string download(const std::string& url, const fs::path& part) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) return "cannot write " + part.string();
  CURL* c = curl_easy_init();
  if (c == nullptr) {
    std::fclose(f);
    return "libcurl did not start";
  }
  // libcurl writes here during the transfer, so the buffer has to live until the handle is cleaned
  // up.
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Without this an HTTP error page would count as success and be stored as the file.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer (under 1 kB/s for a minute) is given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vantora-tests/1");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
  CURLcode rc = curl_easy_perform(c);
  long http = 0;
  // Has to be read before the cleanup frees the handle; it stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &http);
  curl_easy_cleanup(c);
  // Closing flushes the last buffered bytes, so a write error may show only here.
  bool closed = std::fclose(f) == 0;
  if (rc != CURLE_OK) {
    std::string why = error[0] ? error : curl_easy_strerror(rc);
    if (http != 0) why += " (HTTP " + std::to_string(http) + ")";
    return why;
  }
  if (!closed) return "cannot finish writing " + part.string();
  return {};
}

}  // namespace

// The table is static, so pointers and references into it stay valid for the whole process.
const std::vector<HubCheckpoint>& hub_checkpoints() {
  // The tokenizer and filter-bank files are the same in all three.
  static const std::string vocab = "3ba3c3109ff33976c4bd966589c11ee14fcaa1f4c9e5e154c2ed7f99d80709e7";
  static const std::string pre = "9b5cd03a36fbb8a627c64d98a5b5b126ead95a77720723944487311f0110b666";
  static const std::vector<HubCheckpoint> all = {
      {"tiny.en",
       "openai/whisper-tiny.en",
       "87c7102498dcde7456f24cfd30239ca606ed9063",
       {{"config.json", "b5366317df280f79e6cc366f259f379674f81a8721d458acf2e00680ccb10b1d"},
        {"vocab.json", vocab},
        {"preprocessor_config.json", pre},
        {"model.safetensors", "db59695928ded6043adaef491a53ef4e12da9611184d77c53baa691a60b958ad"}}},
      {"base.en",
       "openai/whisper-base.en",
       "911407f4214e0e1d82085af863093ec0b66f9cd6",
       {{"config.json", "160c1df40a60d4ef5a6014d536fd845c33aabfd1f318458ac7f87cfe91ebbe76"},
        {"vocab.json", vocab},
        {"preprocessor_config.json", pre},
        {"model.safetensors", "d4dd5542fd6a1d35639e21384238f3bfe6c557c849d392b5905d33ee29e71db5"}}},
      {"small.en",
       "openai/whisper-small.en",
       "e8727524f962ee844a7319d92be39ac1bd25655a",
       {{"config.json", "3441094addfb2a31ef62ea117e95bd6e437bbad8e93d3697fe420a4a6d3603a5"},
        {"vocab.json", vocab},
        {"preprocessor_config.json", pre},
        {"model.safetensors", "6014ac49b506df900f66f4aca6b0801eed7245594ace97bcaf73e0ae5b863066"}}},
  };
  return all;
}

fs::path hub_cache_folder() {
  // A variable that is set but empty counts as unset.
  const char* env = std::getenv("VANTORA_HUB_CACHE");
  if (env != nullptr && env[0] != '\0') return env;
  return VANTORA_HUB_CACHE_DEFAULT;
}

std::string hub_endpoint() {
  const char* env = std::getenv("HF_ENDPOINT");
  // Trailing slashes are dropped because the caller adds its own when it joins the URL.
  std::string e = env != nullptr && env[0] != '\0' ? env : "https://huggingface.co";
  while (!e.empty() && e.back() == '/') e.pop_back();
  return e;
}

// Returns lower-case hex, or an empty string if the file cannot be opened or read, which matches
// no sum in the table.
std::string sha256_file(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // Hashing in pieces of 1 MiB keeps a large model file out of memory.
  std::vector<unsigned char> buf(size_t{1} << 20);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
  // fread returns 0 both at the end and on an error; only this tells them apart, and it must be
  // asked before the file is closed.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (failed) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xa5 becomes "a5".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::expected<fs::path, std::string> hub_checkpoint_folder(const std::string& model) {
  const HubCheckpoint* cp = nullptr;
  for (const auto& c : hub_checkpoints()) {
    if (c.model == model) cp = &c;
  }
  if (cp == nullptr) return std::unexpected("no pinned hub checkpoint named " + model);
  const fs::path cache = hub_cache_folder();
  const fs::path folder = cache / ("whisper-" + model);
  std::error_code ec;
  // This makes the cache folder as well, which the lock below needs.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("the hub cache " + folder.string() + " cannot be made: " + ec.message());
  CacheLock lock(cache);
  for (const auto& file : cp->files) {
    const fs::path path = folder / file.name;
    // Files in the cache are hashed on every call, so one cut short or altered is fetched again
    // instead of being used.
    if (fs::exists(path) && sha256_file(path) == file.sha256) continue;
    const std::string url = hub_endpoint() + "/" + cp->repo + "/resolve/" + cp->revision + "/" + file.name;
    // In the same folder as the target, so the rename stays within one file system and an
    // unfinished download never bears the final name.
    const fs::path part = folder / (file.name + ".part");
    std::string why;
    // Two tries, for a failed transfer and a wrong sum alike. A good download leaves with `why`
    // empty, which is what the check after the loop goes by.
    for (int attempt = 0; attempt < 2; ++attempt) {
      why = download(url, part);
      if (why.empty()) {
        std::string got = sha256_file(part);
        if (got == file.sha256) break;
        why = "the download's SHA-256 is " + (got.empty() ? std::string("unreadable") : got) + ", not " + file.sha256;
      }
    }
    if (!why.empty()) {
      fs::remove(part, ec);
      return std::unexpected("the Hugging Face hub could not give " + url + ": " + why);
    }
    fs::rename(part, path, ec);
    if (ec) return std::unexpected("cannot put " + path.string() + " in place: " + ec.message());
  }
  return folder;
}

std::expected<fs::path, std::string> hub_ggml_model(const std::string& model, WhisperQuant quant) {
  static std::mutex lock;
  static std::map<std::pair<std::string, int>, fs::path> made;
  std::lock_guard g(lock);
  auto key = std::make_pair(model, static_cast<int>(quant));
  // A remembered file that has since been deleted is made again.
  if (auto it = made.find(key); it != made.end() && fs::exists(it->second)) return it->second;
  auto folder = hub_checkpoint_folder(model);
  if (!folder) return std::unexpected(folder.error());
  const fs::path out_dir = hub_cache_folder() / "converted";
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return std::unexpected("the hub cache " + out_dir.string() + " cannot be made: " + ec.message());
  const fs::path dest =
      out_dir / ("ggml-" + model + "-" + (quant == WhisperQuant::Q8_0 ? "q8_0" : "f16") + ".bin");
  // Taken only now, after hub_checkpoint_folder has released its own lock on the same file;
  // holding both at once would block this thread on itself.
  CacheLock file_lock(hub_cache_folder());
  std::string detail;
  transcribe_status s = convert_whisper_checkpoint(folder->string(), dest.string(), ConvertOptions{quant, {}, {}}, detail);
  if (s != TRANSCRIBE_OK) {
    return std::unexpected("converting " + model + " failed (status " + std::to_string(s) + "): " + detail);
  }
  // Only a success is remembered, so a later call after a failure tries again.
  made[key] = dest;
  return dest;
}

}  // namespace vantora::transcribe_engine::testing
