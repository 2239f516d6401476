#pragma once
// One command call in progress, and the typed wrapper that turns a body
// function into a command: arguments read by key in parameter order (the
// first bad one rejects the call and the body never runs), injected values
// checked, the body's value written as compact JSON or its AppError answered
// as redacted text.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/base/panic.h"
#include "app/commands/errors.h"
#include "app/commands/invoke.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::commands {

class TaskSpawner;

// What start-up hands every command: the application handle and the one
// AppState. Either may be null in tests; a command that injects `state`
// fails cleanly when it is.
struct Services {
  framework::AppHandle* app = nullptr;
  state::AppState* state = nullptr;
};

class Call {
 public:
  Call(Invocation& inv, const Services& services, TaskSpawner* spawner)
      : inv_(inv), services_(services), spawner_(spawner) {}

  const InvokeRequest& request() const { return inv_.request; }
  // The raw body taken over by the command (no copy); empty afterwards. Nothing for a JSON body.
  std::optional<RawBody> take_raw() {
    auto* raw = std::get_if<RawBody>(&inv_.request.body);
    if (raw == nullptr) return std::nullopt;
    return std::exchange(*raw, RawBody{});
  }
  const std::string& name() const { return inv_.request.command; }
  Responder& responder() { return inv_.responder; }
  // The calling web view's application handle, else the one of start-up.
  framework::AppHandle* app() const {
    return inv_.request.app ? inv_.request.app.get() : services_.app;
  }
  // Non-null once `inject_state()` succeeded.
  state::AppState* state() const { return services_.state; }
  TaskSpawner* spawner() const { return spawner_; }

  // Injected values, in the body's parameter order; false when the call was
  // rejected.
  bool inject_state();
  bool inject_window();

  // Answers.
  void answer_null() { inv_.responder.succeed("null"); }
  void answer_json_text(std::string text) { inv_.responder.succeed(std::move(text)); }
  template <class T>
  void answer(const T& value) {
    inv_.responder.succeed(records::to_json(value));
  }
  void reject_text(std::string_view text) { inv_.responder.fail_text(text); }
  void reject(const AppError& e) { inv_.responder.fail(app_error_to_ipc_value(e)); }
  // "invalid args `<key>` for command `<name>`: <reason>"
  void reject_arg(std::string_view key, std::string_view reason);

  // Reads one argument by key into `out` (std::optional<T> for optional
  // kinds). On failure the call is rejected and false is returned.
  template <class T>
  bool arg(std::string_view key, T& out);

 private:
  // The argument's JSON value, or null when absent; rejects raw-body calls.
  bool lookup(std::string_view key, const Json*& found);
  // No path, name or text a command takes may hold a NUL: the system cuts a
  // path there, so "/etc/passwd\0.png" would pass as a picture and open
  // the password file. False (the call rejected) when one does.
  bool refuse_nul(std::string_view key, const Json& value);

  Invocation& inv_;
  const Services& services_;
  TaskSpawner* spawner_;
};

template <class T>
bool Call::arg(std::string_view key, T& out) {
  const Json* v = nullptr;
  if (!lookup(key, v)) return false;
  if (v == nullptr) {
    if constexpr (records::detail::is_optional<T>::value) {
      out.reset();
      return true;
    } else {
      reject_arg(key, "command " + name() + " missing required key " + std::string(key));
      return false;
    }
  }
  if (!refuse_nul(key, *v)) return false;
  records::ReadError err;
  if (!records::Codec<T>::read(records::In{*v, nullptr}, out, err)) {
    reject_arg(key, err.message);
    return false;
  }
  return true;
}

// Blocking work of a command run as a task (device lists, driver calls): runs
// `work` at a panic boundary and gives its value, or nothing when it ended
// without one; the command then answers its fallback or a failure.
template <class F, class R = std::invoke_result_t<F&>>
std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> blocking_work(F work) {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> out;
  base::catch_panic([&] {
    if constexpr (std::is_void_v<R>) {
      work();
      out = true;
    } else {
      out = work();
    }
  });
  return out;
}

// Injected values a wrapped body takes before its arguments.
enum class Inject : uint8_t { None = 0, State = 1, Window = 2, StateAndWindow = 3 };

namespace detail {
template <class T>
struct fn_traits : fn_traits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
  using ret = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> : fn_traits<R (C::*)(A...) const> {};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using ret = R;
  using args = std::tuple<std::decay_t<A>...>;
};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
void answer_value(Call& call, T&& value) {
  using V = std::decay_t<T>;
  if constexpr (is_expected<V>::value) {
    if (!value) {
      if constexpr (std::is_same_v<typename V::error_type, AppError>) call.reject(value.error());
      else call.reject(AppError::msg(std::string(value.error())));  // bare texts are redacted too
      return;
    }
    if constexpr (std::is_void_v<typename V::value_type>) call.answer_null();
    else call.answer(*value);
  } else {
    call.answer(value);
  }
}
}  // namespace detail

// wrap(body, {"key1", "key2"}, Inject::State): body is `R body(Call&, A1,
// A2)`; A1 and A2 are read from "key1" and "key2" in that order. R may be
// void (answers null), a value (written as JSON), or Result<T> /
// std::expected<T, std::string> (failures answered as redacted text).
template <class F>
std::function<void(Call&)> wrap(F body, std::initializer_list<std::string_view> keys = {},
                                Inject inject = Inject::None) {
  using traits = detail::fn_traits<F>;
  using all_args = typename traits::args;
  constexpr size_t N = std::tuple_size_v<all_args> - 1;  // the first is Call&
  std::array<std::string_view, N> k{};
  size_t i = 0;
  for (auto key : keys) {
    if (i < N) k[i] = key;
    ++i;
  }
  if (i != N) base::panic("wrap: key count does not match the body's arguments");
  return [body = std::move(body), k, inject](Call& call) {
    if ((static_cast<uint8_t>(inject) & 1) && !call.inject_state()) return;
    if ((static_cast<uint8_t>(inject) & 2) && !call.inject_window()) return;
    return [&]<size_t... I>(std::index_sequence<I...>) {
      std::tuple<std::tuple_element_t<I + 1, all_args>...> args;
      if (!(call.arg(k[I], std::get<I>(args)) && ...)) return;
      if constexpr (std::is_void_v<typename traits::ret>) {
        body(call, std::move(std::get<I>(args))...);
        call.answer_null();
      } else {
        detail::answer_value(call, body(call, std::move(std::get<I>(args))...));
      }
    }(std::make_index_sequence<N>{});
  };
}

}  // namespace vantora::commands
