/*
 * Turns song files on disk into UTF-8 text, with a reason for each one refused. read_song_folder
 * gathers and sorts the candidates of a folder and hands them to read_song_files, which judges
 * each by name and size through song_file_refusal, reads it within a limit and decodes its bytes.
 * One bad file never stops the rest; only a folder that cannot be listed fails the whole call.
 */
#include "app/songs/song_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>

#include "app/base/ascii.h"
#include "app/shell/text.h"
#include "app/songs/unicode.h"

namespace vantora::songs {

namespace fs = std::filesystem;

namespace {

// Lower case and without the dot, as song_file_refusal compares them.
constexpr std::array<std::string_view, 7> EXTENSIONS = {"txt", "usr", "cho", "pro", "crd", "chopro", "chordpro"};

std::string decode_utf16(std::string_view bytes, bool little) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;  // a last odd byte is dropped
  auto unit = [&](size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
  };
  for (size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // A half without its partner becomes the replacement character, and the unit after it is still
    // decoded on its own.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

// 0x80..0x9F of Windows-1252; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> CP1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string decode_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b <= 0x9F) {
      // Byte 0x93 is entry 19, the opening curly quote U+201C.
      char16_t m = CP1252_HIGH[b - 0x80];
      append_utf8(out, m ? m : 0xFFFD);
    } else {
      // Outside that range Windows-1252 agrees with Latin-1, whose byte values are the code points
      // themselves.
      append_utf8(out, b);
    }
  }
  return out;
}

bool starts_with_bytes(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<std::string> song_file_refusal(std::string_view name, uint64_t size) {
  // The last dot counts, so "archive.txt.zip" is judged as zip, and a name such as ".txt" passes.
  size_t dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) ext = std::string(name.substr(dot + 1));
  ext = base::ascii_lower(ext);
  bool known = false;
  for (auto e : EXTENSIONS) known = known || (!ext.empty() && ext == e);
  if (!known) return std::string("it is not a song file Vantora reads");
  if (size > SONG_FILE_MAX_BYTES) return std::string("it is too large to be a song");
  return std::nullopt;
}

// The order matters: the marks come first, and Windows-1252 last because it accepts any bytes and
// would garble the other encodings. A file with the UTF-8 mark is not tested for validity; its bad
// bytes are replaced instead.
std::string decode_song_file_text(std::string_view bytes) {
  if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (starts_with_bytes(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (starts_with_bytes(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_cp1252(bytes);
}

SongFolderImport read_song_files(const std::vector<fs::path>& picked) {
  SongFolderImport out;
  for (size_t i = 0; i < picked.size(); ++i) {
    const fs::path& path = picked[i];
    std::string name = utf8_lossy(path.filename().string());
    // Counts places in the list, not files accepted, so refused files use up the allowance too.
    if (i >= SONG_FILES_PER_CALL) {
      out.skipped.push_back({name, "only " + std::to_string(SONG_FILES_PER_CALL) + " files are read at once"});
      continue;
    }
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    // A size that cannot be taken counts as the largest, so a missing file with a known extension
    // is reported as too large.
    if (ec) size = std::numeric_limits<uint64_t>::max();
    if (auto reason = song_file_refusal(name, size)) {
      out.skipped.push_back({name, *reason});
      continue;
    }
    // Read at most one byte past the limit: a file that grew after its size
    // was taken is still refused rather than read whole.
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) {
      bytes.resize(SONG_FILE_MAX_BYTES + 1);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<size_t>(in.gcount()));
    }
    // Reading a file shorter than the buffer sets both the fail and the end-of-file bits, which is
    // the normal case and also covers an empty file. Failure without end of file means that
    // opening or reading went wrong.
    if (!in && !in.eof()) {
      out.skipped.push_back({name, "it could not be opened"});
      continue;
    }
    if (bytes.size() > SONG_FILE_MAX_BYTES) {
      out.skipped.push_back({name, "it is too large to be a song"});
      continue;
    }
    out.files.push_back({name, decode_song_file_text(bytes)});
  }
  return out;
}

Result<SongFolderImport> read_song_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return fail(AppError::invalid_input("that is not a folder Vantora can open: " + utf8_lossy(folder.string())));
  std::vector<fs::path> songs;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // A failed step puts its error in ec, which ends the loop and is reported below.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec, so one entry whose type cannot be read is passed over without failing
    // the folder.
    std::error_code kind;
    // Judged on the name alone here; the size is looked at when it is read.
    if (it->is_regular_file(kind) && !song_file_refusal(utf8_lossy(it->path().filename().string()), 0))
      songs.push_back(it->path());
  }
  if (ec) return fail(AppError::invalid_input("that folder could not be read: " + ec.message()));
  // Directory order is unspecified; sorting before the cut makes the files kept the first by name.
  std::sort(songs.begin(), songs.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  // One past the limit, so the answer says the rest were left.
  if (songs.size() > SONG_FILES_PER_CALL + 1) songs.resize(SONG_FILES_PER_CALL + 1);
  return read_song_files(songs);
}

}  // namespace vantora::songs
