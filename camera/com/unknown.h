#pragma once
// The object model both drivers speak: reference-counted interfaces as
// abstract structs whose virtual functions sit in the system's slot order
// (no virtual destructors: a destructor would take a slot), the class
// factory, a counted pointer and the task allocator clients free with.
#include <cstddef>
#include <utility>

#include "camera/com/guid.h"
#include "camera/com/types.h"

namespace vantora::com {

inline constexpr IID IID_IUnknown = make_guid(0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0, 0, 0, 0, 0, 0x46);
inline constexpr IID IID_IClassFactory = make_guid(0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0, 0, 0, 0, 0, 0x46);

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The two entry points an in-process server exports.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();

// Memory handed across the interface (media types, format blocks): one
// allocator for every module of the process.
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);

// A counted reference: takes one on copy, drops it on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on `p`.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: the old reference goes first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// QueryInterface into a typed counted pointer.
template <class T>
HRESULT query(IUnknown* from, REFIID iid, ComPtr<T>& out) {
  if (!from) return E_POINTER;
  return from->QueryInterface(iid, out.put_void());
}

}  // namespace vantora::com
