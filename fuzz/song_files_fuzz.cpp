// The song readers of the core: a picked file's bytes made text (UTF-8 with
// or without its mark, UTF-16 with one, else Windows-1252), pasted text read
// as a song, and a song page's HTML. The first byte picks the reader. The
// text they answer is always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/shell/text.h"
#include "app/songs/page_text.h"
#include "app/songs/pasted.h"
#include "app/songs/song_files.h"

using namespace vantora;

namespace {
void check(bool holds) {
  if (!holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      check(is_valid_utf8(songs::decode_song_file_text(bytes)));
      (void)songs::song_file_refusal(bytes, bytes.size());
      break;
    }
    case 1: {
      const auto song = songs::song_read_pasted(bytes.substr(0, songs::PASTE_MAX_BYTES), std::nullopt);
      (void)song;
      break;
    }
    case 2: {
      const auto song = songs::extract_song_from_html(bytes.substr(0, songs::PAGE_MAX_BYTES), "https://songs.example.org/a");
      (void)song;
      break;
    }
  }
  return 0;
}
