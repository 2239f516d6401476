#include "framework/ipc.h"

#include <atomic>
#include <mutex>

#include "app/records/json.h"

namespace vantora::framework {

struct Responder::State {
  std::string command;
  ReplySink sink;
  std::mutex m;
  bool answered = false;

  bool answer(Reply r) {
    ReplySink s;
    {
      std::lock_guard<std::mutex> l(m);
      if (answered) return false;
      answered = true;
      s = std::move(sink);
    }
    if (s) s(std::move(r));
    return true;
  }

  ~State() {
    // The last copy went away unanswered: the page would wait forever.
    if (!answered && sink) {
      sink(Reply{false, Json("command " + command + " ended without an answer").dump(), std::nullopt});
    }
  }
};

Responder::Responder(std::string command, ReplySink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

bool Responder::resolve(std::string json_text) const {
  return state_ && state_->answer(Reply{true, std::move(json_text), std::nullopt});
}

bool Responder::resolve_json(const Json& value) const {
  return resolve(records::write_json(value));
}

bool Responder::reject(const Json& value) const {
  return state_ &&
         state_->answer(Reply{false, records::write_json(value), std::nullopt});
}

bool Responder::reply(Reply r) const { return state_ && state_->answer(std::move(r)); }

bool Responder::answered() const {
  if (!state_) return true;
  std::lock_guard<std::mutex> l(state_->m);
  return state_->answered;
}

const std::string& Responder::command() const {
  static const std::string empty;
  return state_ ? state_->command : empty;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace vantora::framework
