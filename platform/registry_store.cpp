#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vantora::platform {

namespace fs = std::filesystem;

namespace {

RegError from_errno(int err) {
  uint32_t code = REG_ERROR_GEN_FAILURE;
  if (err == ENOENT || err == ENOTDIR) code = REG_ERROR_FILE_NOT_FOUND;
  if (err == EACCES || err == EPERM || err == EROFS) code = REG_ERROR_ACCESS_DENIED;
  return RegError{code, std::strerror(err)};
}

RegError not_found() { return from_errno(ENOENT); }

// A name as a file name: ASCII letters lowered, everything that could mean
// something to the file system written as %XX.
std::string escaped(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-' ||
                 c == '.' || c == ',' || c == '{' || c == '}' || c == '(' || c == ')';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

fs::path value_file(const fs::path& key, std::string_view name) { return key / ("v" + escaped(name)); }

}  // namespace

uint32_t hresult_from_win32(uint32_t code) {
  if (static_cast<int32_t>(code) <= 0) return code;
  return (code & 0x0000FFFF) | (7u << 16) | 0x80000000u;
}

std::string reg_error_text(const RegError& e) {
  char hr[16];
  std::snprintf(hr, sizeof hr, "0x%08X", hresult_from_win32(e.code));
  std::string text = e.text;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text.empty() ? "(" + std::string(hr) + ")" : text + " (" + hr + ")";
}

std::expected<fs::path, RegError> RegistryStore::key_folder(std::string_view subkey) const {
  fs::path p = root_;
  if (subkey.empty()) return p;
  size_t start = 0;
  while (start <= subkey.size()) {
    size_t end = subkey.find('\\', start);
    if (end == std::string_view::npos) end = subkey.size();
    std::string_view part = subkey.substr(start, end - start);
    if (part.empty()) return std::unexpected(RegError{REG_ERROR_BAD_PATHNAME, "The specified path is invalid."});
    p /= "k" + escaped(part);
    start = end + 1;
  }
  return p;
}

std::expected<void, RegError> RegistryStore::create_key(std::string_view subkey) {
  auto folder = key_folder(subkey);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(from_errno(ec.value()));
  if (!fs::is_directory(*folder, ec)) return std::unexpected(from_errno(ENOTDIR));
  return {};
}

bool RegistryStore::key_exists(std::string_view subkey) const {
  auto folder = key_folder(subkey);
  std::error_code ec;
  return folder && fs::is_directory(*folder, ec);
}

std::expected<void, RegError> RegistryStore::set_value(std::string_view subkey, std::string_view name,
                                                       const RegValue& value) {
  auto folder = key_folder(subkey);
  if (!folder) return std::unexpected(folder.error());
  if (!key_exists(subkey)) return std::unexpected(not_found());
  const fs::path target = value_file(*folder, name);
  const fs::path temp = *folder / (".tmp-" + escaped(name) + "-" + std::to_string(::getpid()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(from_errno(errno));
  std::vector<uint8_t> bytes(4 + value.data.size());
  uint32_t t = static_cast<uint32_t>(value.type);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(t >> (8 * i));
  if (!value.data.empty()) std::memcpy(bytes.data() + 4, value.data.data(), value.data.size());
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(from_errno(err));
  }
  return {};
}

std::expected<RegValue, RegError> RegistryStore::get_value(std::string_view subkey, std::string_view name) const {
  auto folder = key_folder(subkey);
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = value_file(*folder, name);
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(from_errno(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(not_found());
  }
  // A registry value is at most a megabyte here; anything larger is not ours.
  constexpr off_t LIMIT = 1 << 20;
  if (st.st_size < 4 || st.st_size > LIMIT) {
    ::close(fd);
    return std::unexpected(RegError{REG_ERROR_INVALID_DATA, "The data is invalid."});
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) return std::unexpected(RegError{REG_ERROR_INVALID_DATA, "The data is invalid."});
  uint32_t t = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return RegValue{static_cast<RegType>(t), std::vector<uint8_t>(bytes.begin() + 4, bytes.end())};
}

std::expected<void, RegError> RegistryStore::delete_value(std::string_view subkey, std::string_view name) {
  auto folder = key_folder(subkey);
  if (!folder) return std::unexpected(folder.error());
  if (::unlink(value_file(*folder, name).c_str()) != 0) return std::unexpected(from_errno(errno));
  return {};
}

std::expected<void, RegError> RegistryStore::delete_tree(std::string_view subkey) {
  auto folder = key_folder(subkey);
  if (!folder) return std::unexpected(folder.error());
  if (subkey.empty()) return std::unexpected(from_errno(EACCES));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(*folder, ec))) return std::unexpected(not_found());
  fs::remove_all(*folder, ec);
  if (ec) return std::unexpected(from_errno(ec.value()));
  return {};
}

std::vector<std::string> RegistryStore::subkeys(std::string_view subkey) const {
  std::vector<std::string> out;
  auto folder = key_folder(subkey);
  if (!folder) return out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(*folder, ec)) {
    std::string n = e.path().filename().string();
    if (n.size() > 1 && n[0] == 'k' && e.is_directory(ec)) out.push_back(unescaped(std::string_view(n).substr(1)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vantora::platform
