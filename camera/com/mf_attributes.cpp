#include "camera/com/mf_attributes.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "camera/com/object.h"

namespace vantora::com {

void PropVariantInit(PROPVARIANT* p) { std::memset(p, 0, sizeof *p); }

HRESULT PropVariantClear(PROPVARIANT* p) {
  if (!p) return S_OK;
  switch (p->vt) {
    case VT_CLSID: CoTaskMemFree(p->puuid); break;
    case VT_LPWSTR: CoTaskMemFree(p->pwszVal); break;
    case VT_VECTOR_UI1: CoTaskMemFree(p->caub.pElems); break;
    case VT_UNKNOWN:
      if (p->punkVal) p->punkVal->Release();
      break;
    default: break;
  }
  PropVariantInit(p);
  return S_OK;
}

namespace {

size_t wide_length(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool supported(VARTYPE vt) {
  switch (vt) {
    case VT_UI4: case VT_UI8: case VT_R8: case VT_CLSID: case VT_LPWSTR: case VT_VECTOR_UI1: case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

bool same_value(const PROPVARIANT& a, const PROPVARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_UI4: return a.ulVal == b.ulVal;
    case VT_UI8: return a.uhVal == b.uhVal;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_CLSID: return *a.puuid == *b.puuid;
    case VT_LPWSTR: return std::u16string_view(a.pwszVal) == std::u16string_view(b.pwszVal);
    case VT_VECTOR_UI1:
      return a.caub.cElems == b.caub.cElems && (a.caub.cElems == 0 ||
                                                std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN: return a.punkVal == b.punkVal;
    default: return false;
  }
}

}  // namespace

HRESULT PropVariantCopy(PROPVARIANT* dst, const PROPVARIANT* src) {
  if (!dst || !src) return E_POINTER;
  PROPVARIANT v = *src;
  switch (src->vt) {
    case VT_CLSID:
      v.puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
      if (!v.puuid) return E_OUTOFMEMORY;
      *v.puuid = *src->puuid;
      break;
    case VT_LPWSTR: {
      const size_t bytes = (wide_length(src->pwszVal) + 1) * sizeof(WCHAR);
      v.pwszVal = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
      if (!v.pwszVal) return E_OUTOFMEMORY;
      std::memcpy(v.pwszVal, src->pwszVal, bytes);
      break;
    }
    case VT_VECTOR_UI1:
      v.caub.pElems = static_cast<BYTE*>(CoTaskMemAlloc(src->caub.cElems));
      if (!v.caub.pElems) return E_OUTOFMEMORY;
      if (src->caub.cElems) std::memcpy(v.caub.pElems, src->caub.pElems, src->caub.cElems);
      break;
    case VT_UNKNOWN:
      if (v.punkVal) v.punkVal->AddRef();
      break;
    default: break;
  }
  *dst = v;
  return S_OK;
}

namespace {

class AttributeStore final : public Object<IMFAttributes> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFAttributes, static_cast<IMFAttributes*>(this)}});
  }

