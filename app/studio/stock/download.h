#pragma once
// Taking one stock result into the media library: the file comes straight
// from the provider's host into <media>/Stock, through a partial file
// renamed only when every byte is on disk, at most one download per target
// at a time; then the library gets a new entry, or its entry for that file
// gets fresh tags.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/library/library.h"
#include "app/net/http_client.h"
#include "app/records/json.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::studio {

inline constexpr uint64_t STOCK_DOWNLOAD_MAX_BYTES = 629'145'600;
inline constexpr uint64_t STOCK_PROGRESS_STEP_BYTES = 524'288;
inline constexpr const char* STOCK_FOLDER = "Stock";

struct StockDownload {
  std::string id;
  std::string title;
  std::string kind;
  std::string provider;
  std::string download_url;
  std::string author;
  bool operator==(const StockDownload&) const = default;
};
VANTORA_RECORD(StockDownload);

// "Pexels", "Pixabay", or "Stock" for any other identifier.
std::string_view stock_provider_display_name(std::string_view provider);
// The first six words of the title (runs of Unicode letters and digits),
// the first character upper-cased; the provider's name without words.
std::string stock_display_name(std::string_view provider, std::string_view title);
// "<words> (<Provider> <id after the last ':', its ASCII letters and
// digits, at most 24>).<ext>".
std::string stock_file_name(std::string_view provider, std::string_view id, std::string_view title,
                            std::string_view ext);
// The saved file's extension for the address's path and the kind, or none.
std::optional<std::string> stock_media_extension(std::string_view url, std::string_view kind);

// Counts the bytes written and says when a progress event is due: each
// time at least the step has been written since the last one.
class ProgressMeter {
 public:
  explicit ProgressMeter(uint64_t step = STOCK_PROGRESS_STEP_BYTES) : step_(step) {}
  // The received count to report after `bytes` more, or nothing.
  std::optional<uint64_t> add(uint64_t bytes);
  uint64_t received() const { return received_; }

 private:
  uint64_t step_;
  uint64_t received_ = 0;
  uint64_t reported_ = 0;
};

// One target in the process-wide in-flight set for as long as it lives.
class StockDownloadClaim {
 public:
  // Nothing when the target is already claimed.
  static std::optional<StockDownloadClaim> claim(const std::string& target);
  StockDownloadClaim(StockDownloadClaim&& other) noexcept : target_(std::move(other.target_)) { other.target_.clear(); }
  StockDownloadClaim(const StockDownloadClaim&) = delete;
  StockDownloadClaim& operator=(const StockDownloadClaim&) = delete;
  StockDownloadClaim& operator=(StockDownloadClaim&&) = delete;
  ~StockDownloadClaim();

 private:
  explicit StockDownloadClaim(std::string target) : target_(std::move(target)) {}
  std::string target_;
};

struct StockDownloadPorts {
  library::Ports library;
  net::HttpClientOptions http;  // the outside hook (outside_client_options)
  // Each stock_download_progress payload: {"id","received","total"}.
  std::function<void(const records::Json&)> progress;
};

Result<library::LibraryItemView> run_stock_download(const StockDownloadPorts& ports, const StockDownload& item);

}  // namespace vantora::studio
