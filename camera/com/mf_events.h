#pragma once
// Media Foundation events: the event object, the asynchronous callback and
// result, the event generator and the event queue a source and its stream
// queue their events on. A blocking GetEvent waits on the queue's own lock
// only (callers must not hold theirs), and Shutdown wakes every waiter.
#include "camera/com/mf_attributes.h"

namespace vantora::com {

inline constexpr IID IID_IMFMediaEvent = make_guid(0xDF598932, 0xF10C, 0x4E39, 0xBB, 0xA2, 0xC3, 0x08, 0xF1, 0x01, 0xDA, 0xA3);
inline constexpr IID IID_IMFMediaEventGenerator = make_guid(0x2CD0BD52, 0xBCD5, 0x4B89, 0xB6, 0x2C, 0xEA, 0xDC, 0x0C, 0x03, 0x1E, 0x7D);
inline constexpr IID IID_IMFMediaEventQueue = make_guid(0x36F846FC, 0x2256, 0x48B6, 0xB5, 0x8E, 0xE2, 0xB6, 0x38, 0x31, 0x65, 0x81);
inline constexpr IID IID_IMFAsyncCallback = make_guid(0xA27003CF, 0x2354, 0x4F2A, 0x8D, 0x6A, 0xAB, 0x7C, 0xFF, 0x15, 0x43, 0x7E);
inline constexpr IID IID_IMFAsyncResult = make_guid(0xAC6B7889, 0x0740, 0x4D51, 0x86, 0x19, 0x90, 0x59, 0x94, 0xA5, 0x5C, 0xC6);

inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = hr(0xC00D3E80);
inline constexpr HRESULT MF_E_MULTIPLE_SUBSCRIBERS = hr(0xC00D36DA);
inline constexpr HRESULT MF_E_SHUTDOWN = hr(0xC00D3E85);
inline constexpr HRESULT MF_E_MULTIPLE_BEGIN = hr(0xC00D36D9);
inline constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 1;

using MediaEventType = DWORD;

struct IMFMediaEvent : IMFAttributes {
  virtual HRESULT GetType(MediaEventType* type) = 0;
  virtual HRESULT GetExtendedType(GUID* type) = 0;
  virtual HRESULT GetStatus(HRESULT* status) = 0;
  virtual HRESULT GetValue(PROPVARIANT* value) = 0;

 protected:
  ~IMFMediaEvent() = default;
};

struct IMFAsyncResult : IUnknown {
  virtual HRESULT GetState(IUnknown** state) = 0;
  virtual HRESULT GetStatus() = 0;
  virtual HRESULT SetStatus(HRESULT status) = 0;
  virtual HRESULT GetObject(IUnknown** object) = 0;
  virtual IUnknown* GetStateNoAddRef() = 0;

 protected:
  ~IMFAsyncResult() = default;
};

struct IMFAsyncCallback : IUnknown {
  virtual HRESULT GetParameters(DWORD* flags, DWORD* queue) = 0;
  virtual HRESULT Invoke(IMFAsyncResult* result) = 0;

 protected:
  ~IMFAsyncCallback() = default;
};

struct IMFMediaEventGenerator : IUnknown {
  virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) = 0;

 protected:
  ~IMFMediaEventGenerator() = default;
};

struct IMFMediaEventQueue : IUnknown {
  virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT QueueEvent(IMFMediaEvent* event) = 0;
  virtual HRESULT QueueEventParamVar(MediaEventType type, REFGUID extended, HRESULT status,
                                     const PROPVARIANT* value) = 0;
  virtual HRESULT QueueEventParamUnk(MediaEventType type, REFGUID extended, HRESULT status, IUnknown* value) = 0;
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IMFMediaEventQueue() = default;
};

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** out);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** out);

}  // namespace vantora::com
