#pragma once
// The camera's presence on the system: the build number, registry reads and
// writes, the per-user set-up marker and the per-user registration of the
// DirectShow filter. No decisions here: setup.h decides what to do when.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/vcam/platform.h"

namespace vantora::vcam {

inline constexpr const char* CAMERA_NAME = "Vantora Virtual Camera";
inline constexpr const char* CLSID_VCAM = "{FA989F98-CBFC-4380-A3F0-D8A49A426784}";
inline constexpr const char* CLSID_DS_FILTER = "{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4}";
inline constexpr const char* CLSID_VIDEO_INPUT_CATEGORY = "{860BB310-5D01-11d0-BD3B-00A0C911CE86}";

inline constexpr const char* BUILD_NUMBER_KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr const char* MF_SOURCE_SERVER_KEY =
    "SOFTWARE\\Classes\\CLSID\\{FA989F98-CBFC-4380-A3F0-D8A49A426784}\\InprocServer32";
inline constexpr const char* SETUP_MARKER_KEY = "Software\\Quendal\\Vantora Virtual Camera";
inline constexpr const char* DS_FILTER_KEY = "Software\\Classes\\CLSID\\{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4}";
inline constexpr const char* DS_SERVER_KEY =
    "Software\\Classes\\CLSID\\{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4}\\InprocServer32";
inline constexpr const char* DS_INSTANCE_KEY =
    "Software\\Classes\\CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance\\Vantora Virtual Camera";

inline constexpr size_t FILTER_DATA_BYTES = 88;
// The filter's registration (REGFILTER2 version 2, one output pin, video of
// any subtype, merit "do not use" so no graph picks it on its own).
std::array<uint8_t, FILTER_DATA_BYTES> filter_data();

// UTF-16LE code units and one NUL unit. `text` must be valid UTF-8.
std::vector<uint8_t> encode_reg_sz(std::string_view text);
// " 22631 " → 22631, "+19045" → 19045; anything else, an empty text, an
// overflow or none → 0.
uint32_t parse_build_number(const std::optional<std::string>& text);
// White space trimmed, then begins with the camera's name (case matters).
bool is_vantora_camera_name(std::string_view friendly_name);

// One value to write: an empty name is the key's default value.
struct RegistryValue {
  std::string name;
  std::variant<std::string, std::vector<uint8_t>> data;  // REG_SZ text or REG_BINARY bytes
};
struct RegistryKey {
  std::string subkey;
  std::vector<RegistryValue> values;
};

// A REG_SZ value of at most 2048 bytes, decoded (bad units become U+FFFD,
// trailing NULs dropped); none on any failure.
std::optional<std::string> read_registry_string(VcamPlatform& p, Hive hive, std::string_view subkey,
                                                std::optional<std::string_view> name);
// Creates the HKCU key and writes its values in order; the first failure
// stops ("<subkey>: <error>" or "<subkey> <value>: <error>"), values written
// before it stay.
std::expected<void, std::string> write_registry_key(VcamPlatform& p, std::string_view subkey,
                                                    const std::vector<RegistryValue>& values);
std::vector<RegistryKey> ds_registration_entries(std::string_view dll_path);

uint32_t windows_build_number(VcamPlatform& p);
bool mf_camera_installed(VcamPlatform& p);
std::expected<void, std::string> write_setup_marker(VcamPlatform& p);
bool setup_marker_present(VcamPlatform& p);
void remove_setup_marker(VcamPlatform& p);
// "the camera's path is not text" for a path that is not UTF-8.
std::expected<void, std::string> register_ds_filter(VcamPlatform& p, std::string_view dll_path);
std::optional<std::string> registered_ds_dll_path(VcamPlatform& p);
bool ds_instance_registered(VcamPlatform& p);
void unregister_ds_filter(VcamPlatform& p);

// The user removed the camera on purpose: the check after start leaves it
// removed until the camera is started again.
void write_removal_mark(VcamPlatform& p);
bool removal_mark_present(VcamPlatform& p);
void clear_removal_mark(VcamPlatform& p);

}  // namespace vantora::vcam
