#include "app/transcription/local/engine/sphinx_manifest.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace vantora::transcribe_engine {
namespace {

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string resolve(const std::string& folder, const std::string& p) {
  if (p.empty() || p.front() == '/') return p;
  return folder + "/" + p;
}

bool is_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> sha256_of(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<unsigned char, 65536> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
  if (std::ferror(f.get())) return std::nullopt;
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

bool regular_of_size(const std::string& path, uint64_t size) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
}

}  // namespace

std::optional<SphinxManifest> read_sphinx_manifest(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string folder = ".";
  if (auto slash = path.rfind('/'); slash != std::string::npos) folder = path.substr(0, slash);
  std::string line;
  if (!std::getline(in, line) || trim(line) != SPHINX_MANIFEST_MAGIC) return std::nullopt;
  SphinxManifest m;
  bool weight_seen = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = line.substr(0, eq), value = trim(line.substr(eq + 1));
    if (key == "hmm") {
      m.hmm = resolve(folder, value);
    } else if (key == "dict") {
      m.dict = resolve(folder, value);
    } else if (key == "lm") {
      m.lm = resolve(folder, value);
    } else if (key == "mix") {
      m.mix_lm = resolve(folder, value);
    } else if (key == "mix_weight") {
      try {
        size_t used = 0;
        m.mix_weight = std::stod(value, &used);
        if (used != value.size()) return std::nullopt;
      } catch (...) {
        return std::nullopt;
      }
      if (!(m.mix_weight >= 0 && m.mix_weight < 1)) return std::nullopt;
      weight_seen = true;
    } else if (key == "word") {
      auto sp = value.find(' ');
      if (sp == std::string::npos) return std::nullopt;
      m.extra_words.emplace_back(value.substr(0, sp), trim(value.substr(sp + 1)));
    } else if (key == "file") {
      std::istringstream f(value);
      SphinxManifest::File file;
      std::string rel;
      if (!(f >> file.size >> file.sha256) || !is_hex64(file.sha256)) return std::nullopt;
      std::getline(f, rel);
      rel = trim(rel);
      if (rel.empty()) return std::nullopt;
      file.path = resolve(folder, rel);
      m.files.push_back(std::move(file));
    } else {
      return std::nullopt;
    }
  }
  if (m.hmm.empty() || m.dict.empty() || m.lm.empty() || m.files.empty()) return std::nullopt;
  if (!m.mix_lm.empty() && !weight_seen) return std::nullopt;
  return m;
}

bool sphinx_manifest_files_there(const SphinxManifest& m) {
  for (const auto& f : m.files) {
    if (!regular_of_size(f.path, f.size)) return false;
  }
  return true;
}

bool sphinx_manifest_files_intact(const SphinxManifest& m) {
  for (const auto& f : m.files) {
    if (!regular_of_size(f.path, f.size)) return false;
    auto digest = sha256_of(f.path);
    if (!digest || *digest != f.sha256) return false;
  }
  return true;
}

}  // namespace vantora::transcribe_engine
