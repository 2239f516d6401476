#include "app/commands/framework_bridge.h"

namespace vantora::commands {

Invocation from_framework(framework::Invocation&& call) {
  InvokeRequest req;
  req.command = std::move(call.name);
  if (auto* bytes = std::get_if<framework::Bytes>(&call.payload)) req.body = std::move(*bytes);
  else req.body = std::move(std::get<framework::Json>(call.payload));
  for (auto& [name, value] : call.headers) req.headers.add(name, value);
  req.window_label = std::move(call.window_label);
  // A page fills its window when the window holds one web view of the same label.
  req.page_fills_window = call.webview_label.empty() || call.webview_label == req.window_label;
  req.app = std::move(call.app);
  Responder responder([fw = std::move(call.responder)](Answer a) {
    fw.reply(framework::Reply{a.ok, std::move(a.json), std::move(a.bytes)});
  });
  return Invocation{std::move(req), std::move(responder)};
}

framework::InvokeHandler make_invoke_handler(Dispatcher& dispatcher) {
  return [&dispatcher](framework::Invocation&& call) {
    if (!find_command(call.name)) return false;
    return dispatcher.invoke_handler(from_framework(std::move(call)));
  };
}

}  // namespace vantora::commands
