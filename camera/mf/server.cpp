#include "camera/mf/server.h"

#include <atomic>
#include <new>

#include "camera/mf/base_attributes.h"
#include "camera/mf/guid_names.h"
#include "camera/mf/media_source.h"
#include "camera/mf/registration.h"

namespace vantora::mf {

namespace {

class Activator final : public CBaseAttributes<IMFActivate>, public AgileObject {
 public:
  explicit Activator(MediaSource* source) : source_(source) {
    set_diagnostic_name(u"ActivatorAtts");
    ++live_objects();
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return VCAM_FAIL(E_POINTER);
    // IMFAttributes alone is refused.
    if (riid == IID_IUnknown || riid == IID_IMFActivate) {
      AddRef();
      *out = static_cast<IMFActivate*>(this);
      return S_OK;
    }
    return query_common(riid, out, static_cast<IMFActivate*>(this));
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override {
    const ULONG left = release_ref();
    if (left == 0) delete this;
    return left;
  }

  HRESULT ActivateObject(REFIID riid, void** out) override {
    if (!out) return VCAM_FAIL(E_POINTER);
    *out = nullptr;
    MediaSource* s = source_.load();
    if (!s) return VCAM_FAIL(MF_E_SHUTDOWN, u"Activator::ActivateObject after DetachObject");
    if (HRESULT h = s->QueryInterface(riid, out); FAILED(h))
      return VCAM_FAIL(h, u"Activator::ActivateObject failed on IID " + GuidToText(riid, true));
    return S_OK;
  }
  HRESULT ShutdownObject() override { return S_OK; }
  HRESULT DetachObject() override {
    if (MediaSource* s = source_.exchange(nullptr)) s->Release();
    return S_OK;
  }

 private:
  ~Activator() {
    if (MediaSource* s = source_.exchange(nullptr)) s->Release();
    --live_objects();
  }
  std::atomic<MediaSource*> source_;
};

class ClassFactory final : public IClassFactory, public AgileObject {
 public:
  ClassFactory() { ++live_objects(); }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      AddRef();
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    return query_common(riid, out, static_cast<IClassFactory*>(this));
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override {
    const ULONG left = release_ref();
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return VCAM_FAIL(E_POINTER);
    *out = nullptr;
    if (outer) return VCAM_FAIL(CLASS_E_NOAGGREGATION);
    Activator* activator = nullptr;
    MediaSource* source = nullptr;
    try {
      source = new MediaSource;
      activator = new Activator(source);  // takes the source's reference
    } catch (const std::bad_alloc&) {
      if (source) source->Release();
      return VCAM_FAIL(E_OUTOFMEMORY);
    }
    HRESULT h = activator->SetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, 1);
    if (SUCCEEDED(h)) h = activator->SetGUID(MFT_TRANSFORM_CLSID_Attribute, CLSID_VCam);
    if (SUCCEEDED(h)) h = source->InitializeSource(activator);
    if (FAILED(h)) {
      activator->Release();
      return VCAM_FAIL(h);
    }
    h = activator->QueryInterface(riid, out);
    activator->Release();
    return h;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~ClassFactory() { --live_objects(); }
};

}  // namespace

HRESULT dll_get_class_object(const CLSID& clsid, const IID& riid, void** out) {
  if (!out) return VCAM_FAIL(E_POINTER);
  *out = nullptr;
  if (clsid != CLSID_VCam) return VCAM_FAIL(E_NOINTERFACE);
  ClassFactory* factory = nullptr;
  try {
    factory = new ClassFactory;
  } catch (const std::bad_alloc&) {
    return VCAM_FAIL(E_OUTOFMEMORY);
  }
  HRESULT h = factory->QueryInterface(riid, out);
  factory->Release();
  return h;
}

HRESULT dll_can_unload_now() { return live_objects().load() != 0 ? S_FALSE : S_OK; }

HRESULT dll_register_server() { return register_server(this_module_path()); }
HRESULT dll_unregister_server() { return unregister_server(); }

}  // namespace vantora::mf
