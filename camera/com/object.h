#pragma once
// A reference-counted object implementing one or more interfaces: made with
// one reference, deleted on the last release.
#include <atomic>
#include <initializer_list>

#include "camera/com/unknown.h"

namespace vantora::com {

struct InterfaceEntry {
  const IID* iid;
  IUnknown* pointer;
};

// QueryInterface over a table of the object's interfaces; IUnknown is
// answered with the first.
inline HRESULT answer_query(REFIID riid, void** out, std::initializer_list<InterfaceEntry> entries) {
  if (!out) return E_POINTER;
  for (const InterfaceEntry& e : entries) {
    if (riid == *e.iid || (riid == IID_IUnknown && &e == entries.begin())) {
      e.pointer->AddRef();
      *out = e.pointer;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <class... Interfaces>
class Object : public Interfaces... {
 public:
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  Object() = default;
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

 private:
  std::atomic<long> refs_{1};
};

}  // namespace vantora::com
