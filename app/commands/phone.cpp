// Commands of phone camera.
#include "app/commands/registry.h"
#include "app/phone/pairing.h"
#include "app/phone/registry.h"
#include "app/phone/session.h"
#include "framework/app.h"

namespace vantora::commands {

namespace {

// Runs a phone task on the phone runtime and answers when it ends.
template <class T>
void answer_phone_task(Call& c, base::Task<T> task) {
  // The responder is moved out of the call, because the answer comes when the task ends and the
  // handler has returned by then. After this the call must not be answered through its own
  // responder.
  auto responder = std::make_shared<Responder>(std::move(c.responder()));
  phone::phone_runtime().spawn_with<T>(std::move(task), [responder](base::TaskResult<T> r) {
    if (!r) return responder->fail_text(r.error().message());
    responder->succeed(records::to_json(*r));
  });
}

}  // namespace

void register_phone_commands(Registry& r) {
  using std::string;
  // The offer's QR text; a phone that pairs is announced to every window.
  r.set("phone_pairing_start", wrap([](Call& c) -> Result<phone::PhonePairingOffer> {
          std::function<void(const phone::PairedPhone&)> emit;
          // Without an application emit stays an empty function, and pairing still starts.
          // Otherwise the handle is copied into the callback, since a phone may pair long after
          // this call has ended.
          if (c.app() != nullptr)
            emit = [app = *c.app()](const phone::PairedPhone& paired) mutable {
              app.emit_json("phone_paired", records::to_json(paired));
            };
          return phone::phone_pairing_start(std::move(emit));
        }));
  r.set("phone_pairing_stop", wrap([](Call&) { phone::phone_pairing_stop(); }));

  // Answers the capture id at once; the phone is reached afterwards.
  r.set("phone_connect", [](Call& c) {
    string source_id, address, token;
    std::optional<bool> h264;
    // The checks stop at the first argument that cannot be read, and the handler then returns
    // without starting the task. A missing h264 is no error and counts as false.
    if (!c.arg("sourceId", source_id) || !c.arg("address", address) || !c.arg("token", token) || !c.arg("h264", h264))
      return;
    answer_phone_task(c, phone::phone_connect(source_id, address, token, h264.value_or(false)));
  });
  r.set("phone_usb_list", [](Call& c) { answer_phone_task(c, phone::phone_usb_list()); });
  r.set("phone_disconnect", wrap([](Call&, string id) { phone::phone_disconnect(id); }, {"sourceId"}));
  r.set("phone_forget_pairing", wrap([](Call&, string id) { phone::phone_forget_pairing(id); }, {"sourceId"}));
  r.set("phone_is_connected", wrap([](Call&, string id) { return phone::phone_is_connected(id); }, {"sourceId"}));
  r.set("phone_link", wrap([](Call&, string id) { return phone::phone_link(id); }, {"sourceId"}));
  r.set("phone_session_state", wrap([](Call&, string id) { return phone::phone_session_state(id); }, {"sourceId"}));
  // The control command travels as JSON text inside a string argument and is handed on unparsed,
  // so this wrapper checks only that it is a string.
  r.set("phone_control", wrap([](Call&, string id, string cmd) { return phone::phone_control(id, cmd); },
                              {"sourceId", "cmdJson"}));
}

}  // namespace vantora::commands
