#pragma once
// Reading one member of a free JSON value.
#include "app/records/json.h"

namespace vantora::records {

// The member of an object, or nothing (also when `v` is no object).
inline const Json* json_member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace vantora::records
