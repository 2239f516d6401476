#pragma once
// The Media Foundation camera server: the class factory of
// CLSID_VCam, the activator that holds the one media source, and the four
// entry points the driver file exports.
#include "camera/com/mf_source.h"

namespace vantora::mf {

inline constexpr com::CLSID CLSID_VCam = com::make_guid(0xFA989F98, 0xCBFC, 0x4380, 0xA3, 0xF0, 0xD8, 0xA4, 0x9A, 0x42, 0x67, 0x84);

com::HRESULT dll_get_class_object(const com::CLSID& clsid, const com::IID& riid, void** out);
// S_FALSE while any object of the driver lives.
com::HRESULT dll_can_unload_now();
com::HRESULT dll_register_server();
com::HRESULT dll_unregister_server();

}  // namespace vantora::mf
