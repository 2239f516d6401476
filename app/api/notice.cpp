/*
 * Turns the service's answer about a blocked account into a notice and keeps the latest one behind
 * a lock. The code and the presence of a block decide whether there is a notice; inside the block
 * a missing or wrongly typed field merely leaves its default.
 */
#include "app/api/notice.h"

#include "app/shell/text.h"

namespace vantora::api {
namespace {

std::optional<std::string> text_at(const records::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<AccountNotice> parse_account_notice(const records::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto code = body.find("code");
  if (code == body.end() || !code->is_string() || code->get<std::string>() != "ACCOUNT_BLOCKED") return std::nullopt;
  auto block_it = body.find("block");
  if (block_it == body.end()) return std::nullopt;
  AccountNotice n{"suspended", "other", "", std::nullopt, std::nullopt, SUPPORT_CONTACT};
  const records::Json& block = *block_it;
  if (!block.is_object()) return n;
  // Exact match only: "Closed" or an absent kind leaves "suspended".
  if (text_at(block, "kind") == "closed") n.kind = "closed";
  if (auto v = text_at(block, "reason")) n.reason = *v;
  if (auto v = text_at(block, "told")) n.told = *v;
  // Trimming only decides whether the text is blank; the message keeps its outer spaces.
  if (auto v = text_at(block, "message"); v && !trim_unicode(*v).empty()) n.message = *v;
  n.since = text_at(block, "since");
  if (auto v = text_at(block, "appealTo")) n.appeal_to = *v;
  return n;
}

void NoticeSlot::set(std::optional<AccountNotice> notice) {
  auto guard = slot_.lock();
  if (!guard) return;
  **guard = std::move(notice);
}

std::optional<AccountNotice> NoticeSlot::get() const {
  auto guard = slot_.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

}  // namespace vantora::api
