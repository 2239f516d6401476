// Commands of phone camera.
#include "app/commands/registry.h"
#include "app/phone/pairing.h"
#include "framework/app.h"

namespace vantora::commands {

void register_phone_commands(Registry& r) {
  // The offer's QR text; a phone that pairs is announced to every window.
  r.set("phone_pairing_start", wrap([](Call& c) -> Result<phone::PhonePairingOffer> {
          std::function<void(const phone::PairedPhone&)> emit;
          if (c.app() != nullptr)
            emit = [app = *c.app()](const phone::PairedPhone& paired) mutable {
              app.emit_json("phone_paired", records::to_json(paired));
            };
          return phone::phone_pairing_start(std::move(emit));
        }));
  r.set("phone_pairing_stop", wrap([](Call&) { phone::phone_pairing_stop(); }));
}

}  // namespace vantora::commands
