/*
 * Hands texts from a producer to a waiting consumer through a single locked slot, so a slow
 * consumer skips stale texts instead of queueing them. The consumer loops on wait_related_text and
 * must call finish_related_text after each text, or the mailbox stays busy.
 */
#include "app/related/mailbox.h"

namespace vantora::related {

void place_related_text(RelatedMailbox& mailbox, std::string text, bool is_final) {
  if (auto g = mailbox.slot.lock()) {
    auto& pending = (*g)->pending;
    if (!(pending && pending->is_final && !is_final)) pending = PendingText{std::move(text), is_final};
  }
  mailbox.cv.notify_one();
}

std::optional<PendingText> wait_related_text(RelatedMailbox& mailbox) {
  for (;;) {
    // The lock is taken afresh after every wake, so a poisoning while this
    // thread waited is seen.
    auto g = mailbox.slot.lock();
    if (!g || (*g)->closed) return std::nullopt;
    if ((*g)->pending) {
      // A moved-from optional still holds a value, hence the reset. Busy is set under the same
      // lock, so no idle check falls between.
      std::optional<PendingText> taken = std::move((*g)->pending);
      (*g)->pending.reset();
      (*g)->busy = true;
      return taken;
    }
    mailbox.cv.wait(g->native());
  }
}

void clear_related_queue(RelatedMailbox& mailbox) {
  if (auto g = mailbox.slot.lock()) (*g)->pending.reset();
}

void finish_related_text(RelatedMailbox& mailbox) {
  if (auto g = mailbox.slot.lock()) (*g)->busy = false;
}

bool related_mailbox_idle(RelatedMailbox& mailbox) {
  auto g = mailbox.slot.lock();
  return !g || (!(*g)->pending && !(*g)->busy);
}

void close_related_mailbox(RelatedMailbox& mailbox) {
  { mailbox.slot.lock_ignoring_poison()->closed = true; }
  mailbox.cv.notify_all();
}

}  // namespace vantora::related
