#pragma once
// What the display windows show besides a verse: a song section (lyric
// frame), a page of sermon notes (note frame), and the highlighted ranges of
// the verse text, with the JSON forms the user interface sends and hears.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/record.h"
#include "app/scripture/records.h"

namespace vantora::display {

using records::Json;

struct LyricFrame {
  int64_t songId = 0;
  std::string source;
  std::string title;
  std::optional<std::string> section;
  std::vector<std::string> lines;
  bool operator==(const LyricFrame&) const = default;
};

struct NoteRun {
  std::string text;
  bool italic = false;
  bool underline = false;
  bool operator==(const NoteRun&) const = default;
};

struct NoteBlock {
  std::string kind;
  std::vector<NoteRun> runs;
  std::optional<uint32_t> ordinal;
  bool operator==(const NoteBlock&) const = default;
};

struct NoteFrame {
  std::string text;
  std::optional<std::string> title;
  std::vector<NoteBlock> blocks;
  std::optional<std::string> noteId;
  uint32_t pageIndex = 0;
  uint32_t pageTotal = 0;
  std::optional<double> sizeScale;  // written as null when not finite
  bool operator==(const NoteFrame&) const = default;
};

// A highlighted [start, end] range, stored and forwarded as the page gave it.
using HighlightRange = std::pair<uint32_t, uint32_t>;
using Highlights = std::vector<HighlightRange>;

// The payload of `scripture_highlight`.
struct ScriptureHighlightPayload {
  std::string verseId;
  Highlights ranges;
  Highlights secondaryRanges;
};

VANTORA_RECORD(LyricFrame);
VANTORA_RECORD(NoteRun);
VANTORA_RECORD(NoteBlock);
VANTORA_RECORD(NoteFrame);
VANTORA_RECORD(ScriptureHighlightPayload);

// The web overlay's forms: a displayed verse with the eight keys the overlay
// page reads, and a lyric frame as a value (keys come out in byte order).
Json serialize_verse_display(const scripture::VerseResult& verse);
Json serialize_lyric_frame(const LyricFrame& frame);

}  // namespace vantora::display
