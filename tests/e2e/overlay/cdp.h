#pragma once
// A small DevTools-protocol client for driving headless Chromium over its
// debugging pipe (fd 3 carries our commands, fd 4 its answers, each message
// ended by a NUL byte): open a page, evaluate script in it, close.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace vantora::overlay {

class Browser {
 public:
  Browser(const std::string& chromium, const std::filesystem::path& profile) {
    int to_browser[2], from_browser[2];
    if (pipe2(to_browser, O_CLOEXEC) != 0 || pipe2(from_browser, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to_browser[0], 3);
    posix_spawn_file_actions_adddup2(&fa, from_browser[1], 4);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--no-first-run", "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile.string(), "--window-size=412,915", "about:blank"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(to_browser[0]);
    close(from_browser[1]);
    out_ = to_browser[1];
    in_ = from_browser[0];
  }
  ~Browser() {
    if (pid_ > 0) {
      session_.clear();
      bool closed = call("Browser.close", nlohmann::json::object(), std::chrono::seconds(5)).has_value();
      if (!closed) kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool ok() const { return pid_ > 0; }

  // Sends one command and waits for its answer (events are skipped).
  std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    nlohmann::json msg = {{"id", ++next_id_}, {"method", method}, {"params", std::move(params)}};
    if (!session_.empty()) msg["sessionId"] = session_;
    std::string text = msg.dump();
    text.push_back('\0');
    if (write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto answer = next_message(until);
      if (!answer) return std::nullopt;
      if (answer->value("id", -1) != next_id_) continue;
      if (answer->contains("error")) return std::nullopt;
      return answer->value("result", nlohmann::json::object());
    }
  }

  // Opens a page in a new tab and keeps talking to that tab.
  bool open(const std::string& url) {
    session_.clear();
    auto target = call("Target.createTarget", {{"url", "about:blank"}});
    if (!target) return false;
    auto attached = call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
    if (!attached) return false;
    session_ = (*attached)["sessionId"].get<std::string>();
    return call("Page.navigate", {{"url", url}}).has_value();
  }

  // Evaluates script in the page; a promise is awaited. The value, or
  // nothing on an exception or a time-out.
  std::optional<nlohmann::json> eval(const std::string& expression,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto r = call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                  timeout);
    if (!r || r->contains("exceptionDetails")) return std::nullopt;
    return (*r)["result"].value("value", nlohmann::json());
  }

  // Waits inside the page until `condition` (a script expression) is true;
  // gives its last value.
  std::optional<nlohmann::json> wait_for(const std::string& condition) {
    return eval("new Promise(function (done) { var t0 = Date.now(); (function check() { var v; try { v = (" +
                condition + "); } catch (e) { v = false; } if (v || Date.now() - t0 > 15000) done(v); "
                "else setTimeout(check, 20); })(); })");
  }

 private:
  std::optional<nlohmann::json> next_message(std::chrono::steady_clock::time_point until) {
    for (;;) {
      size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        auto msg = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (!msg.is_discarded()) return msg;
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{in_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      char buf[65536];
      ssize_t n = read(in_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int out_ = -1;
  int in_ = -1;
  int next_id_ = 0;
  std::string session_;
  std::string buffer_;
};

}  // namespace vantora::overlay
