#pragma once
// The one-slot mailbox between the "scripture-detection" thread and the
// "related-verses" thread: the newest text wins, except that an interim
// text never overtakes a pending final one.
#include <condition_variable>
#include <optional>
#include <string>

#include "app/base/mutex.h"

namespace vantora::related {

struct PendingText {
  std::string text;
  bool is_final = false;
  bool operator==(const PendingText&) const = default;
};

struct MailboxSlot {
  std::optional<PendingText> pending;
  bool closed = false;  // set only when the mailbox's owner goes away
  bool busy = false;    // a taken text's pass has not ended yet
};

struct RelatedMailbox {
  base::Mutex<MailboxSlot> slot{"related mailbox"};
  std::condition_variable cv;
};

// Never blocks beyond the mailbox lock; a poisoned lock drops the text.
void place_related_text(RelatedMailbox& mailbox, std::string text, bool is_final);
// Blocks until a text is there and takes it; nothing once the lock is
// poisoned (which ends the related-verses thread) or the mailbox is closed.
std::optional<PendingText> wait_related_text(RelatedMailbox& mailbox);
void clear_related_queue(RelatedMailbox& mailbox);
// The consumer's pass over the text it took has ended.
void finish_related_text(RelatedMailbox& mailbox);
// No text waits and no pass runs.
bool related_mailbox_idle(RelatedMailbox& mailbox);
// Wakes the consumer for good (the owner's destructor).
void close_related_mailbox(RelatedMailbox& mailbox);

}  // namespace vantora::related
