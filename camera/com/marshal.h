#pragma once
// Handing an interface pointer from one thread to another: the stream the
// marshal data goes into, IMarshal, and the free-threaded marshaler, which
// writes the object's own pointer (no proxy) for a receiver in this process.
// There are no other processes to reach here, so there is no standard
// marshaler: a context outside the process is refused.
#include "camera/com/unknown.h"

namespace vantora::com {

inline constexpr IID IID_ISequentialStream =
    make_guid(0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
inline constexpr IID IID_IStream = make_guid(0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0, 0, 0, 0, 0, 0x46);
inline constexpr IID IID_IMarshal = make_guid(0x00000003, 0x0000, 0x0000, 0xC0, 0x00, 0, 0, 0, 0, 0, 0x46);
// A marker interface (no methods): the object may be called from any thread.
inline constexpr IID IID_IAgileObject = make_guid(0x94EA2B94, 0xE9CC, 0x49E0, 0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90);
inline constexpr CLSID CLSID_InProcFreeMarshaler =
    make_guid(0x0000033A, 0x0000, 0x0000, 0xC0, 0x00, 0, 0, 0, 0, 0, 0x46);

inline constexpr HRESULT STG_E_READFAULT = hr(0x8003001E);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = hr(0x80030001);
inline constexpr HRESULT STG_E_MEDIUMFULL = hr(0x80030070);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hr(0x80040154);

// Destination contexts and marshal flags.
inline constexpr DWORD MSHCTX_LOCAL = 0, MSHCTX_NOSHAREDMEM = 1, MSHCTX_DIFFERENTMACHINE = 2, MSHCTX_INPROC = 3,
                       MSHCTX_CROSSCTX = 4;
inline constexpr DWORD MSHLFLAGS_NORMAL = 0, MSHLFLAGS_TABLESTRONG = 1, MSHLFLAGS_TABLEWEAK = 2;
inline constexpr DWORD STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2;
inline constexpr DWORD STGTY_STREAM = 2;

struct FILETIME {
  DWORD dwLowDateTime, dwHighDateTime;
};
struct STATSTG {
  WCHAR* pwcsName;
  DWORD type;
  UINT64 cbSize;
  FILETIME mtime, ctime, atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LONGLONG move, DWORD origin, UINT64* position) = 0;
  virtual HRESULT SetSize(UINT64 size) = 0;
  virtual HRESULT CopyTo(IStream* to, UINT64 bytes, UINT64* read, UINT64* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(UINT64 offset, UINT64 bytes, DWORD type) = 0;
  virtual HRESULT UnlockRegion(UINT64 offset, UINT64 bytes, DWORD type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** out) = 0;

 protected:
  ~IStream() = default;
};

struct IMarshal : IUnknown {
  virtual HRESULT GetUnmarshalClass(REFIID riid, void* object, DWORD context, void* context_data, DWORD flags,
                                    CLSID* clsid) = 0;
  virtual HRESULT GetMarshalSizeMax(REFIID riid, void* object, DWORD context, void* context_data, DWORD flags,
                                    DWORD* size) = 0;
  virtual HRESULT MarshalInterface(IStream* stream, REFIID riid, void* object, DWORD context, void* context_data,
                                   DWORD flags) = 0;
  virtual HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** out) = 0;
  virtual HRESULT ReleaseMarshalData(IStream* stream) = 0;
  virtual HRESULT DisconnectObject(DWORD reserved) = 0;

 protected:
  ~IMarshal() = default;
};

// A growable stream in memory, at position 0 (Read, Write, Seek, SetSize,
// Stat; the transaction and region methods are not offered).
HRESULT create_memory_stream(IStream** out);

// The free-threaded marshaler aggregated into `outer` (its IMarshal's
// IUnknown methods go to `outer`, which it does not count): `out` is its own
// IUnknown, which the outer object keeps and hands IID_IMarshal queries to.
// With no outer it stands alone, as an unmarshaler does.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** out);

// A client's three steps: the unmarshal class and the object's marshal data
// into the stream; an interface from them (the same object, for the
// free-threaded marshaler); the data's reference given up unread.
HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* object, DWORD context, void* context_data,
                           DWORD flags);
HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, void** out);
HRESULT CoReleaseMarshalData(IStream* stream);

}  // namespace vantora::com
