#include "camera/com/agile_object.h"

#include <mutex>
#include <new>

#include "camera/com/object.h"

namespace vantora::com {

// One per object, shared by every weak reference handed out; the object
// cuts it when its count reaches zero, before it is destroyed.
class WeakReference final : public Object<IWeakReference> {
 public:
  explicit WeakReference(AgileObject* target) : target_(target) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IWeakReference, this}});
  }
  HRESULT Resolve(REFIID riid, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    AgileObject* target = nullptr;
    {
      // The object cannot finish its release while the lock is held, so
      // the pointer is good for the try.
      std::lock_guard lock(lock_);
      if (!target_ || !target_->TryAddRef()) return S_OK;
      target = target_;
    }
    IWeakReferenceSource* held = target;
    HRESULT h = held->QueryInterface(riid, reinterpret_cast<void**>(out));
    held->Release();
    return h;
  }
  void cut() {
    std::lock_guard lock(lock_);
    target_ = nullptr;
  }

 private:
  std::mutex lock_;
  AgileObject* target_;
};

AgileObject::AgileObject() {
  if (FAILED(CoCreateFreeThreadedMarshaler(static_cast<IWeakReferenceSource*>(this), &marshaler_)))
    throw std::bad_alloc();
  weak_ = new (std::nothrow) WeakReference(this);
  if (!weak_) {
    marshaler_->Release();
    throw std::bad_alloc();
  }
}

AgileObject::~AgileObject() {
  weak_->cut();  // already, unless the object was destroyed without its last release
  weak_->Release();
  marshaler_->Release();
}

ULONG AgileObject::add_ref() { return static_cast<ULONG>(++refs_); }

ULONG AgileObject::release_ref() {
  const int64_t left = --refs_;
  if (left == 0) weak_->cut();
  return static_cast<ULONG>(left);
}

bool AgileObject::TryAddRef() {
  int64_t n = refs_.load();
  while (n > 0)
    if (refs_.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

HRESULT AgileObject::GetWeakReference(IWeakReference** out) {
  if (!out) return E_POINTER;
  weak_->AddRef();
  *out = weak_;
  return S_OK;
}

HRESULT AgileObject::query_common(REFIID riid, void** out, IUnknown* self) {
  if (!out) return E_POINTER;
  if (riid == IID_IAgileObject) {
    self->AddRef();
    *out = self;
    return S_OK;
  }
  if (riid == IID_IWeakReferenceSource) {
    add_ref();
    *out = static_cast<IWeakReferenceSource*>(this);
    return S_OK;
  }
  if (riid == IID_IMarshal) return marshaler_->QueryInterface(IID_IMarshal, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace vantora::com
