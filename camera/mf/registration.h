#pragma once
// The Media Foundation driver's own registration under HKEY_LOCAL_MACHINE
// of the registry stand-in (its DllRegisterServer and DllUnregisterServer):
// only the class's InprocServer32 key, with the file's path and the
// threading model "Both".
#include <string>

#include "camera/com/types.h"

namespace vantora::mf {

using com::HRESULT;

inline constexpr const char* VCAM_CLASS_KEY = "Software\\Classes\\CLSID\\{FA989F98-CBFC-4380-A3F0-D8A49A426784}";

// The full path of the file this code was linked into.
std::string this_module_path();
// HRESULT_FROM_WIN32 of a registry failure (reported), else S_OK.
HRESULT register_server(const std::string& module_path);
HRESULT unregister_server();

}  // namespace vantora::mf
