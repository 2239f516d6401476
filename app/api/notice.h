#pragma once
// The notice of a suspended or closed account, read from the answer that
// revoked the session and kept (in memory only) so the user can learn why
// the program signed out.
#include <optional>

#include "app/api/records.h"
#include "app/base/mutex.h"
#include "app/records/json.h"

namespace vantora::api {

// Where a blocked account may appeal when the service names no address.
inline constexpr const char* SUPPORT_CONTACT = "support@vantora.app";

// The notice of an error answer whose "code" is exactly "ACCOUNT_BLOCKED"
// and that carries a "block" key; none otherwise.
std::optional<AccountNotice> parse_account_notice(const records::Json& body);

// The one kept notice. A poisoned lock keeps what it held and reads as none.
class NoticeSlot {
 public:
  void set(std::optional<AccountNotice> notice);
  std::optional<AccountNotice> get() const;

 private:
  mutable base::Mutex<std::optional<AccountNotice>> slot_{"account notice"};
};

}  // namespace vantora::api
