#include "camera/ds/base/factory.h"

#include <new>

#include "camera/com/object.h"

namespace vantora::ds {

namespace {

class ClassFactory final : public Object<IClassFactory> {
 public:
  explicit ClassFactory(const FactoryTemplate& t) : template_(t) { module_objects()++; }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IClassFactory, static_cast<IClassFactory*>(this)}});
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregating owner may ask for IUnknown only.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT result = S_OK;
    UnknownBase* object = template_.create(outer, &result);
    if (!object) return FAILED(result) ? result : E_OUTOFMEMORY;
    if (FAILED(result)) {
      delete object;
      return result;
    }
    object->NonDelegatingAddRef();
    HRESULT h = object->NonDelegatingQueryInterface(riid, out);
    object->NonDelegatingRelease();
    return h;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) module_locks()++;
    else module_locks()--;
    return S_OK;
  }

 private:
  ~ClassFactory() override { module_objects()--; }
  const FactoryTemplate& template_;
};

}  // namespace

HRESULT dll_get_class_object(std::span<const FactoryTemplate> templates, REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (const auto& t : templates) {
    if (t.clsid && *t.clsid == clsid) {
      auto* f = new (std::nothrow) ClassFactory(t);
      if (!f) return E_OUTOFMEMORY;
      *out = static_cast<IClassFactory*>(f);
      return S_OK;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT dll_can_unload_now() { return module_locks().load() == 0 && module_objects().load() == 0 ? S_OK : S_FALSE; }

}  // namespace vantora::ds
