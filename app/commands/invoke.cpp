/*
 * Looks up request headers and hands the answer of a call to its sink at most once. The succeed
 * and fail methods each build an Answer and pass it to `deliver`, which marks the shared state as
 * done and lets only the first answer through.
 */
#include "app/commands/invoke.h"

#include <algorithm>

#include "app/records/json.h"

namespace vantora::commands {

namespace {
std::atomic<uint64_t> g_refused{0};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Responder::deliver(Answer a) {
  // The exchange sets the flag and reads its old value in one step, so of two threads answering
  // together just one goes on. A responder without shared state, default-built or moved from,
  // counts as refused too.
  if (!shared_ || shared_->done.exchange(true)) {
    g_refused.fetch_add(1);
    return;
  }
  auto sink = std::move(shared_->sink);
  if (sink) sink(std::move(a));
}

void Responder::succeed(std::string json_text) { deliver(Answer{true, std::move(json_text), std::nullopt}); }

void Responder::succeed_bytes(std::vector<uint8_t> bytes) { deliver(Answer{true, {}, std::move(bytes)}); }

void Responder::fail(const Json& value) { deliver(Answer{false, records::write_json(value), std::nullopt}); }

void Responder::fail_text(std::string_view text) {
  std::string out;
  records::write_string(text, out);
  deliver(Answer{false, std::move(out), std::nullopt});
}

bool Responder::answered() const { return !shared_ || shared_->done.load(); }

uint64_t Responder::refused_second_answers() { return g_refused.load(); }

}  // namespace vantora::commands
