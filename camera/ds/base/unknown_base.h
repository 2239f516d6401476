#pragma once
// The object base of the DirectShow classes: a non-delegating unknown that
// counts references and the module's live objects, and can be aggregated
// (an owner unknown takes the delegating calls).
#include <atomic>

#include "camera/com/unknown.h"

namespace vantora::ds {

using namespace vantora::com;

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// The module's live objects and server locks: it may be unloaded when both
// are zero.
std::atomic<long>& module_objects();
std::atomic<long>& module_locks();

class UnknownBase : public INonDelegatingUnknown {
 public:
  // `owner` is the outer unknown when aggregated, else null (this object).
  explicit UnknownBase(IUnknown* owner);
  virtual ~UnknownBase();
  UnknownBase(const UnknownBase&) = delete;
  UnknownBase& operator=(const UnknownBase&) = delete;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;
  // Whom the delegating calls go to.
  IUnknown* owner() const { return owner_; }

 private:
  IUnknown* owner_;
  std::atomic<long> refs_{0};
};

// Hands out `iface` with a reference (through its delegating AddRef).
template <class I>
HRESULT get_interface(I* iface, void** out) {
  if (!out) return E_POINTER;
  *out = iface;
  static_cast<IUnknown*>(iface)->AddRef();
  return S_OK;
}

}  // namespace vantora::ds

// The delegating IUnknown of a class that derives from UnknownBase.
#define VANTORA_DECLARE_IUNKNOWN                                                      \
  HRESULT QueryInterface(vantora::com::REFIID riid, void** out) override {             \
    return owner()->QueryInterface(riid, out);                                        \
  }                                                                                   \
  vantora::com::ULONG AddRef() override { return owner()->AddRef(); }                 \
  vantora::com::ULONG Release() override { return owner()->Release(); }
