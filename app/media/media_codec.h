#pragma once
// Names the codec family of a QuickTime or MP4 file's first video track when
// it is one the web views cannot play (ProRes, DNxHD/DNxHR, QuickTime
// Animation). Reads the file only; every problem with it gives no name.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::media {

inline constexpr size_t MAX_TOP_LEVEL_BOXES = 4096;
inline constexpr uint64_t MAX_MOOV_BYTES = 64ull << 20;

struct ChildBox {
  std::string type;  // four bytes
  size_t body_start = 0;
  size_t end = 0;
};

// The boxes between `start` and `end` of `buf`, 32-bit sizes only: a size
// below 8 or a box running past `end` ends the list.
std::vector<ChildBox> list_child_boxes(std::span<const uint8_t> buf, size_t start, size_t end);

// Body start and end of the first "stsd" child between `start` and `end`.
std::optional<std::pair<size_t, size_t>> find_stsd_box(std::span<const uint8_t> buf, size_t start, size_t end);

// The four-character type of the first sample entry of the first video
// track, from a whole moov box whose header is `header_size` bytes.
std::optional<std::string> find_video_sample_entry(std::span<const uint8_t> moov, size_t header_size);

// "Apple ProRes", "Avid DNxHD/DNxHR" or "QuickTime Animation" for a sample
// entry type (compared byte for byte); nothing for any other.
std::optional<std::string> codec_family_for_entry(std::string_view entry_type);

std::optional<std::string> unplayable_codec_family(const std::filesystem::path& path);

// The command's question: only .mov, .mp4 and .m4v names are opened at all.
std::optional<std::string> media_unplayable_codec(const std::string& path);

}  // namespace vantora::media
