/*
 * Fetches one stock picture or video into the library's Stock folder and records it there.
 * run_stock_download checks the request, derives the target path, claims that path for the
 * process, downloads only when the file is missing, then inserts or refreshes the library entry.
 * The path ties these steps together: it keys the in-flight set, the check for an existing file
 * and the library lookup, so the naming helpers must give the same name for the same item. The
 * body streams through a part file under a size cap, and ProgressMeter decides when an event goes
 * out.
 */
#include "app/studio/stock/download.h"

#include <fcntl.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "app/base/ascii.h"
#include "app/base/whole_file.h"
#include "app/net/url.h"
#include "app/shell/text.h"
#include "app/studio/outside/outside_http.h"
#include "app/studio/stock/stock.h"

namespace vantora::studio {

namespace fs = std::filesystem;

// 255 bytes, less room for the hidden name it has while it downloads.
constexpr size_t MAX_STOCK_FILE_NAME_BYTES = 255 - 5;
using records::field;
using records::Json;

VANTORA_RECORD(StockDownload) {
  static const records::RecordDesc<StockDownload> d("StockDownload", {
      field<&StockDownload::id>("id"),
      field<&StockDownload::title>("title"),
      field<&StockDownload::kind>("kind"),
      field<&StockDownload::provider>("provider"),
      field<&StockDownload::download_url>("downloadUrl"),
      field<&StockDownload::author>("author"),
  });
  return d;
}

namespace {

// Punctuation, spaces and symbols end a word, so an apostrophe splits one: "don't" gives "don" and
// "t".
bool is_word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The title's first six words; invalid bytes separate words.
std::vector<std::string> title_words(std::string_view title) {
  std::vector<std::string> words;
  std::string current;
  const auto* s = reinterpret_cast<const uint8_t*>(title.data());
  const int32_t n = static_cast<int32_t>(title.size());
  for (int32_t i = 0; i < n && words.size() < 6;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the character and makes c negative for invalid bytes, so start has to
    // be saved first to copy the original bytes.
    U8_NEXT(s, i, n, c);
    if (c >= 0 && is_word_char(c)) {
      current.append(title.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before the next word is
      // collected.
      current.clear();
    }
  }
  // A title that ends in a letter or digit has no separator after it to push its last word.
  if (!current.empty() && words.size() < 6) words.push_back(std::move(current));
  return words;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The set from claims() is shared by the whole process and may be touched only while this mutex is
// held. Both are function-local statics, so they exist on first use whatever the order of static
// initialization.
std::mutex& claims_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& claims() {
  static std::set<std::string> s;
  return s;
}


// A missing path, a directory or a failed lookup all give false instead of an exception.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Result<void> download(const StockDownloadPorts& ports, const StockDownload& item, const fs::path& target) {
  net::HttpClientOptions o = ports.http;
  o.connect_timeout = std::chrono::seconds(15);
  o.stall_limit = std::chrono::seconds(60);
  net::HttpClient client(o);
  // The file is written under a hidden part name and synced before it takes
  // its name: a target that exists is never fetched again, so it is whole.
  std::optional<base::PartFile> part;
  // The sink can only answer false to stop the transfer, so it leaves its reason here for the code
  // after the request.
  std::optional<AppError> failed;
  bool head_seen = false, created = false;
  std::optional<uint64_t> total;
  ProgressMeter meter;
  net::ClientRequest req;
  req.url = item.download_url;
  req.body_sink = [&](std::string_view piece, const net::ClientResponse& head) {
    // The head is judged once, before the part file is created, so a refused answer puts nothing
    // on disk.
    if (!head_seen) {
      head_seen = true;
      if (head.status < 200 || head.status > 299) {
        failed = AppError::network("download answered " + std::to_string(head.status));
        return false;
      }
      if (!stock_content_type_matches(head.header("Content-Type"), item.kind)) {
        failed = AppError::invalid_input("the link no longer gives the file; search again");
        return false;
      }
      total = head.content_length();
      // A declared length over the cap ends the download before a byte is stored; exactly
      // 629,145,600 bytes is still accepted.
      if (total && *total > STOCK_DOWNLOAD_MAX_BYTES) {
        failed = AppError::invalid_input("that file is too large to download");
        return false;
      }
      auto made = base::PartFile::create(target);
      if (!made) {
        failed = AppError::io(made.error().message);
        return false;
      }
      part.emplace(std::move(*made));
      created = true;
    }
    if (piece.empty()) return true;
    // The length may be undeclared, so the running count is checked too, before the piece is
    // written.
    if (meter.received() + piece.size() > STOCK_DOWNLOAD_MAX_BYTES) {
      failed = AppError::invalid_input("that file is too large to download");
      return false;
    }
    if (auto w = part->write(piece); !w) {
      failed = AppError::io("write: " + w.error().message);
      return false;
    }
    // Counting comes after the write, so an event never reports bytes that failed to reach the
    // part. The total is null when the answer gave no length.
    if (auto due = meter.add(piece.size()); due && ports.progress) {
      ports.progress(Json{{"id", item.id}, {"received", *due}, {"total", total ? Json(*total) : Json(nullptr)}});
    }
    return true;
  };
  auto r = send_following(client, std::move(req), STOCK_MAX_REDIRECTS, is_stock_media_url);
  if (!failed && r && head_seen && r->status >= 200 && r->status <= 299 && part) {
    // This is the only step that gives the file its final name, and it is reached only after a 2xx
    // answer with no refusal from the sink.
    if (auto done = part->replace(target); !done) failed = AppError::io(done.error().message);
  }
  if (failed || !r) {
    // Only the body phase leaves a partial file to remove.
    if (created) part.reset();
    // The sink's reason goes first because it is more exact than the error of a transfer that was
    // stopped.
    if (failed) return fail(*failed);
    return fail(AppError::network("download failed: " + r.error().message));
  }
  if (r->status < 200 || r->status > 299)
    return fail(AppError::network("download answered " + std::to_string(r->status)));
  return {};
}

// Makes the library entry for a file already at target. An entry with the same path keeps its id,
// name and date and only has its tags replaced; otherwise a new one is inserted. The tags are the
// provider's display name and, unless blank after trimming, the author.
Result<library::LibraryItem> record(const StockDownloadPorts& ports, const StockDownload& item,
                                    const fs::path& target, const std::string& path_text) {
  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  const std::string display(stock_provider_display_name(item.provider));
  std::vector<std::string> tags{display};
  const std::string author(trim_unicode(item.author));
  if (!author.empty()) tags.push_back(author);
  return library::on_user_db<library::LibraryItem>(
      ports.library, [&](db::Connection& db) -> Result<library::LibraryItem> {
        auto found = TRY(library::find_library_item_by_path(db, path_text));
        if (found) {
          library::LibraryPatch patch;
          patch.tags = tags;
          TRY(library::patch_library_item(db, found->id, patch));
          auto again = TRY(library::get_library_item(db, found->id));
          // The entry is read again so that the caller sees the patched tags; if it can't be found
          // any more, the earlier copy is returned.
          return again ? *again : *found;
        }
        library::LibraryItem fresh;
        fresh.id = library::new_item_id();
        fresh.name = stock_display_name(item.provider, item.title);
        fresh.kind = item.kind == "video" ? "video" : "image";
        fresh.path = path_text;
        // When the size could not be read the field keeps its default, and the entry is still
        // made.
        if (!ec) fresh.size_bytes = static_cast<int64_t>(size);
        fresh.tags = tags;
        fresh.added_at = ports.library.now_text ? ports.library.now_text() : std::string();
        fresh.origin = "stock";
        fresh.owned = true;
        TRY(library::insert_library_item(db, fresh));
        return fresh;
      });
}

}  // namespace

std::string_view stock_provider_display_name(std::string_view provider) {
  if (provider == "pexels") return "Pexels";
  if (provider == "pixabay") return "Pixabay";
  return "Stock";
}

std::string stock_display_name(std::string_view provider, std::string_view title) {
  const std::string words = joined(title_words(title));
  if (words.empty()) return std::string(stock_provider_display_name(provider));
  const auto* s = reinterpret_cast<const uint8_t*>(words.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(words.size()), c);
  std::string first;
  icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(first);
  return first + words.substr(static_cast<size_t>(i));
}

// The title keeps its own case here, unlike in stock_display_name. The id keeps names apart when
// two items share a title: "a:b:99" contributes "99".
std::string stock_file_name(std::string_view provider, std::string_view id, std::string_view title,
                            std::string_view ext) {
  std::string first = joined(title_words(title));
  const std::string display(stock_provider_display_name(provider));
  if (first.empty()) first = display;
  const size_t colon = id.rfind(':');
  const std::string_view tail = colon == std::string_view::npos ? id : id.substr(colon + 1);
  std::string id_part;
  for (char c : tail) {
    // The limit counts kept characters, so skipped ones such as "-" use up none of the 24.
    if (id_part.size() == 24) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) id_part += c;
  }
  const std::string suffix = " (" + display + " " + id_part + ")." + std::string(ext);
  // A file name is at most 255 bytes, and the download is first written as
  // "<name>.part": the title is cut (on a character boundary) to fit.
  const size_t room = MAX_STOCK_FILE_NAME_BYTES > suffix.size() ? MAX_STOCK_FILE_NAME_BYTES - suffix.size() : 0;
  // Only the title gives way, so the id and extension survive. With a 39-byte suffix, as for a
  // 24-character Pexels id and "webm", the title gets 250 - 39 = 211 bytes.
  if (first.size() > room) {
    first = std::string(trim_unicode(utf8_prefix(first, room)));
    if (first.empty()) first = std::string(utf8_prefix(display, room));
  }
  return first + suffix;
}

// Only the URL's path is looked at, so in "CLIP.MOV?x=1.mp4" the query is ignored and the result
// is "mov". A dot in a folder name yields something like "d/a", which matches no known extension.
std::optional<std::string> stock_media_extension(std::string_view url, std::string_view kind) {
  auto u = net::parse_url(url);
  if (!u) return std::nullopt;
  const std::string path = base::ascii_lower(u->path);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = path.substr(dot + 1);
  if (kind == "video" && (ext == "mp4" || ext == "webm" || ext == "mov")) return ext;
  if (kind == "image") {
    if (ext == "jpg" || ext == "jpeg") return "jpg";
    if (ext == "png" || ext == "webp") return ext;
  }
  return std::nullopt;
}

std::optional<uint64_t> ProgressMeter::add(uint64_t bytes) {
  received_ += bytes;
  // The count restarts from the last report, not from multiples of the step. With the default step
  // and pieces of 100,000, the reports come at 600,000 and 1,200,000.
  if (received_ - reported_ < step_) return std::nullopt;
  reported_ = received_;
  return received_;
}

std::optional<StockDownloadClaim> StockDownloadClaim::claim(const std::string& target) {
  std::lock_guard l(claims_mutex());
  // insert tells in one step whether the target was free, so two threads can't both get it.
  if (!claims().insert(target).second) return std::nullopt;
  return StockDownloadClaim(target);
}

StockDownloadClaim::~StockDownloadClaim() {
  // A moved-from claim has an empty target and must not release the path its successor still
  // holds.
  if (target_.empty()) return;
  std::lock_guard l(claims_mutex());
  claims().erase(target_);
}

// The cheap checks come first, so a bad request creates no folder and takes no claim. After that,
// file and entry are looked at separately: both present answers at once, a lone file is only
// recorded, and a lone entry leads to a new download and fresh tags.
Result<library::LibraryItemView> run_stock_download(const StockDownloadPorts& ports, const StockDownload& item) {
  if (item.provider != "pexels" && item.provider != "pixabay")
    return fail(AppError::invalid_input("unknown provider"));
  if (!is_stock_media_url(item.download_url)) return fail(AppError::invalid_input("not a stock media file"));
  auto ext = stock_media_extension(item.download_url, item.kind);
  if (!ext) return fail(AppError::invalid_input("not a picture or video Vantora plays"));
  const fs::path media = TRY(library::resolve_media_dir(ports.library.folders));
  const fs::path folder = media / STOCK_FOLDER;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec.message()));
  const fs::path target = folder / stock_file_name(item.provider, item.id, item.title, *ext);
  const std::string path_text = utf8_lossy(target.string());
  // The claim is taken before the lookups and lives until this function returns, so no second call
  // for the same target can act between the file appearing and its entry being stored.
  auto claim = StockDownloadClaim::claim(target.string());
  if (!claim) return fail(AppError::invalid_input("already downloading that one"));
  auto known = TRY(library::on_user_db<std::optional<library::LibraryItem>>(
      ports.library, [&](db::Connection& db) { return library::find_library_item_by_path(db, path_text); }));
  if (known && regular_file(target)) {
    // This shortcut leaves the entry's tags alone but still runs asset_step, as the longer way
    // does.
    library::asset_step(ports.library, path_text);
    return library::library_item_presence(*known);
  }
  if (!regular_file(target)) TRY(download(ports, item, target));
  auto stored = TRY(record(ports, item, target, path_text));
  library::asset_step(ports.library, path_text);
  return library::library_item_presence(stored);
}

}  // namespace vantora::studio
