#pragma once
// The song records that cross the command interface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.h"

namespace vantora::songs {

inline constexpr const char* SOURCE_USER = "user";
inline constexpr const char* SOURCE_BUNDLED = "bundled";

// A song of either database, identified by (source, id): the two files number
// their rows independently.
struct Song {
  int64_t id = 0;
  std::string source;
  std::string title;
  std::optional<std::string> author;
  std::optional<int64_t> year;
  std::string lyrics;
  std::optional<std::string> ccli;
  std::optional<std::string> copyright;
  bool is_public_domain = false;
  std::optional<std::string> source_url;  // user songs only; the key is left out when absent

  bool operator==(const Song&) const = default;
};
VANTORA_RECORD(Song);

// What the editor saves: no id means a new song.
struct SongInput {
  std::optional<int64_t> id;
  std::string title;
  std::optional<std::string> author;
  std::optional<int64_t> year;
  std::string lyrics;
  std::optional<std::string> ccli;
  std::optional<std::string> copyright;
  std::optional<std::string> source_url;
  // The database the id belongs to, when the caller says: a song of the
  // shipped collection saved by the editor becomes a new user song, so its
  // id never names (and overwrites) the user song that happens to share it.
  std::optional<std::string> source;
};
VANTORA_RECORD(SongInput);

// One song of an import batch.
struct SongImportInput {
  std::string title;
  std::optional<std::string> author;
  std::string lyrics;
  std::optional<std::string> ccli;
  std::optional<std::string> copyright;
  std::optional<std::string> source_url;
  bool is_public_domain = false;
};
VANTORA_RECORD(SongImportInput);

struct EasyWorshipSong {
  int64_t id = 0;
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> copyright;
  std::optional<std::string> ccli;
  std::string rtf;  // the words exactly as SongWords.db keeps them
  bool operator==(const EasyWorshipSong&) const = default;
};
VANTORA_RECORD(EasyWorshipSong);

struct EasyWorshipFolder {
  std::string folder;
  std::vector<EasyWorshipSong> songs;
  int64_t skipped = 0;
};
VANTORA_RECORD(EasyWorshipFolder);

struct SongFileText {
  std::string name;
  std::string text;
};
VANTORA_RECORD(SongFileText);

struct SkippedSongFile {
  std::string name;
  std::string reason;
  bool operator==(const SkippedSongFile&) const = default;
};
VANTORA_RECORD(SkippedSongFile);

struct SongFolderImport {
  std::vector<SongFileText> files;
  std::vector<SkippedSongFile> skipped;
};
VANTORA_RECORD(SongFolderImport);

// A song read from a page or from pasted text; the optional keys are written
// as null, never left out.
struct FetchedSong {
  std::string title;
  std::optional<std::string> author;
  std::string lyrics;
  std::optional<std::string> copyright;
  std::string source_url;
  bool operator==(const FetchedSong&) const = default;
};
VANTORA_RECORD(FetchedSong);

}  // namespace vantora::songs
