#pragma once
// A reference-counted object implementing one or more interfaces: made with
// one reference, deleted on the last release.
#include <atomic>

#include "camera/com/unknown.h"

namespace vantora::com {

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
