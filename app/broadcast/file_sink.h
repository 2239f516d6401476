#pragma once
// A recording file as the fragmented MP4 writer's sink: through the 1 MiB
// buffer, flushed after every fragment, cut back on a failed fragment.
#include <utility>

#include "app/broadcast/buffered_file.h"
#include "app/broadcast/fmp4/writer.h"

namespace vantora::broadcast {

class FileSink final : public fmp4::ByteSink {
 public:
  explicit FileSink(BufferedFile file) : file_(std::move(file)) {}
  Result<void> append(std::span<const uint8_t> bytes) override { return file_.append(bytes); }
  uint64_t size() const override { return file_.written() + file_.buffered(); }
  Result<void> cut_to(uint64_t size) override { return file_.truncate_to(size); }
  Result<void> flush() override { return file_.flush(); }
  Result<void> close() override { return file_.close(); }

 private:
  BufferedFile file_;
};

}  // namespace vantora::broadcast
