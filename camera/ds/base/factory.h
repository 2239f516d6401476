#pragma once
// The class factory and the two entry points of an in-process server,
// served from a table of the classes the module makes.
#include <span>

#include "camera/ds/base/unknown_base.h"

namespace vantora::ds {

// Makes one object; null with `result` set on failure.
using CreateInstanceFn = UnknownBase* (*)(IUnknown* outer, HRESULT* result);
using InitRoutineFn = void (*)(bool loading, const CLSID* clsid);

struct FactoryTemplate {
  const WCHAR* name;
  const CLSID* clsid;
  CreateInstanceFn create;
  InitRoutineFn init;
  const void* setup;
};

// E_NOINTERFACE for an interface other than IUnknown or IClassFactory,
// CLASS_E_CLASSNOTAVAILABLE for a class not in the table, else a new factory.
HRESULT dll_get_class_object(std::span<const FactoryTemplate> templates, REFCLSID clsid, REFIID riid, void** out);
// S_FALSE while the server is locked or any object of the module lives.
HRESULT dll_can_unload_now();

}  // namespace vantora::ds
