#pragma once
// A database slot: a named lock around a handle that is opened on first use
// and then kept for the run. The caller's work runs while the lock is held,
// so the work of one slot is strictly one at a time. A failed open leaves the
// slot empty and the next use tries again; a panic inside the work poisons
// the slot ("<name> lock poisoned") and leaves every other slot alone.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/base/mutex.h"
#include "app/shell/error.h"

namespace vantora::state {

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// Work may answer Result<T> or a plain T (void included).
template <class Work, class Handle>
auto run_work(Work& work, Handle& handle) {
  using R = std::invoke_result_t<Work&, Handle&>;
  if constexpr (is_result<R>::value) {
    return work(handle);
  } else if constexpr (std::is_void_v<R>) {
    work(handle);
    return Result<void>{};
  } else {
    return Result<R>(work(handle));
  }
}
// The result type run_work gives for a work answering R.
template <class R>
struct result_of_work {
  using type = Result<R>;
};
template <class T>
struct result_of_work<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

template <class Handle>
class DbSlot {
 public:
  // `name` as the lock text uses it: "bible db" → "bible db lock poisoned".
  explicit DbSlot(std::string name) : lock_(std::move(name)) {}
  DbSlot(const DbSlot&) = delete;
  DbSlot& operator=(const DbSlot&) = delete;

  // Takes the lock, opens the handle with `open()` (→ Result<Handle>) when
  // the slot is empty, then runs `work(Handle&)` under the lock.
  template <class Open, class Work>
  auto with(Open&& open, Work&& work) -> decltype(detail::run_work(work, std::declval<Handle&>())) {
    auto guard = lock_.lock();
    if (!guard) return fail(from_poison(guard.error()));
    std::optional<Handle>& slot = **guard;
    if (!slot) {
      Result<Handle> opened = open();
      if (!opened) return fail(std::move(opened).error());
      slot.emplace(std::move(*opened));
    }
    return detail::run_work(work, *slot);
  }

  // As `with`; when the open or the work fails with an error `damaged(e)`
  // says is the file's own damage, the handle is dropped, `set_aside(e)`
  // moves the file out of the way (answering whether it did), and both run
  // once more on a fresh file. All under the lock, so no other use meets
  // the damaged file, or sets aside the fresh one.
  template <class Open, class Work, class Damaged, class SetAside>
  auto with_set_aside(Open&& open, Work&& work, Damaged&& damaged, SetAside&& set_aside)
      -> decltype(detail::run_work(work, std::declval<Handle&>())) {
    auto guard = lock_.lock();
    if (!guard) return fail(from_poison(guard.error()));
    std::optional<Handle>& slot = **guard;
    for (int attempt = 0;; ++attempt) {
      std::optional<AppError> why;
      if (!slot) {
        Result<Handle> opened = open();
        if (opened) slot.emplace(std::move(*opened));
        else why = std::move(opened).error();
      }
      if (!why) {
        auto done = detail::run_work(work, *slot);
        if (done || attempt > 0 || !damaged(done.error())) return done;
        why = done.error();
      } else if (attempt > 0 || !damaged(*why)) {
        return fail(std::move(*why));
      }
      slot.reset();
      if (!set_aside(*why)) return fail(std::move(*why));
    }
  }

  // Opens the slot when it is empty; no work.
  template <class Open>
  Result<void> ensure_open(Open&& open) {
    return with(std::forward<Open>(open), [](Handle&) {});
  }

  bool is_poisoned() const { return lock_.is_poisoned(); }
  const std::string& name() const { return lock_.name(); }

 private:
  base::Mutex<std::optional<Handle>> lock_;
};

}  // namespace vantora::state