  HRESULT GetItem(REFGUID key, PROPVARIANT* value) override {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = find(key);
    if (!v) return MF_E_ATTRIBUTENOTFOUND;
    return value ? PropVariantCopy(value, v) : S_OK;
  }
  HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    if (!type) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = find(key);
    if (!v) return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(v->vt);
    return S_OK;
  }
  HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
    if (!result) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = find(key);
    *result = v && same_value(*v, value);
    return S_OK;
  }
  HRESULT Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* result) override {
    if (!other || !result) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    UINT32 theirs = 0;
    if (HRESULT h = other->GetCount(&theirs); FAILED(h)) return h;
    // Whether every item of `from` is in `in` with an equal value.
    auto ours_in_theirs = [&] {
      for (auto& [k, v] : items_) {
        BOOL same = 0;
        if (FAILED(other->CompareItem(k, v, &same)) || !same) return false;
      }
      return true;
    };
    auto theirs_in_ours = [&] {
      for (UINT32 i = 0; i < theirs; ++i) {
        GUID k;
        PROPVARIANT v;
        PropVariantInit(&v);
        if (FAILED(other->GetItemByIndex(i, &k, &v))) return false;
        const PROPVARIANT* mine = find(k);
        const bool same = mine && same_value(*mine, v);
        PropVariantClear(&v);
        if (!same) return false;
      }
      return true;
    };
    switch (match) {
      case MF_ATTRIBUTES_MATCH_OUR_ITEMS: *result = ours_in_theirs(); break;
      case MF_ATTRIBUTES_MATCH_THEIR_ITEMS: *result = theirs_in_ours(); break;
      case MF_ATTRIBUTES_MATCH_ALL_ITEMS: *result = items_.size() == theirs && ours_in_theirs(); break;
      case MF_ATTRIBUTES_MATCH_INTERSECTION: {
        bool same = true;
        for (auto& [k, v] : items_) {
          PROPVARIANT t;
          PropVariantInit(&t);
          if (SUCCEEDED(other->GetItem(k, &t))) same = same && same_value(v, t);
          PropVariantClear(&t);
        }
        *result = same;
        break;
      }
      case MF_ATTRIBUTES_MATCH_SMALLER: *result = items_.size() <= theirs ? ours_in_theirs() : theirs_in_ours(); break;
      default: return E_INVALIDARG;
    }
    return S_OK;
  }

  HRESULT GetUINT32(REFGUID key, UINT32* value) override { return get_scalar(key, VT_UI4, value, &PROPVARIANT::ulVal); }
  HRESULT GetUINT64(REFGUID key, UINT64* value) override { return get_scalar(key, VT_UI8, value, &PROPVARIANT::uhVal); }
  HRESULT GetDouble(REFGUID key, double* value) override { return get_scalar(key, VT_R8, value, &PROPVARIANT::dblVal); }
  HRESULT GetGUID(REFGUID key, GUID* value) override {
    if (!value) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, VT_CLSID);
    if (!v) return status_;
    *value = *v->puuid;
    return S_OK;
  }
  HRESULT GetStringLength(REFGUID key, UINT32* length) override {
    if (!length) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, VT_LPWSTR);
    if (!v) return status_;
    *length = static_cast<UINT32>(wide_length(v->pwszVal));
    return S_OK;
  }
  HRESULT GetString(REFGUID key, WCHAR* value, UINT32 size, UINT32* length) override {
    if (!value) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, VT_LPWSTR);
    if (!v) return status_;
    const size_t n = wide_length(v->pwszVal);
    if (size < n + 1) return E_NOT_SUFFICIENT_BUFFER;
    std::memcpy(value, v->pwszVal, (n + 1) * sizeof(WCHAR));
    if (length) *length = static_cast<UINT32>(n);
    return S_OK;
  }
  HRESULT GetAllocatedString(REFGUID key, WCHAR** value, UINT32* length) override {
    if (!value || !length) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, VT_LPWSTR);
    if (!v) return status_;
    const size_t n = wide_length(v->pwszVal);
    *value = static_cast<WCHAR*>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (!*value) return E_OUTOFMEMORY;
    std::memcpy(*value, v->pwszVal, (n + 1) * sizeof(WCHAR));
    *length = static_cast<UINT32>(n);
    return S_OK;
  }
  HRESULT GetBlobSize(REFGUID key, UINT32* size) override {
    if (!size) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, VT_VECTOR_UI1);
    if (!v) return status_;
    *size = v->caub.cElems;
    return S_OK;
  }
  HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) override {
    if (!buffer) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, VT_VECTOR_UI1);
    if (!v) return status_;
    if (size < v->caub.cElems) return E_NOT_SUFFICIENT_BUFFER;
    if (v->caub.cElems) std::memcpy(buffer, v->caub.pElems, v->caub.cElems);
    if (blob_size) *blob_size = v->caub.cElems;
    return S_OK;
  }
  HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    if (!buffer || !size) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, VT_VECTOR_UI1);
    if (!v) return status_;
    *buffer = static_cast<UINT8*>(CoTaskMemAlloc(v->caub.cElems));
    if (!*buffer) return E_OUTOFMEMORY;
    if (v->caub.cElems) std::memcpy(*buffer, v->caub.pElems, v->caub.cElems);
    *size = v->caub.cElems;
    return S_OK;
  }
  HRESULT GetUnknown(REFGUID key, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, VT_UNKNOWN);
    if (!v) return status_;
    return v->punkVal ? v->punkVal->QueryInterface(riid, out) : E_NOINTERFACE;
  }

  HRESULT SetItem(REFGUID key, REFPROPVARIANT value) override {
    if (!supported(value.vt)) return MF_E_INVALIDTYPE;
    PROPVARIANT copy;
    if (HRESULT h = PropVariantCopy(&copy, &value); FAILED(h)) return h;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (auto& [k, v] : items_) {
      if (k == key) {
        PropVariantClear(&v);
        v = copy;
        return S_OK;
      }
    }
    try {
      items_.emplace_back(key, copy);
    } catch (const std::bad_alloc&) {
      PropVariantClear(&copy);
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT DeleteItem(REFGUID key) override {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == key) {
        PropVariantClear(&it->second);
        items_.erase(it);
        break;
      }
    }
    return S_OK;
  }
  HRESULT DeleteAllItems() override {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (auto& [k, v] : items_) PropVariantClear(&v);
    items_.clear();
    return S_OK;
  }
  HRESULT SetUINT32(REFGUID key, UINT32 value) override {
    PROPVARIANT v{};
    v.vt = VT_UI4;
    v.ulVal = value;
    return SetItem(key, v);
  }
  HRESULT SetUINT64(REFGUID key, UINT64 value) override {
    PROPVARIANT v{};
    v.vt = VT_UI8;
    v.uhVal = value;
    return SetItem(key, v);
  }
  HRESULT SetDouble(REFGUID key, double value) override {
    PROPVARIANT v{};
    v.vt = VT_R8;
    v.dblVal = value;
    return SetItem(key, v);
  }
  HRESULT SetGUID(REFGUID key, REFGUID value) override {
    GUID g = value;
    PROPVARIANT v{};
    v.vt = VT_CLSID;
    v.puuid = &g;
    return SetItem(key, v);
  }
  HRESULT SetString(REFGUID key, const WCHAR* value) override {
    if (!value) return E_POINTER;
    PROPVARIANT v{};
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<WCHAR*>(value);
    return SetItem(key, v);
  }
  HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    if (!buffer && size) return E_POINTER;
    PROPVARIANT v{};
    v.vt = VT_VECTOR_UI1;
    v.caub.cElems = size;
    v.caub.pElems = const_cast<UINT8*>(buffer);
    return SetItem(key, v);
  }
  HRESULT SetUnknown(REFGUID key, IUnknown* value) override {
    PROPVARIANT v{};
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return SetItem(key, v);
  }
  HRESULT LockStore() override {
    mutex_.lock();
    return S_OK;
  }
  HRESULT UnlockStore() override {
    mutex_.unlock();
    return S_OK;
  }
  HRESULT GetCount(UINT32* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    if (!key) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (index >= items_.size()) return E_INVALIDARG;
    *key = items_[index].first;
    return value ? PropVariantCopy(value, &items_[index].second) : S_OK;
  }
  HRESULT CopyAllItems(IMFAttributes* dest) override {
    if (!dest) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (HRESULT h = dest->DeleteAllItems(); FAILED(h)) return h;
    for (auto& [k, v] : items_) {
      if (HRESULT h = dest->SetItem(k, v); FAILED(h)) return h;
    }
    return S_OK;
  }

 private:
  ~AttributeStore() override { DeleteAllItems(); }

  const PROPVARIANT* find(REFGUID key) const {
    for (auto& [k, v] : items_)
      if (k == key) return &v;
    return nullptr;
  }
  // The item of that type, or null with status_ saying why.
  const PROPVARIANT* typed(REFGUID key, VARTYPE vt) {
    const PROPVARIANT* v = find(key);
    status_ = !v ? MF_E_ATTRIBUTENOTFOUND : v->vt != vt ? MF_E_INVALIDTYPE : S_OK;
    return status_ == S_OK ? v : nullptr;
  }
  template <class T>
  HRESULT get_scalar(REFGUID key, VARTYPE vt, T* out, T PROPVARIANT::*field) {
    if (!out) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const PROPVARIANT* v = typed(key, vt);
    if (!v) return status_;
    *out = v->*field;
    return S_OK;
  }

  std::recursive_mutex mutex_;
  std::vector<std::pair<GUID, PROPVARIANT>> items_;
  HRESULT status_ = S_OK;  // of the last typed(), under the lock
};

}  // namespace

HRESULT MFCreateAttributes(IMFAttributes** out, UINT32 initial_size) {
  if (!out) return E_POINTER;
  auto* store = new (std::nothrow) AttributeStore();
  if (!store) return E_OUTOFMEMORY;
  (void)initial_size;
  *out = store;
  return S_OK;
}

}  // namespace vantora::com
