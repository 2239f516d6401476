#include "framework/bridge.h"

#include "app/base/base64.h"

namespace vantora::framework {

base::Result<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  if (text.size() > MAX_BRIDGE_MESSAGE_BYTES) return std::unexpected("message too large");
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("message is not a JSON object");
  BridgeMessage m;
  auto key = j.find("key");
  if (key == j.end() || !key->is_string()) return std::unexpected("message has no invoke key");
  m.key = key->get<std::string>();
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return std::unexpected("message has no command name");
  m.cmd = cmd->get<std::string>();
  if (m.cmd.size() > MAX_COMMAND_NAME_BYTES) return std::unexpected("command name too long");
  if (auto p = j.find("payload"); p != j.end()) m.payload = std::move(*p);
  if (auto h = j.find("headers"); h != j.end() && !h->is_null()) {
    if (!h->is_object()) return std::unexpected("headers are not an object");
    for (auto& [name, value] : h->items()) {
      if (!value.is_string()) return std::unexpected("header " + name + " is not a string");
      m.headers[lower_ascii(name)] = value.get<std::string>();
    }
  }
  for (auto& [name, _] : j.items()) {
    if (name != "key" && name != "cmd" && name != "payload" && name != "headers") {
      return std::unexpected("unknown member " + name);
    }
  }
  return m;
}

std::string bridge_reply_text(const Reply& reply) {
  if (reply.ok && reply.bytes) {
    std::string_view raw(reinterpret_cast<const char*>(reply.bytes->data()), reply.bytes->size());
    return "{\"ok\":true,\"bytes\":\"" + base::base64_encode(raw) + "\"}";
  }
  return reply.ok ? "{\"ok\":true,\"value\":" + reply.json + "}"
                  : "{\"ok\":false,\"error\":" + reply.json + "}";
}

std::string bridge_script(std::string_view key) {
  std::string k = Json(std::string(key)).dump();
  return R"JS((() => {
  if (window.__VANTORA__) return;
  const KEY = )JS" + k + R"JS(;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.vantora : null;
  const listeners = new Map();
  let nextId = 1;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  // A body goes to the core as a message of this page's web process when it
  // offers that (far cheaper than a POST for a picture a frame), else by the
  // ipc scheme. The answer is read alike.
  const sendBytes = typeof window.__VANTORA_BYTES__ === "function" ? window.__VANTORA_BYTES__ : null;
  try { delete window.__VANTORA_BYTES__; } catch (e) {}
  const answerOf = (ok, type, body) => {
    if (ok && type.startsWith("application/octet-stream")) return body;
    const text = new TextDecoder().decode(body);
    let value = null;
    try { value = text.length ? JSON.parse(text) : null; } catch (e) { value = text; }
    if (!ok) throw value;
    return value;
  };
  // Null when the web process took none of it (an array it cannot read).
  const viaMessage = (cmd, args, h) => {
    let sent = false;
    const answer = new Promise((resolve, reject) => {
      sent = sendBytes(encodeURIComponent(cmd), JSON.stringify(h), args, (status, type, body) => {
        if (!status) return reject("the core did not answer " + cmd);
        try { resolve(answerOf(status >= 200 && status < 300, type, body)); } catch (e) { reject(e); }
      });
    });
    return sent ? answer : null;
  };
  async function invoke(cmd, args, options) {
    const headers = (options && options.headers) || {};
    if (isBytes(args)) {
      const h = Object.assign({}, headers, {"x-vantora-invoke-key": KEY,
                                            "Content-Type": "application/octet-stream"});
      const answer = sendBytes && !(args instanceof DataView) ? viaMessage(cmd, args, h) : null;
      if (answer) return await answer;
      const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd),
                            {method: "POST", body: args, headers: h});
      if (r.ok && (r.headers.get("content-type") || "").startsWith("application/octet-stream")) {
        return await r.arrayBuffer();
      }
      const text = await r.text();
      const value = text.length ? JSON.parse(text) : null;
      if (!r.ok) throw value;
      return value;
    }
    if (!channel) throw "the command channel is not available";
    const message = JSON.stringify({key: KEY, cmd, payload: args === undefined ? {} : args, headers});
    const reply = JSON.parse(await channel.postMessage(message));
    if (!reply.ok) throw reply.error;
    if (typeof reply.bytes === "string") {
      const text = atob(reply.bytes);
      const out = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
      return out.buffer;
    }
    return reply.value;
  }
  async function listen(event, callback) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    await invoke("plugin:event|listen", {event, handler: id});
    return async () => {
      const set = listeners.get(event);
      if (set) set.delete(id);
      await invoke("plugin:event|unlisten", {event, eventId: id});
    };
  }
  function deliver(message) {
    const set = listeners.get(message.event);
    if (!set) return;
    for (const cb of set.values()) {
      try { cb({event: message.event, payload: message.payload}); } catch (e) { console.error(e); }
    }
  }
  const emit = (event, payload) => invoke("plugin:event|emit", {event, payload});
  const emitTo = (target, event, payload) => invoke("plugin:event|emit_to", {target, event, payload});
  const schemeUrl = (scheme, path) => scheme + "://localhost/" + String(path).replace(/^\//, "");
  Object.defineProperty(window, "__VANTORA__", {
    value: Object.freeze({invoke, listen, emit, emitTo, schemeUrl, deliver}),
    writable: false, configurable: false});
})();)JS";
}

}  // namespace vantora::framework
