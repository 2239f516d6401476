#pragma once
// This computer's identifiers: the machine id, the host name and the support
// id shown in the diagnostics panel, and the support-code check.
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"

namespace vantora {

// /etc/machine-id, kept once read; when it cannot be read, "<host>-linux-x86_64"
// (not kept, so a later call tries the file again).
std::string machine_id();

// The rule behind machine_id: the id read, or "<host>-linux-x86_64" when
// none could be read.
std::string machine_id_from(const std::optional<std::string>& read_id, std::string_view host);

// The host name the system reports.
std::string host_name();

// Eight upper-case hex characters from the machine id.
std::string support_id();

// The `diag_support_id` command: the support id as "ABCD-1234".
std::string diag_support_id();

// The `diag_verify_support_code` command: whether `code` is this computer's
// support code for yesterday, today or tomorrow (UTC).
bool diag_verify_support_code(std::string_view code, const base::Clock& clock = *base::system_clock());

}  // namespace vantora
