#pragma once
// invoke_handler: looks the called name up in the fixed table and hands the
// call to its command, at once on the calling (event-loop) thread or as a
// task; a task command with a first step tries that at once, and becomes a
// task only for what the step leaves. Unknown names are released unanswered (false); the framework then
// rejects the call with "Command <name> not found".
#include <functional>
#include <memory>
#include <string>

#include "app/commands/invoke.h"
#include "app/commands/registry.h"

namespace vantora::base {
class Runtime;
}

namespace vantora::commands {

// Where commands run as a task go. The worker pool below is the default; the
// asynchronous runtime can stand behind the same interface.
class TaskSpawner {
 public:
  virtual ~TaskSpawner() = default;
  // Runs `task` on a worker thread; never on the caller's thread.
  virtual void spawn(std::move_only_function<void()> task) = 0;
};

// A fixed set of named worker threads taking tasks in arrival order.
class WorkerPool final : public TaskSpawner {
 public:
  explicit WorkerPool(size_t threads, std::string name = "commands");
  ~WorkerPool() override;  // finishes queued tasks, then joins
  void spawn(std::move_only_function<void()> task) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Tasks on the program's asynchronous runtime (its worker threads).
class RuntimeSpawner final : public TaskSpawner {
 public:
  explicit RuntimeSpawner(base::Runtime& runtime) : runtime_(runtime) {}
  void spawn(std::move_only_function<void()> task) override;

 private:
  base::Runtime& runtime_;
};

// The text answered when a task's work ends without a result and the command
// has no fallback value.
std::string task_failed_text(std::string_view name);

class Dispatcher {
 public:
  // Builds the registry with every family's bodies.
  Dispatcher(Services services, TaskSpawner& spawner);
  // For tests: a registry filled by the caller.
  Dispatcher(Services services, TaskSpawner& spawner, Registry registry);

  // True when the name is in the table (the call is answered, now or by its
  // task); false for any other name, the invocation released unanswered.
  bool invoke_handler(Invocation inv);

  const Registry& registry() const { return *registry_; }

 private:
  Services services_;
  TaskSpawner& spawner_;
  std::shared_ptr<const Registry> registry_;
};

// The framework's text for a name invoke_handler does not know.
std::string not_found_text(std::string_view name);

}  // namespace vantora::commands
