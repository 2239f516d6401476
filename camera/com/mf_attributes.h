#pragma once
// The Media Foundation side of the object model, first part: property
// values and the attribute store (IMFAttributes, its thirty methods in the
// system's slot order) that the driver's activator, source and stream
// build on.
#include <cstdint>

#include "camera/com/unknown.h"

namespace vantora::com {

inline constexpr IID IID_IMFAttributes = make_guid(0x2CD2D921, 0xC447, 0x44A7, 0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3);

inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = hr(0xC00D36E6);
inline constexpr HRESULT MF_E_INVALIDTYPE = hr(0xC00D36BD);
inline constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = hr(0x8007007A);

using VARTYPE = uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0, VT_R8 = 5, VT_UNKNOWN = 13, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_LPWSTR = 31,
                         VT_CLSID = 72, VT_VECTOR_UI1 = 0x1011;

struct BLOB_UI1 {
  ULONG cElems;
  BYTE* pElems;
};

// A tagged value; strings, GUIDs and blobs are task memory, objects counted.
struct PROPVARIANT {
  VARTYPE vt;
  uint16_t reserved1, reserved2, reserved3;
  union {
    UINT32 ulVal;
    UINT64 uhVal;
    double dblVal;
    GUID* puuid;
    WCHAR* pwszVal;
    BLOB_UI1 caub;
    IUnknown* punkVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 24);
using REFPROPVARIANT = const PROPVARIANT&;

void PropVariantInit(PROPVARIANT* p);
HRESULT PropVariantClear(PROPVARIANT* p);
HRESULT PropVariantCopy(PROPVARIANT* dst, const PROPVARIANT* src);

enum MF_ATTRIBUTE_TYPE : int32_t {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  MF_ATTRIBUTE_BLOB = VT_VECTOR_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};
enum MF_ATTRIBUTES_MATCH_TYPE : int32_t {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

struct IMFAttributes : IUnknown {
  virtual HRESULT GetItem(REFGUID key, PROPVARIANT* value) = 0;
  virtual HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) = 0;
  virtual HRESULT Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE match, BOOL* result) = 0;
  virtual HRESULT GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT GetDouble(REFGUID key, double* value) = 0;
  virtual HRESULT GetGUID(REFGUID key, GUID* value) = 0;
  virtual HRESULT GetStringLength(REFGUID key, UINT32* length) = 0;
  virtual HRESULT GetString(REFGUID key, WCHAR* value, UINT32 size, UINT32* length) = 0;
  virtual HRESULT GetAllocatedString(REFGUID key, WCHAR** value, UINT32* length) = 0;
  virtual HRESULT GetBlobSize(REFGUID key, UINT32* size) = 0;
  virtual HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) = 0;
  virtual HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
  virtual HRESULT GetUnknown(REFGUID key, REFIID riid, void** out) = 0;
  virtual HRESULT SetItem(REFGUID key, REFPROPVARIANT value) = 0;
  virtual HRESULT DeleteItem(REFGUID key) = 0;
  virtual HRESULT DeleteAllItems() = 0;
  virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT SetDouble(REFGUID key, double value) = 0;
  virtual HRESULT SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT SetString(REFGUID key, const WCHAR* value) = 0;
  virtual HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
  virtual HRESULT SetUnknown(REFGUID key, IUnknown* value) = 0;
  virtual HRESULT LockStore() = 0;
  virtual HRESULT UnlockStore() = 0;
  virtual HRESULT GetCount(UINT32* count) = 0;
  virtual HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
  virtual HRESULT CopyAllItems(IMFAttributes* dest) = 0;

 protected:
  ~IMFAttributes() = default;
};

// A new store, safe for concurrent use, items kept in the order they were
// first set.
HRESULT MFCreateAttributes(IMFAttributes** out, UINT32 initial_size);

// The thirty IMFAttributes methods of an object that keeps its attributes
// in an inner store (a ComPtr<IMFAttributes> member named by `store`),
// each passed straight through.
#define VCAM_FORWARD_ATTRIBUTES(store) \
  HRESULT GetItem(REFGUID k, PROPVARIANT* v) override { return store->GetItem(k, v); } \
  HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return store->GetItemType(k, t); } \
  HRESULT CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override { return store->CompareItem(k, v, r); } \
  HRESULT Compare(IMFAttributes* o, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) override { return store->Compare(o, m, r); } \
  HRESULT GetUINT32(REFGUID k, UINT32* v) override { return store->GetUINT32(k, v); } \
  HRESULT GetUINT64(REFGUID k, UINT64* v) override { return store->GetUINT64(k, v); } \
  HRESULT GetDouble(REFGUID k, double* v) override { return store->GetDouble(k, v); } \
  HRESULT GetGUID(REFGUID k, GUID* v) override { return store->GetGUID(k, v); } \
  HRESULT GetStringLength(REFGUID k, UINT32* n) override { return store->GetStringLength(k, n); } \
  HRESULT GetString(REFGUID k, WCHAR* v, UINT32 s, UINT32* n) override { return store->GetString(k, v, s, n); } \
  HRESULT GetAllocatedString(REFGUID k, WCHAR** v, UINT32* n) override { return store->GetAllocatedString(k, v, n); } \
  HRESULT GetBlobSize(REFGUID k, UINT32* s) override { return store->GetBlobSize(k, s); } \
  HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* n) override { return store->GetBlob(k, b, s, n); } \
  HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* s) override { return store->GetAllocatedBlob(k, b, s); } \
  HRESULT GetUnknown(REFGUID k, REFIID i, void** o) override { return store->GetUnknown(k, i, o); } \
  HRESULT SetItem(REFGUID k, REFPROPVARIANT v) override { return store->SetItem(k, v); } \
  HRESULT DeleteItem(REFGUID k) override { return store->DeleteItem(k); } \
  HRESULT DeleteAllItems() override { return store->DeleteAllItems(); } \
  HRESULT SetUINT32(REFGUID k, UINT32 v) override { return store->SetUINT32(k, v); } \
  HRESULT SetUINT64(REFGUID k, UINT64 v) override { return store->SetUINT64(k, v); } \
  HRESULT SetDouble(REFGUID k, double v) override { return store->SetDouble(k, v); } \
  HRESULT SetGUID(REFGUID k, REFGUID v) override { return store->SetGUID(k, v); } \
  HRESULT SetString(REFGUID k, const WCHAR* v) override { return store->SetString(k, v); } \
  HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 s) override { return store->SetBlob(k, b, s); } \
  HRESULT SetUnknown(REFGUID k, IUnknown* v) override { return store->SetUnknown(k, v); } \
  HRESULT LockStore() override { return store->LockStore(); } \
  HRESULT UnlockStore() override { return store->UnlockStore(); } \
  HRESULT GetCount(UINT32* n) override { return store->GetCount(n); } \
  HRESULT GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override { return store->GetItemByIndex(i, k, v); } \
  HRESULT CopyAllItems(IMFAttributes* d) override { return store->CopyAllItems(d); }

}  // namespace vantora::com
