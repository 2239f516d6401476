#pragma once
// The framework's built-in operations, module by module, and which windows
// may call them.
#include "app/base/result.h"
#include "framework/acl.h"

namespace vantora::context {

// The labels of the program's own user-interface windows, in table order.
inline constexpr const char* GRANTED_WINDOW_PATTERNS[] = {
    "designer", "display", "main", "notes", "page-bar-*", "presentation-editor",
    "program-output", "scripture-search", "source-interact", "stage-output"};

framework::PermissionCatalogue permission_catalogue();

// The default group of "core", expanded, each operation granted to the
// program's own pages in the windows above. Fails only when a pattern does
// not compile.
base::Result<framework::AccessTable, std::string> access_table(
    const framework::PermissionCatalogue& catalogue);

}  // namespace vantora::context
