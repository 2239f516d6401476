#include "app/vcam/registration.h"

#include <system_error>

#include "app/base/utf8.h"
#include "app/shell/text.h"

namespace vantora::vcam {

namespace fs = std::filesystem;
using platform::RegType;
using platform::RegValue;

namespace {

// Beside the set-up marker's key, which a removal deletes whole.
constexpr const char* REMOVAL_MARK_KEY = "Software\\Quendal\\Vantora";
constexpr const char* REMOVAL_MARK_VALUE = "VirtualCameraRemoved";
constexpr size_t REG_STRING_LIMIT = 2048;

void put_u32(std::array<uint8_t, FILTER_DATA_BYTES>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::array<uint8_t, FILTER_DATA_BYTES> filter_data() {
  std::array<uint8_t, FILTER_DATA_BYTES> d{};
  put_u32(d, 0, 2);         // version
  put_u32(d, 4, 0x200000);  // merit: do not use
  put_u32(d, 8, 1);         // pins
  put_u32(d, 12, 0);
  d[16] = '0', d[17] = 'p', d[18] = 'i', d[19] = '3';
  put_u32(d, 20, 8);  // an output pin
  put_u32(d, 24, 0);  // instances
  put_u32(d, 28, 1);  // media types
  put_u32(d, 32, 0);  // mediums
  put_u32(d, 36, 0);  // no category
  d[40] = '0', d[41] = 't', d[42] = 'y', d[43] = '3';
  put_u32(d, 44, 0);
  put_u32(d, 48, 56);  // major type at
  put_u32(d, 52, 72);  // minor type at
  static constexpr uint8_t VIDEO[16] = {0x76, 0x69, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  for (size_t i = 0; i < 16; ++i) d[56 + i] = VIDEO[i];
  // 72..87: GUID_NULL, any subtype.
  return d;
}

std::vector<uint8_t> encode_reg_sz(std::string_view text) {
  std::vector<uint8_t> out;
  auto unit = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  unit(0);
  return out;
}

uint32_t parse_build_number(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view s = trimmed(*text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(v);
}

bool is_vantora_camera_name(std::string_view friendly_name) {
  return trimmed(friendly_name).starts_with(CAMERA_NAME);
}

std::optional<std::string> read_registry_string(VcamPlatform& p, Hive hive, std::string_view subkey,
                                                std::optional<std::string_view> name) {
  auto value = p.registry(hive).get_value(subkey, name.value_or(""));
  if (!value || value->type != RegType::Sz || value->data.size() > REG_STRING_LIMIT) return std::nullopt;
  const size_t units = std::min<size_t>(value->data.size() / 2, REG_STRING_LIMIT / 2);
  std::vector<uint16_t> u(units);
  for (size_t i = 0; i < units; ++i) u[i] = static_cast<uint16_t>(value->data[2 * i] | (value->data[2 * i + 1] << 8));
  while (!u.empty() && u.back() == 0) u.pop_back();
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    base::append_utf8(out, c);
  }
  return out;
}

std::expected<void, std::string> write_registry_key(VcamPlatform& p, std::string_view subkey,
                                                    const std::vector<RegistryValue>& values) {
  auto& store = p.registry(Hive::CurrentUser);
  if (auto made = store.create_key(subkey); !made) {
    return std::unexpected(std::string(subkey) + ": " + platform::reg_error_text(made.error()));
  }
  for (const RegistryValue& v : values) {
    RegValue data;
    if (const auto* text = std::get_if<std::string>(&v.data)) {
      data = {RegType::Sz, encode_reg_sz(*text)};
    } else {
      data = {RegType::Binary, std::get<std::vector<uint8_t>>(v.data)};
    }
    if (auto set = store.set_value(subkey, v.name, data); !set) {
      return std::unexpected(std::string(subkey) + " " + v.name + ": " + platform::reg_error_text(set.error()));
    }
  }
  return {};
}

std::vector<RegistryKey> ds_registration_entries(std::string_view dll_path) {
  auto bytes = filter_data();
  return {
      {DS_FILTER_KEY, {{"", std::string(CAMERA_NAME)}}},
      {DS_SERVER_KEY, {{"", std::string(dll_path)}, {"ThreadingModel", std::string("Both")}}},
      {DS_INSTANCE_KEY,
       {{"CLSID", std::string(CLSID_DS_FILTER)},
        {"FriendlyName", std::string(CAMERA_NAME)},
        {"FilterData", std::vector<uint8_t>(bytes.begin(), bytes.end())}}},
  };
}

uint32_t windows_build_number(VcamPlatform& p) { return parse_build_number(p.build_number_text()); }

bool mf_camera_installed(VcamPlatform& p) {
  auto path = read_registry_string(p, Hive::LocalMachine, MF_SOURCE_SERVER_KEY, std::nullopt);
  return path && existing_file(*path);
}

std::expected<void, std::string> write_setup_marker(VcamPlatform& p) {
  return write_registry_key(p, SETUP_MARKER_KEY, {{"SetUp", std::string(CLSID_VCAM)}});
}

bool setup_marker_present(VcamPlatform& p) {
  return read_registry_string(p, Hive::CurrentUser, SETUP_MARKER_KEY, "SetUp").has_value();
}

void remove_setup_marker(VcamPlatform& p) { (void)p.registry(Hive::CurrentUser).delete_tree(SETUP_MARKER_KEY); }

std::expected<void, std::string> register_ds_filter(VcamPlatform& p, std::string_view dll_path) {
  if (!is_valid_utf8(dll_path)) return std::unexpected(std::string("the camera's path is not text"));
  for (const RegistryKey& key : ds_registration_entries(dll_path)) {
    if (auto written = write_registry_key(p, key.subkey, key.values); !written) return written;
  }
  return {};
}

std::optional<std::string> registered_ds_dll_path(VcamPlatform& p) {
  return read_registry_string(p, Hive::CurrentUser, DS_SERVER_KEY, std::nullopt);
}

bool ds_instance_registered(VcamPlatform& p) {
  return read_registry_string(p, Hive::CurrentUser, DS_INSTANCE_KEY, "FriendlyName").has_value();
}

void unregister_ds_filter(VcamPlatform& p) {
  auto& store = p.registry(Hive::CurrentUser);
  (void)store.delete_tree(DS_INSTANCE_KEY);
  (void)store.delete_tree(DS_FILTER_KEY);
}

void write_removal_mark(VcamPlatform& p) {
  (void)write_registry_key(p, REMOVAL_MARK_KEY, {{REMOVAL_MARK_VALUE, std::string("1")}});
}

bool removal_mark_present(VcamPlatform& p) {
  return read_registry_string(p, Hive::CurrentUser, REMOVAL_MARK_KEY, REMOVAL_MARK_VALUE).has_value();
}

void clear_removal_mark(VcamPlatform& p) {
  (void)p.registry(Hive::CurrentUser).delete_value(REMOVAL_MARK_KEY, REMOVAL_MARK_VALUE);
}

}  // namespace vantora::vcam
