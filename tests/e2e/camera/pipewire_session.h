#pragma once
// For tests and benchmarks: a PipeWire of their own. A private runtime
// folder, home and D-Bus session bus, the pipewire daemon and WirePlumber
// (which links a reader to the node it asks for); everything is stopped and
// removed when the session ends. Readers: pw-dump to find a node, and
// gst-launch-1.0 with pipewiresrc to take its frames.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/framework/child.h"

namespace vantora::e2e {

class PipeWireSession {
 public:
  PipeWireSession(PipeWireSession&& o) noexcept;
  PipeWireSession& operator=(PipeWireSession&&) = delete;
  ~PipeWireSession();
  // `name` makes the folder's name ("<tmp>/<name>-<pid>-<n>").
  static std::expected<PipeWireSession, std::string> start(const std::string& name);

  // What a program needs in its environment to reach this PipeWire.
  const std::map<std::string, std::string>& env() const { return env_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Points this process at the session (for code that connects in process).
  void enter() const;

  // The pw-dump object of the node whose node.name is `name`, once it is
  // there; none after `timeout`.
  std::optional<nlohmann::json> wait_for_node(const std::string& name, std::chrono::milliseconds timeout) const;
  // Whether a node of that name is there now.
  bool has_node(const std::string& name) const;

  // Runs a program in the session to its end; its exit code and output.
  struct Run {
    std::optional<int> code;
    std::string output;
  };
  Run run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const;
  std::expected<Child, std::string> start_child(const std::vector<std::string>& argv, bool capture = true) const;

 private:
  PipeWireSession() = default;
  std::filesystem::path folder_;
  std::map<std::string, std::string> env_;
  std::optional<Child> bus_;
  std::optional<Child> daemon_;
  std::optional<Child> manager_;
};

}  // namespace vantora::e2e
