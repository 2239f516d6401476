#include "camera/ds/base/unknown_base.h"

namespace vantora::ds {

std::atomic<long>& module_objects() {
  static std::atomic<long> n{0};
  return n;
}

std::atomic<long>& module_locks() {
  static std::atomic<long> n{0};
  return n;
}

UnknownBase::UnknownBase(IUnknown* owner)
    // INonDelegatingUnknown has IUnknown's three slots in the same order, so
    // an unaggregated object is its own owner through it.
    : owner_(owner ? owner : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {
  module_objects()++;
}

UnknownBase::~UnknownBase() { module_objects()--; }

HRESULT UnknownBase::NonDelegatingQueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown) {
    *out = static_cast<INonDelegatingUnknown*>(this);
    NonDelegatingAddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG UnknownBase::NonDelegatingAddRef() { return static_cast<ULONG>(++refs_); }

ULONG UnknownBase::NonDelegatingRelease() {
  long left = --refs_;
  if (left == 0) {
    // Guards against a release from inside the destructor.
    refs_ = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

}  // namespace vantora::ds
