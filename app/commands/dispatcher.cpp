#include "app/commands/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/base/channel.h"
#include "app/base/panic.h"
#include "app/base/runtime.h"
#include "app/base/thread.h"

namespace vantora::commands {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string task_failed_text(std::string_view name) {
  return fmt::format("the work of {} ended without a result", name);
}

// ---- worker pool ---------------------------------------------------------------

struct WorkerPool::Impl {
  base::Channel<std::move_only_function<void()>> queue;
  std::vector<base::JoinHandle> threads;
};

WorkerPool::WorkerPool(size_t threads, std::string name) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) {
    Impl* impl = impl_.get();
    auto t = base::spawn_named_thread(fmt::format("{}-{}", name, i), [impl] {
      while (auto task = impl->queue.recv()) {
        // Each task is its own panic boundary; the worker lives on.
        base::catch_panic([&] { (*task)(); });
      }
    });
    if (!t) base::panic("cannot start the command worker threads");
    impl_->threads.push_back(std::move(*t));
  }
}

WorkerPool::~WorkerPool() {
  impl_->queue.close();
  for (auto& t : impl_->threads) t.join();
}

void WorkerPool::spawn(std::move_only_function<void()> task) {
  if (!impl_->queue.send(std::move(task))) base::panic("command worker pool is shut down");
}

void RuntimeSpawner::spawn(std::move_only_function<void()> task) {
  // The runtime takes copyable work; the task (and the call it owns) is shared
  // with the one closure that runs it.
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
  runtime_.post([shared] { (*shared)(); });
}

// ---- dispatch ------------------------------------------------------------------

namespace {

constexpr std::string_view HELP_WINDOW_LABEL = "docs";

// A web page's zoom bar runs its page's zoom and reload commands, nothing else.
constexpr std::string_view ZOOM_BAR_COMMANDS[] = {"web_page_bar_state", "web_page_interact", "web_page_reload",
                                                  "web_page_set_zoom", "web_page_zoom_step"};

bool is_zoom_bar(std::string_view label) {
  constexpr std::string_view prefix = "page-bar-";
  if (!label.starts_with(prefix) || label.size() == prefix.size()) return false;
  return label.substr(prefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

// Runs one command's body (its handler, or what its first step left for the
// task) at a panic boundary. A body that panics before answering answers the
// fallback (tasks) or the failure text, so the page's call never stays open
// because of a fault.
template <class Body>
void run_body(const Entry& entry, Invocation& inv, const Services& services, TaskSpawner* spawner, bool as_task,
              Body&& body) {
  Call call(inv, services, spawner);
  bool ok = base::catch_panic([&] { body(call); });
  if (ok || inv.responder.answered()) return;
  if (as_task && entry.task_fallback) {
    inv.responder.succeed(records::write_json(*entry.task_fallback));
  } else {
    inv.responder.fail(app_error_to_ipc_value(AppError::msg(task_failed_text(inv.request.command))));
  }
}

void run_entry(const Entry& entry, Invocation& inv, const Services& services, TaskSpawner* spawner,
               bool as_task) {
  if (!entry.handler) {
    inv.responder.fail_text(not_available_text(inv.request.command));
    return;
  }
  run_body(entry, inv, services, spawner, as_task, entry.handler);
}

}  // namespace

Dispatcher::Dispatcher(Services services, TaskSpawner& spawner)
    : services_(services), spawner_(spawner) {
  auto r = std::make_shared<Registry>();
  register_all_commands(*r);
  registry_ = std::move(r);
}

Dispatcher::Dispatcher(Services services, TaskSpawner& spawner, Registry registry)
    : services_(services),
      spawner_(spawner),
      registry_(std::make_shared<const Registry>(std::move(registry))) {}

bool Dispatcher::invoke_handler(Invocation inv) {
  auto index = find_command(inv.request.command);
  if (!index) return false;
  // The help pages show videos and outside links; they run no commands.
  if (inv.request.window_label == HELP_WINDOW_LABEL) {
    inv.responder.fail_text("The help window cannot run commands.");
    return true;
  }
  if (is_zoom_bar(inv.request.window_label) &&
      std::find(std::begin(ZOOM_BAR_COMMANDS), std::end(ZOOM_BAR_COMMANDS), inv.request.command) ==
          std::end(ZOOM_BAR_COMMANDS)) {
    inv.responder.fail_text("The zoom bar cannot run " + inv.request.command + ".");
    return true;
  }
  const CommandName& command = command_table()[*index];
  if (command.route == Route::AtOnce) {
    run_entry(registry_->at(*index), inv, services_, &spawner_, false);
    return true;
  }
  const Entry& entry = registry_->at(*index);
  if (entry.first_step) {
    TaskRest rest;
    run_body(entry, inv, services_, &spawner_, true, [&](Call& call) { rest = entry.first_step(call); });
    if (inv.responder.answered()) return true;
    if (!rest) {  // a step that neither answers nor leaves work is a fault
      inv.responder.fail(app_error_to_ipc_value(AppError::msg(task_failed_text(inv.request.command))));
      return true;
    }
    spawner_.spawn([registry = registry_, services = services_, spawner = &spawner_, i = *index,
                    inv = std::move(inv), rest = std::move(rest)]() mutable {
      run_body(registry->at(i), inv, services, spawner, true, rest);
    });
    return true;
  }
  // The task owns the call and what it needs; the dispatcher keeps nothing.
  spawner_.spawn([registry = registry_, services = services_, spawner = &spawner_, i = *index,
                  inv = std::move(inv)]() mutable {
    run_entry(registry->at(i), inv, services, spawner, true);
  });
  return true;
}

}  // namespace vantora::commands
