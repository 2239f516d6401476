#pragma once
// The attribute-store base of the Media Foundation driver's objects (its
// activator, source and stream): their IMFAttributes part, forwarded to an
// inner store after the argument checks each method makes. A failed check
// is reported to the failure log and answered E_INVALIDARG; whatever the
// inner store answers passes through unreported.
#include <atomic>
#include <new>
#include <string>

#include "camera/com/agile_object.h"
#include "camera/com/mf_attributes.h"
#include "camera/mf/failure_log.h"

namespace vantora::mf {

using namespace vantora::com;

// The driver's live objects: it may be unloaded when none is left.
std::atomic<int32_t>& live_objects();

#define VCAM_CHECK_ARG(cond) \
  if (!(cond)) return VCAM_FAIL(E_INVALIDARG)

template <class I>
class CBaseAttributes : public I {
 public:
  HRESULT GetItem(REFGUID key, PROPVARIANT* value) override {
    VCAM_CHECK_ARG(value);
    return store_->GetItem(key, value);
  }
  HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    VCAM_CHECK_ARG(type);
    *type = static_cast<MF_ATTRIBUTE_TYPE>(0);
    return store_->GetItemType(key, type);
  }
  HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
    VCAM_CHECK_ARG(result);
    return store_->CompareItem(key, value, result);
  }
  HRESULT Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* result) override {
    VCAM_CHECK_ARG(other && result);
    return store_->Compare(other, match, result);
  }
  HRESULT GetUINT32(REFGUID key, UINT32* value) override {
    VCAM_CHECK_ARG(value);
    *value = 0;
    return store_->GetUINT32(key, value);
  }
  HRESULT GetUINT64(REFGUID key, UINT64* value) override {
    VCAM_CHECK_ARG(value);
    *value = 0;
    return store_->GetUINT64(key, value);
  }
  HRESULT GetDouble(REFGUID key, double* value) override {
    VCAM_CHECK_ARG(value);
    *value = 0;
    return store_->GetDouble(key, value);
  }
  HRESULT GetGUID(REFGUID key, GUID* value) override {
    VCAM_CHECK_ARG(value);
    *value = GUID_NULL;
    return store_->GetGUID(key, value);
  }
  HRESULT GetStringLength(REFGUID key, UINT32* length) override {
    VCAM_CHECK_ARG(length);
    *length = 0;
    return store_->GetStringLength(key, length);
  }
  HRESULT GetString(REFGUID key, WCHAR* value, UINT32 size, UINT32* length) override {
    return store_->GetString(key, value, size, length);
  }
  HRESULT GetAllocatedString(REFGUID key, WCHAR** value, UINT32* length) override {
    VCAM_CHECK_ARG(value && length);
    *value = nullptr;
    *length = 0;
    return store_->GetAllocatedString(key, value, length);
  }
  HRESULT GetBlobSize(REFGUID key, UINT32* size) override {
    VCAM_CHECK_ARG(size);
    return store_->GetBlobSize(key, size);
  }
  HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) override {
    return store_->GetBlob(key, buffer, size, blob_size);
  }
  HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    VCAM_CHECK_ARG(buffer && size);
    return store_->GetAllocatedBlob(key, buffer, size);
  }
  HRESULT GetUnknown(REFGUID key, REFIID riid, void** out) override {
    VCAM_CHECK_ARG(out);
    return store_->GetUnknown(key, riid, out);
  }
  HRESULT SetItem(REFGUID key, REFPROPVARIANT value) override { return store_->SetItem(key, value); }
  HRESULT DeleteItem(REFGUID key) override { return store_->DeleteItem(key); }
  HRESULT DeleteAllItems() override { return store_->DeleteAllItems(); }
  HRESULT SetUINT32(REFGUID key, UINT32 value) override { return store_->SetUINT32(key, value); }
  HRESULT SetUINT64(REFGUID key, UINT64 value) override { return store_->SetUINT64(key, value); }
  HRESULT SetDouble(REFGUID key, double value) override { return store_->SetDouble(key, value); }
  HRESULT SetGUID(REFGUID key, REFGUID value) override { return store_->SetGUID(key, value); }
  HRESULT SetString(REFGUID key, const WCHAR* value) override { return store_->SetString(key, value); }
  HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    return store_->SetBlob(key, buffer, size);
  }
  HRESULT SetUnknown(REFGUID key, IUnknown* value) override { return store_->SetUnknown(key, value); }
  HRESULT LockStore() override { return store_->LockStore(); }
  HRESULT UnlockStore() override { return store_->UnlockStore(); }
  HRESULT GetCount(UINT32* count) override {
    VCAM_CHECK_ARG(count);
    return store_->GetCount(count);
  }
  HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    return store_->GetItemByIndex(index, key, value);
  }
  HRESULT CopyAllItems(IMFAttributes* dest) override {
    VCAM_CHECK_ARG(dest);
    return store_->CopyAllItems(dest);
  }

  const std::u16string& diagnostic_name() const { return name_; }

 protected:
  // Throws std::bad_alloc when the inner store cannot be made: no object
  // comes into being without one.
  CBaseAttributes() {
    if (FAILED(MFCreateAttributes(store_.put(), 0)) || !store_) throw std::bad_alloc();
  }
  ~CBaseAttributes() = default;
  void set_diagnostic_name(std::u16string name) { name_ = std::move(name); }

 private:
  ComPtr<IMFAttributes> store_;
  std::u16string name_ = u"Atts";
};

#undef VCAM_CHECK_ARG

}  // namespace vantora::mf
