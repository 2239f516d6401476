#pragma once
// GUIDs as text for the Media Foundation driver: the braced form for its
// registry key, and with naming on the name of a GUID a camera source meets
// (its class, attributes, property sets, formats, interfaces) for its
// failure reports.
#include <string>

#include "camera/com/guid.h"

namespace vantora::mf {

using com::GUID;

// Naming off: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". Naming on: the
// table's name ("GUID_NULL" for zero), else the braced form.
std::u16string GuidToText(const GUID& guid, bool naming);
size_t guid_name_count();

}  // namespace vantora::mf
