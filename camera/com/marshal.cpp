/*
 * Passes interface pointers between threads of one process through a stream. CoMarshalInterface
 * writes the unmarshal class id and lets the object's IMarshal append a MarshalData record; the
 * unmarshal and release calls read the id back, make a marshaler and give it the rest. What
 * travels is the pointer itself, and a reference kept for the stream holds the object alive unless
 * the data is table-weak. Reading starts where the stream stands, so it must first be moved back
 * to where the class id was written.
 */
#include "camera/com/marshal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "camera/com/object.h"

namespace vantora::com {

namespace {

inline constexpr HRESULT CO_E_NOT_SUPPORTED = hr(0x80004021);

class MemoryStream final : public Object<IStream> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IStream, this}, {&IID_ISequentialStream, this}});
  }
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    if (!buffer && bytes) return E_POINTER;
    // Seek can leave the position past the end, where the subtraction would wrap, so that case
    // reads nothing. With 24 bytes stored and the position at 16, a request for 16 gives 8 and
    // S_FALSE.
    const size_t n = position_ < data_.size() ? std::min<size_t>(bytes, data_.size() - position_) : 0;
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n == bytes ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
    if (!buffer && bytes) return E_POINTER;
    try {
      // Grows only when the write runs past the end, so overwriting earlier bytes keeps the tail.
      // A gap left by Seek is filled with zeros.
      if (data_.size() < position_ + bytes) data_.resize(position_ + bytes);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (bytes) std::memcpy(data_.data() + position_, buffer, bytes);
    position_ += bytes;
    if (written) *written = bytes;
    return S_OK;
  }
  HRESULT Seek(LONGLONG move, DWORD origin, UINT64* position) override {
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<LONGLONG>(position_);
    else if (origin == STREAM_SEEK_END) base = static_cast<LONGLONG>(data_.size());
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    if (base + move < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(base + move);
    if (position) *position = position_;
    return S_OK;
  }
  // Leaves the position alone, even when the data shrinks below it; Read then returns nothing.
  HRESULT SetSize(UINT64 size) override {
    try {
      data_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT CopyTo(IStream*, UINT64, UINT64*, UINT64*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(UINT64, UINT64, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(UINT64, UINT64, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize = data_.size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE> data_;
  size_t position_ = 0;
};

// What the free-threaded marshaler writes: the flags it was marshalled with
// and the interface pointer itself.
struct MarshalData {
  DWORD flags;
  DWORD reserved;
  UINT64 pointer;
};
// The pointer is stored as 64 bits whatever the build's pointer size, so the record is always 16
// bytes.
static_assert(sizeof(MarshalData) == 16);

// A raw pointer means something only in its own address space, so other contexts are refused.
bool in_process(DWORD context) { return context == MSHCTX_INPROC || context == MSHCTX_CROSSCTX; }

HRESULT read_exactly(IStream* stream, void* to, ULONG bytes) {
  ULONG got = 0;
  HRESULT h = stream->Read(to, bytes, &got);
  if (FAILED(h)) return h;
  // A short read comes back as S_FALSE, which FAILED lets through, so the count has to be compared
  // too.
  return got == bytes ? S_OK : STG_E_READFAULT;
}

HRESULT write_exactly(IStream* stream, const void* from, ULONG bytes) {
  ULONG put = 0;
  HRESULT h = stream->Write(from, bytes, &put);
  if (FAILED(h)) return h;
  return put == bytes ? S_OK : STG_E_MEDIUMFULL;
}

class FreeThreadedMarshaler final : public IMarshal {
 public:
  // With no outer object, `inner_` plays that part and both interfaces share one count. The outer
  // pointer is held without a reference: the outer object owns the marshaler, and a reference back
  // would form a cycle.
  explicit FreeThreadedMarshaler(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) {}
  IUnknown* inner() { return &inner_; }

  // IMarshal's IUnknown is the outer object's.
  HRESULT QueryInterface(REFIID riid, void** out) override { return outer_->QueryInterface(riid, out); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }

  HRESULT GetUnmarshalClass(REFIID, void*, DWORD context, void*, DWORD, CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    if (!in_process(context)) return CO_E_NOT_SUPPORTED;
    *clsid = CLSID_InProcFreeMarshaler;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD context, void*, DWORD, DWORD* size) override {
    if (!size) return E_POINTER;
    if (!in_process(context)) return CO_E_NOT_SUPPORTED;
    *size = sizeof(MarshalData);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stream, REFIID riid, void* object, DWORD context, void*, DWORD flags) override {
    if (!stream || !object) return E_POINTER;
    if (!in_process(context)) return CO_E_NOT_SUPPORTED;
    void* itf = nullptr;
    // The reference gained here is not released on success for normal and strong table data. It
    // belongs to the stream, and keeps the object alive until someone reads the data.
    if (HRESULT h = static_cast<IUnknown*>(object)->QueryInterface(riid, &itf); FAILED(h)) return h;
    auto* counted = static_cast<IUnknown*>(itf);
    // Weak table data holds no reference: it is good only while others hold
    // the object.
    if (flags == MSHLFLAGS_TABLEWEAK) counted->Release();
    const MarshalData data{flags, 0, reinterpret_cast<UINT64>(itf)};
    // If the record did not reach the stream, nobody could ever give the reference back, so it is
    // dropped here. Weak data has already dropped its own.
    if (HRESULT h = write_exactly(stream, &data, sizeof data); FAILED(h)) {
      if (flags != MSHLFLAGS_TABLEWEAK) counted->Release();
      return h;
    }
    return S_OK;
  }
  HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** out) override {
    if (!stream || !out) return E_POINTER;
    *out = nullptr;
    MarshalData data{};
    if (HRESULT h = read_exactly(stream, &data, sizeof data); FAILED(h)) return h;
    auto* object = reinterpret_cast<IUnknown*>(data.pointer);
    if (!object) return STG_E_READFAULT;
    // The new reference is taken before the stream's is released. In the other order the object
    // could be destroyed in between, if the stream held the last one.
    HRESULT h = object->QueryInterface(riid, out);
    // Normal data is used up by its one unmarshalling; table data lasts
    // until ReleaseMarshalData.
    if (data.flags == MSHLFLAGS_NORMAL) object->Release();
    return h;
  }
  HRESULT ReleaseMarshalData(IStream* stream) override {
    if (!stream) return E_POINTER;
    MarshalData data{};
    if (HRESULT h = read_exactly(stream, &data, sizeof data); FAILED(h)) return h;
    auto* object = reinterpret_cast<IUnknown*>(data.pointer);
    // Meant for table data, or for normal data that was never unmarshalled. Unmarshalling normal
    // data already spends its reference, and a second release would take away someone else's.
    if (object && data.flags != MSHLFLAGS_TABLEWEAK) object->Release();
    return S_OK;
  }
  // Nothing to disconnect: the receivers hold the object itself.
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  ~FreeThreadedMarshaler() = default;

  // The marshaler's own identity and lifetime, kept apart from the outer object's. An outer object
  // holds this pointer and forwards requests for IID_IMarshal to it.
  struct Inner final : IUnknown {
    explicit Inner(FreeThreadedMarshaler* m) : self(m) {}
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (!out) return E_POINTER;
      if (riid == IID_IUnknown) {
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
      }
      if (riid == IID_IMarshal) {
        // Counts on the outer object, because the IMarshal pointer given out sends its Release
        // there too.
        self->AddRef();
        *out = static_cast<IMarshal*>(self);
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override {
      // The count is kept in a local since deleting `self` destroys this object along with it.
      const long left = --refs;
      if (left == 0) delete self;
      return static_cast<ULONG>(left);
    }
    FreeThreadedMarshaler* self;
    // Starts at one for the pointer that CoCreateFreeThreadedMarshaler hands out.
    std::atomic<long> refs{1};
  };

  Inner inner_;
  IUnknown* outer_;
};

// The unmarshal class from the stream, and a marshaler of that class.
HRESULT unmarshaler_for(IStream* stream, ComPtr<IMarshal>& out) {
  if (!stream) return E_POINTER;
  CLSID clsid{};
  if (HRESULT h = read_exactly(stream, &clsid, sizeof clsid); FAILED(h)) return h;
  // Only the class written by the marshaler above can be read back. The check comes before the
  // rest of the stream is taken as a MarshalData.
  if (clsid != CLSID_InProcFreeMarshaler) return REGDB_E_CLASSNOTREG;
  ComPtr<IUnknown> ftm;
  // Made without an outer object, so it lives on its own count. The reference in `out` keeps it
  // alive after `ftm` goes, and the stream now stands at the marshal data.
  if (HRESULT h = CoCreateFreeThreadedMarshaler(nullptr, ftm.put()); FAILED(h)) return h;
  return query(ftm.get(), IID_IMarshal, out);
}

}  // namespace

HRESULT create_memory_stream(IStream** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) MemoryStream;
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** out) {
  if (!out) return E_INVALIDARG;
  auto* m = new (std::nothrow) FreeThreadedMarshaler(outer);
  *out = m ? m->inner() : nullptr;
  return m ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* object, DWORD context, void* context_data,
                           DWORD flags) {
  if (!stream || !object) return E_INVALIDARG;
  // An object without a marshaler of its own would need the standard one.
  ComPtr<IMarshal> marshal;
  // An object that does not offer IMarshal fails here, before anything is written to the stream.
  if (HRESULT h = query(object, IID_IMarshal, marshal); FAILED(h)) return h;
  CLSID clsid{};
  if (HRESULT h = marshal->GetUnmarshalClass(riid, object, context, context_data, flags, &clsid); FAILED(h)) return h;
  // The id goes first because the reader needs it to pick the marshaler. With the free-threaded
  // one, a complete packet is 16 bytes of id and 16 of data.
  if (HRESULT h = write_exactly(stream, &clsid, sizeof clsid); FAILED(h)) return h;
  return marshal->MarshalInterface(stream, riid, object, context, context_data, flags);
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  ComPtr<IMarshal> marshal;
  if (HRESULT h = unmarshaler_for(stream, marshal); FAILED(h)) return h;
  return marshal->UnmarshalInterface(stream, riid, out);
}

HRESULT CoReleaseMarshalData(IStream* stream) {
  ComPtr<IMarshal> marshal;
  if (HRESULT h = unmarshaler_for(stream, marshal); FAILED(h)) return h;
  return marshal->ReleaseMarshalData(stream);
}

}  // namespace vantora::com
