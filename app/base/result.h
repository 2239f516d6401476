#pragma once
// Errors as values: Result<T, E> over std::expected and TRY for early return.
#include <expected>
#include <utility>

namespace vantora::base {

template <class T, class E>
using Result = std::expected<T, E>;

namespace detail {
template <class T, class E>
T take_value(std::expected<T, E>&& r) {
  return std::move(r).value();
}
template <class E>
void take_value(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace vantora::base

// TRY(expr): evaluates a Result; on error returns it from the enclosing
// function (converted through std::unexpected), otherwise yields the value.
#define TRY(expr)                                                        \
  ({                                                                     \
    auto vn_try_result_ = (expr);                                        \
    if (!vn_try_result_) [[unlikely]]                                    \
      return std::unexpected(std::move(vn_try_result_).error());         \
    ::vantora::base::detail::take_value(std::move(vn_try_result_));      \
  })
