#pragma once
// Panics: an exception that escapes a thread, task or command body. The
// boundaries catch it and hand it to the process-wide panic hook.
#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace vantora::base {

struct PanicInfo {
  std::string thread_name;  // full name, "unnamed" when the thread has none
  std::string message;      // the panic text
  std::string location;     // "file:line:column" when known, else empty
};

// An exception thrown on purpose for a programmer error; carries its place.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message,
                 std::source_location where = std::source_location::current());
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs the hook; the default prints to standard error.
void set_panic_hook(PanicHook hook);

// Builds the PanicInfo for the exception currently being handled (or `e`)
// and calls the hook. Never throws.
void report_panic(std::exception_ptr e) noexcept;

// Runs fn at a panic boundary: an escaping exception is reported and
// swallowed. Answers false when fn panicked.
bool catch_panic(const std::function<void()>& fn) noexcept;

// Name of the calling thread as given to spawn_named_thread ("unnamed" when none).
std::string current_thread_name();
void set_current_thread_name(const std::string& name);

// Text of an exception_ptr ("unknown panic" when it is not a std::exception).
std::string panic_message(std::exception_ptr e);

}  // namespace vantora::base
