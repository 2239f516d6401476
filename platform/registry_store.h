#pragma once
// Registry values in plain files: one folder per hive, one folder per key,
// one file per value holding its type and its bytes exactly as the system
// would hand them out. The program and the camera drivers share it.
//
// Key and value names are compared without regard to ASCII case, as the
// system does; they are kept in lower case. Every value is written to a
// temporary file first and then moved into place, so a value is either the
// old one or the new one, never half of either.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::platform {

enum class RegType : uint32_t { Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4 };

struct RegValue {
  RegType type = RegType::Sz;
  std::vector<uint8_t> data;
  bool operator==(const RegValue&) const = default;
};

// Windows-sized status codes, so callers word errors as the system would.
inline constexpr uint32_t REG_ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t REG_ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t REG_ERROR_INVALID_DATA = 13;
inline constexpr uint32_t REG_ERROR_BAD_PATHNAME = 161;
inline constexpr uint32_t REG_ERROR_GEN_FAILURE = 31;

struct RegError {
  uint32_t code = REG_ERROR_GEN_FAILURE;  // a Win32 error code
  std::string text;                       // the system's words for it
};

// HRESULT_FROM_WIN32.
uint32_t hresult_from_win32(uint32_t code);
// "<text> (0x8007XXXX)": the form error messages carry.
std::string reg_error_text(const RegError& e);

class RegistryStore {
 public:
  explicit RegistryStore(std::filesystem::path hive_root) : root_(std::move(hive_root)) {}
  const std::filesystem::path& root() const { return root_; }

  // Creates the key and every missing parent (RegCreateKeyEx).
  std::expected<void, RegError> create_key(std::string_view subkey);
  // The key must exist; an empty name is the key's default value.
  std::expected<void, RegError> set_value(std::string_view subkey, std::string_view name, const RegValue& value);
  std::expected<RegValue, RegError> get_value(std::string_view subkey, std::string_view name) const;
  std::expected<void, RegError> delete_value(std::string_view subkey, std::string_view name);
  // The key with all its values and subkeys; a missing key is
  // REG_ERROR_FILE_NOT_FOUND.
  std::expected<void, RegError> delete_tree(std::string_view subkey);
  bool key_exists(std::string_view subkey) const;
  // Names of the direct subkeys (in lower case), sorted.
  std::vector<std::string> subkeys(std::string_view subkey) const;

 private:
  std::expected<std::filesystem::path, RegError> key_folder(std::string_view subkey) const;
  std::filesystem::path root_;
};

}  // namespace vantora::platform
