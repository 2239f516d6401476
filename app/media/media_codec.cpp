/*
 * Walks the box structure of a QuickTime or MP4 file down to the first video track's sample entry
 * and turns its type into a codec family name. find_moov steps over the top-level boxes on disk,
 * reading only their headers; the moov box alone is then loaded and searched in memory through
 * list_child_boxes. Sizes come from the file itself, so they are checked before they are used as
 * offsets, and a failed check ends in no name.
 */
#include "app/media/media_codec.h"

#include <array>
#include <limits>

#include "app/base/file.h"
#include "app/library/media_kind.h"

namespace vantora::media {

namespace {

// Does no bounds check: the caller makes sure that four bytes lie at the position.
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

uint64_t be64(std::span<const uint8_t> b, size_t at) { return (uint64_t{be32(b, at)} << 32) | be32(b, at + 4); }

std::string type_at(std::span<const uint8_t> b, size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

std::optional<ChildBox> first_child(std::span<const uint8_t> buf, size_t start, size_t end, std::string_view type) {
  for (const ChildBox& c : list_child_boxes(buf, start, end))
    if (c.type == type) return c;
  return std::nullopt;
}

// Where the first moov box lies: offset, size and header size.
struct TopBox {
  uint64_t offset = 0;
  uint64_t size = 0;
  size_t header = 8;
};

std::optional<TopBox> find_moov(const base::RegularFile& file) {
  const uint64_t length = file.size();
  uint64_t offset = 0;
  for (size_t seen = 0; seen < MAX_TOP_LEVEL_BOXES; ++seen) {
    // The first test keeps offset + 8 from wrapping round.
    if (offset > std::numeric_limits<uint64_t>::max() - 8 || offset + 8 > length) return std::nullopt;
    // 16 bytes cover the longest header, the one with a 64-bit size; a last box of only 8 bytes
    // gives a shorter read, which is accepted.
    std::array<uint8_t, 16> head{};
    auto got = file.read_at(offset, head.data(), head.size());
    if (!got || *got < 8) return std::nullopt;
    const std::span<const uint8_t> h(head.data(), *got);
    uint64_t size = be32(h, 0);
    size_t header = 8;
    if (size == 0) {
      size = length - offset;
    } else if (size == 1) {
      if (*got < 16) return std::nullopt;
      size = be64(h, 8);
      header = 16;
    }
    // A size of at least the header moves every step forward, and the upper limit keeps offset
    // from passing the file's length.
    if (size < header || size > length - offset) return std::nullopt;
    if (type_at(h, 4) == "moov") return TopBox{offset, size, header};
    offset += size;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ChildBox> list_child_boxes(std::span<const uint8_t> buf, size_t start, size_t end) {
  std::vector<ChildBox> out;
  end = std::min(end, buf.size());
  size_t at = start;
  // Testing at <= end first keeps the unsigned subtraction from wrapping when start lies beyond
  // the end.
  while (at <= end && end - at >= 8) {
    const uint32_t size = be32(buf, at);
    if (size < 8 || size > end - at) break;
    // A box of size 12 at offset 0 has its body from 8 to 12.
    out.push_back({type_at(buf, at + 4), at + 8, at + size});
    at += size;
  }
  return out;
}

std::optional<std::pair<size_t, size_t>> find_stsd_box(std::span<const uint8_t> buf, size_t start, size_t end) {
  auto stsd = first_child(buf, start, end, "stsd");
  if (!stsd) return std::nullopt;
  return std::pair{stsd->body_start, stsd->end};
}

std::optional<std::string> find_video_sample_entry(std::span<const uint8_t> moov, size_t header_size) {
  std::optional<ChildBox> video_mdia;
  for (const ChildBox& trak : list_child_boxes(moov, header_size, moov.size())) {
    if (trak.type != "trak") continue;
    auto mdia = first_child(moov, trak.body_start, trak.end, "mdia");
    if (!mdia) continue;
    auto hdlr = first_child(moov, mdia->body_start, mdia->end, "hdlr");
    // The handler type takes bytes 8 to 11 of the body, so 12 must be inside the buffer before it
    // is read.
    if (!hdlr || hdlr->body_start + 12 > moov.size()) continue;
    if (type_at(moov, hdlr->body_start + 8) == "vide") {
      // The first video track decides: if its inner boxes are incomplete, no later track is tried.
      video_mdia = mdia;
      break;
    }
  }
  if (!video_mdia) return std::nullopt;
  auto minf = first_child(moov, video_mdia->body_start, video_mdia->end, "minf");
  if (!minf) return std::nullopt;
  auto stbl = first_child(moov, minf->body_start, minf->end, "stbl");
  if (!stbl) return std::nullopt;
  auto stsd = find_stsd_box(moov, stbl->body_start, stbl->end);
  // Version and flags, the entry count and the first entry's size come first;
  // the entry's type must lie inside the stsd box.
  if (!stsd || stsd->first + 16 > stsd->second) return std::nullopt;
  return type_at(moov, stsd->first + 12);
}

std::optional<std::string> codec_family_for_entry(std::string_view t) {
  if (t == "ap4h" || t == "ap4x" || t == "apch" || t == "apcn" || t == "apco" || t == "apcs") return "Apple ProRes";
  if (t == "AVdn" || t == "AVdh") return "Avid DNxHD/DNxHR";
  // The trailing space is part of the four-byte type.
  if (t == "rle ") return "QuickTime Animation";
  return std::nullopt;
}

std::optional<std::string> unplayable_codec_family(const std::filesystem::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file) return std::nullopt;
  auto moov = find_moov(*file);
  // The size limit is tested before the buffer is allocated, so a huge declared size costs no
  // memory.
  if (!moov || moov->size > MAX_MOOV_BYTES) return std::nullopt;
  std::vector<uint8_t> buf(static_cast<size_t>(moov->size));
  size_t done = 0;
  // A read may return fewer bytes than asked for, so it goes on from where it stopped; zero bytes
  // before the end gives no name.
  while (done < buf.size()) {
    auto got = file->read_at(moov->offset + done, buf.data() + done, buf.size() - done);
    if (!got || *got == 0) return std::nullopt;
    done += *got;
  }
  auto entry = find_video_sample_entry(buf, moov->header);
  if (!entry) return std::nullopt;
  return codec_family_for_entry(*entry);
}

std::optional<std::string> media_unplayable_codec(const std::string& path) {
  const std::string ext = library::file_extension(path);
  if (ext != "mov" && ext != "mp4" && ext != "m4v") return std::nullopt;
  return unplayable_codec_family(path);
}

}  // namespace vantora::media
