#include "camera/ds/base/enums.h"

#include <new>

#include "camera/com/object.h"
#include "camera/ds/base/pin.h"

namespace vantora::ds {

namespace {

// What an enumerator walks: the filter's pins or a pin's media types.
struct PinList {
  using Enum = IEnumPins;
  using Item = IPin*;
  static constexpr const IID* iid = &IID_IEnumPins;
  BaseFilter* source;
  int version() const { return source->GetPinVersion(); }
  // S_OK with `out` set, or S_FALSE past the end.
  HRESULT get(int position, Item& out) const {
    if (position >= source->GetPinCount()) return S_FALSE;
    BasePin* pin = source->GetPin(position);
    if (!pin) return S_FALSE;
    pin->AddRef();
    out = pin;
    return S_OK;
  }
};

struct TypeList {
  using Enum = IEnumMediaTypes;
  using Item = AM_MEDIA_TYPE*;
  static constexpr const IID* iid = &IID_IEnumMediaTypes;
  BasePin* source;
  int version() const { return source->media_type_version(); }
  HRESULT get(int position, Item& out) const {
    MediaType mt;
    if (source->GetMediaType(position, &mt) != S_OK) return S_FALSE;
    out = create_media_type(mt.get());
    return out ? S_OK : E_OUTOFMEMORY;
  }
};

template <class List>
class Enumerator final : public Object<typename List::Enum> {
  using Item = typename List::Item;
  using Enum = typename List::Enum;

 public:
  Enumerator(List list, int position, int version) : list_(list), position_(position), version_(version) {
    list_.source->AddRef();
    module_objects()++;
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{List::iid, static_cast<Enum*>(this)}});
  }
  HRESULT Next(ULONG count, Item* items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    if (version_ != list_.version()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count && list_.get(position_, items[got]) == S_OK) {
      ++got;
      ++position_;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    if (version_ != list_.version()) return VFW_E_ENUM_OUT_OF_SYNC;
    for (ULONG i = 0; i < count; ++i) {
      Item item{};
      if (list_.get(position_, item) != S_OK) return S_FALSE;
      release(item);
      ++position_;
    }
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    version_ = list_.version();
    return S_OK;
  }
  HRESULT Clone(Enum** out) override {
    if (!out) return E_POINTER;
    if (version_ != list_.version()) return VFW_E_ENUM_OUT_OF_SYNC;
    *out = new (std::nothrow) Enumerator(list_, position_, version_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~Enumerator() override {
    list_.source->Release();
    module_objects()--;
  }
  static void release(IPin* pin) { pin->Release(); }
  static void release(AM_MEDIA_TYPE* mt) { delete_media_type(mt); }

  List list_;
  int position_;
  int version_;
};

}  // namespace

IEnumPins* create_pin_enumerator(BaseFilter* filter, int position, int version) {
  PinList list{filter};
  return new (std::nothrow) Enumerator<PinList>(list, position, version < 0 ? list.version() : version);
}

IEnumMediaTypes* create_media_type_enumerator(BasePin* pin, int position, int version) {
  TypeList list{pin};
  return new (std::nothrow) Enumerator<TypeList>(list, position, version < 0 ? list.version() : version);
}

}  // namespace vantora::ds
