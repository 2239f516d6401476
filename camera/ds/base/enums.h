#pragma once
// The enumerators a filter hands out for its pins and a pin for its media
// types; both go out of date when their source changes its list.
#include "camera/com/dshow.h"

namespace vantora::ds {

using namespace vantora::com;

class BaseFilter;
class BasePin;

// With one reference; null when memory ran out. A version below 0 takes the
// source's current one.
IEnumPins* create_pin_enumerator(BaseFilter* filter, int position = 0, int version = -1);
IEnumMediaTypes* create_media_type_enumerator(BasePin* pin, int position = 0, int version = -1);

}  // namespace vantora::ds
