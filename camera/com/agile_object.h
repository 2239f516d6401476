#pragma once
// What every object of a driver answers besides its own interfaces:
// IAgileObject, IMarshal through the free-threaded marshaler and
// IWeakReferenceSource, over one atomic reference count that a weak
// reference raises only while it is above zero.
#include <atomic>

#include "camera/com/marshal.h"

namespace vantora::com {

inline constexpr IID IID_IWeakReference = make_guid(0x00000037, 0x0000, 0x0000, 0xC0, 0x00, 0, 0, 0, 0, 0, 0x46);
inline constexpr IID IID_IWeakReferenceSource =
    make_guid(0x00000038, 0x0000, 0x0000, 0xC0, 0x00, 0, 0, 0, 0, 0, 0x46);

struct IWeakReference : IUnknown {
  // The object as `riid` with a new reference while it lives; once its last
  // reference has gone, S_OK with null.
  virtual HRESULT Resolve(REFIID riid, IUnknown** object) = 0;

 protected:
  ~IWeakReference() = default;
};

struct IWeakReferenceSource : IUnknown {
  virtual HRESULT GetWeakReference(IWeakReference** out) = 0;

 protected:
  ~IWeakReferenceSource() = default;
};

class WeakReference;

// A base of the driver's objects: the final class answers its own
// interfaces and passes any other query to `query_common`; its AddRef and
// Release go to `add_ref` and `release_ref`, deleting itself at zero.
class AgileObject : public IWeakReferenceSource {
 public:
  HRESULT GetWeakReference(IWeakReference** out) final;
  // A new reference unless the count has already reached zero (an object
  // on its way out is not revived).
  bool TryAddRef();

 protected:
  // Throws std::bad_alloc when its marshaler or weak reference cannot be
  // made: no object comes into being without them.
  AgileObject();
  ~AgileObject();
  AgileObject(const AgileObject&) = delete;
  AgileObject& operator=(const AgileObject&) = delete;

  ULONG add_ref();
  // The references left; at zero the weak references stop resolving before
  // the caller deletes the object.
  ULONG release_ref();
  // IAgileObject (as `self`, the object's IUnknown), IMarshal and
  // IWeakReferenceSource; E_NOINTERFACE with `out` null for anything else.
  HRESULT query_common(REFIID riid, void** out, IUnknown* self);

 private:
  std::atomic<int64_t> refs_{1};
  IUnknown* marshaler_ = nullptr;  // the free-threaded marshaler's own IUnknown
  WeakReference* weak_ = nullptr;
};

}  // namespace vantora::com
