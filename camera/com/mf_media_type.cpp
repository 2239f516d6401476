#include "camera/com/mf_media_type.h"

#include <mutex>
#include <new>
#include <vector>

#include "camera/com/object.h"

namespace vantora::com {
namespace {

bool same_item(IMFAttributes* a, IMFAttributes* b, REFGUID key) {
  PROPVARIANT va, vb;
  PropVariantInit(&va);
  PropVariantInit(&vb);
  const bool in_a = SUCCEEDED(a->GetItem(key, &va)), in_b = SUCCEEDED(b->GetItem(key, &vb));
  BOOL same = in_a == in_b;
  if (in_a && in_b) a->CompareItem(key, vb, &same);
  PropVariantClear(&va);
  PropVariantClear(&vb);
  return same;
}

// Every item of `a` but the user data is in `b` with the same value.
bool items_within(IMFAttributes* a, IMFAttributes* b) {
  UINT32 n = 0;
  a->GetCount(&n);
  for (UINT32 i = 0; i < n; ++i) {
    GUID key;
    PROPVARIANT v;
    PropVariantInit(&v);
    if (FAILED(a->GetItemByIndex(i, &key, &v))) return false;
    BOOL same = 0;
    if (key == MF_MT_USER_DATA) {
      same = 1;
    } else {
      b->CompareItem(key, v, &same);
    }
    PropVariantClear(&v);
    if (!same) return false;
  }
  return true;
}

class MediaType final : public Object<IMFMediaType> {
 public:
  explicit MediaType(IMFAttributes* store) : store_(ComPtr<IMFAttributes>::adopt(store)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFMediaType, this}, {&IID_IMFAttributes, this}});
  }
  VCAM_FORWARD_ATTRIBUTES(store_)

  HRESULT GetMajorType(GUID* major) override {
    if (!major) return E_POINTER;
    return store_->GetGUID(MF_MT_MAJOR_TYPE, major);
  }
  HRESULT IsCompressedFormat(BOOL* compressed) override {
    if (!compressed) return E_POINTER;
    UINT32 independent = 0;
    *compressed = FAILED(store_->GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent)) || independent == 0;
    return S_OK;
  }
  HRESULT IsEqual(IMFMediaType* other, DWORD* flags) override {
    if (!other || !flags) return E_POINTER;
    *flags = 0;
    GUID mine, theirs;
    if (FAILED(store_->GetGUID(MF_MT_MAJOR_TYPE, &mine)) || FAILED(other->GetGUID(MF_MT_MAJOR_TYPE, &theirs))) {
      return MF_E_INVALIDTYPE;
    }
    if (mine == theirs) *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
    if (same_item(this, other, MF_MT_SUBTYPE)) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    if (items_within(this, other) && items_within(other, this)) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    if (same_item(this, other, MF_MT_USER_DATA)) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return *flags == 0xF ? S_OK : S_FALSE;
  }
  HRESULT GetRepresentation(GUID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FreeRepresentation(GUID, void*) override { return E_NOTIMPL; }

 private:
  ComPtr<IMFAttributes> store_;
};

class StreamDescriptor final : public Object<IMFStreamDescriptor, IMFMediaTypeHandler> {
 public:
  StreamDescriptor(DWORD id, IMFAttributes* store, std::vector<ComPtr<IMFMediaType>> types)
      : id_(id), store_(ComPtr<IMFAttributes>::adopt(store)), types_(std::move(types)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out,
                        {{&IID_IMFStreamDescriptor, static_cast<IMFStreamDescriptor*>(this)},
                         {&IID_IMFAttributes, static_cast<IMFStreamDescriptor*>(this)},
                         {&IID_IMFMediaTypeHandler, static_cast<IMFMediaTypeHandler*>(this)}});
  }
  VCAM_FORWARD_ATTRIBUTES(store_)

  HRESULT GetStreamIdentifier(DWORD* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) override {
    if (!handler) return E_POINTER;
    AddRef();
    *handler = this;
    return S_OK;
  }

  HRESULT IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override {
    if (closest) *closest = nullptr;
    if (!type) return E_POINTER;
    constexpr DWORD wanted =
        MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    for (const ComPtr<IMFMediaType>& t : types_) {
      DWORD flags = 0;
      if (SUCCEEDED(t->IsEqual(type, &flags)) && (flags & wanted) == wanted) return S_OK;
    }
    return MF_E_INVALIDMEDIATYPE;
  }
  HRESULT GetMediaTypeCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(types_.size());
    return S_OK;
  }
  HRESULT GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (index >= types_.size()) return MF_E_NO_MORE_TYPES;
    *type = ComPtr<IMFMediaType>(types_[index]).detach();
    return S_OK;
  }
  HRESULT SetCurrentMediaType(IMFMediaType* type) override {
    if (!type) return E_POINTER;
    std::lock_guard lock(mutex_);
    current_ = ComPtr<IMFMediaType>(type);
    return S_OK;
  }
  HRESULT GetCurrentMediaType(IMFMediaType** type) override {
    if (!type) return E_POINTER;
    std::lock_guard lock(mutex_);
    *type = nullptr;
    if (!current_) return MF_E_NOT_INITIALIZED;
    *type = ComPtr<IMFMediaType>(current_).detach();
    return S_OK;
  }
  HRESULT GetMajorType(GUID* major) override {
    if (!major) return E_POINTER;
    std::lock_guard lock(mutex_);
    return (current_ ? current_ : types_.front())->GetMajorType(major);
  }

 private:
  const DWORD id_;
  ComPtr<IMFAttributes> store_;
  const std::vector<ComPtr<IMFMediaType>> types_;
  std::mutex mutex_;
  ComPtr<IMFMediaType> current_;
};

}  // namespace

HRESULT MFCreateMediaType(IMFMediaType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IMFAttributes* store = nullptr;
  if (HRESULT h = MFCreateAttributes(&store, 16); FAILED(h)) return h;
  *out = new (std::nothrow) MediaType(store);
  if (!*out) {
    store->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MFCreateStreamDescriptor(DWORD id, DWORD count, IMFMediaType** types, IMFStreamDescriptor** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (count == 0 || !types) return E_INVALIDARG;
  std::vector<ComPtr<IMFMediaType>> list;
  for (DWORD i = 0; i < count; ++i) {
    if (!types[i]) return E_INVALIDARG;
    list.emplace_back(types[i]);
  }
  IMFAttributes* store = nullptr;
  if (HRESULT h = MFCreateAttributes(&store, 8); FAILED(h)) return h;
  *out = new (std::nothrow) StreamDescriptor(id, store, std::move(list));
  if (!*out) {
    store->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace vantora::com
