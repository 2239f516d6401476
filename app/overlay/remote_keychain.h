#pragma once
// The web remote's token in the system keychain: service "Vantora.remote",
// account "remote-token", the token text alone.
#include <memory>

#include "app/overlay/remote.h"
#include "platform/keychain.h"

namespace vantora::overlay {

std::shared_ptr<RemoteTokenStore> keychain_token_store(
    std::shared_ptr<platform::Keychain> backend = platform::process_keychain());

}  // namespace vantora::overlay
