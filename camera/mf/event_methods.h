#pragma once
// The event methods the source and the stream share, on the queue the
// object hands out under its lock (null once it is shut down): a blocking
// wait happens on the queue's own lock, never the object's; no queue is
// MF_E_SHUTDOWN; every failure is reported before it is answered.
#include "camera/com/mf_events.h"

namespace vantora::mf {

using namespace vantora::com;

HRESULT get_event(const ComPtr<IMFMediaEventQueue>& queue, DWORD flags, IMFMediaEvent** event);
HRESULT begin_get_event(const ComPtr<IMFMediaEventQueue>& queue, IMFAsyncCallback* callback, IUnknown* state);
HRESULT end_get_event(const ComPtr<IMFMediaEventQueue>& queue, IMFAsyncResult* result, IMFMediaEvent** event);
HRESULT queue_event(const ComPtr<IMFMediaEventQueue>& queue, MediaEventType type, REFGUID extended, HRESULT status,
                    const PROPVARIANT* value);

}  // namespace vantora::mf
