#pragma once
// The family tests' one call: through the dispatcher, waiting for the answer
// whether it comes at once or from a task.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/table.h"
#include "app/records/json.h"

namespace vantora::commands::testing {

// Any request (raw bodies and headers too).
inline Answer call_request_and_wait(Dispatcher& dispatcher, InvokeRequest request) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Answer> got;
  Invocation inv;
  inv.request = std::move(request);
  inv.responder = Responder([&](Answer a) {
    std::lock_guard<std::mutex> l(m);
    got = std::move(a);
    cv.notify_all();
  });
  EXPECT_TRUE(dispatcher.invoke_handler(std::move(inv)));
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return got.has_value(); });
  return *got;
}

inline Answer call_and_wait(Dispatcher& dispatcher, const std::string& name, const char* body) {
  InvokeRequest request;
  request.command = name;
  request.body = *records::parse_json(body);
  return call_request_and_wait(dispatcher, std::move(request));
}

// A handler run in place on the calling thread, for families whose commands
// answer at once.
inline Answer call_in_place(const Registry& registry, Services& services, const std::string& name, const char* body) {
  Answer got;
  Invocation inv{InvokeRequest{}, Responder([&](Answer a) { got = std::move(a); })};
  inv.request.command = name;
  inv.request.body = *records::parse_json(body);
  Call c(inv, services, nullptr);
  registry.at(*find_command(name)).handler(c);
  return got;
}

}  // namespace vantora::commands::testing
