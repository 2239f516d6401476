#include "camera/mf/event_methods.h"

#include "camera/mf/failure_log.h"

namespace vantora::mf {

namespace {
HRESULT reported(HRESULT h) { return FAILED(h) ? VCAM_FAIL(h) : h; }
}  // namespace

HRESULT get_event(const ComPtr<IMFMediaEventQueue>& queue, DWORD flags, IMFMediaEvent** event) {
  if (!event) return VCAM_FAIL(E_POINTER);
  *event = nullptr;
  if (!queue) return VCAM_FAIL(MF_E_SHUTDOWN);
  return reported(queue->GetEvent(flags, event));
}

HRESULT begin_get_event(const ComPtr<IMFMediaEventQueue>& queue, IMFAsyncCallback* callback, IUnknown* state) {
  if (!queue) return VCAM_FAIL(MF_E_SHUTDOWN);
  return reported(queue->BeginGetEvent(callback, state));
}

HRESULT end_get_event(const ComPtr<IMFMediaEventQueue>& queue, IMFAsyncResult* result, IMFMediaEvent** event) {
  if (!event) return VCAM_FAIL(E_POINTER);
  *event = nullptr;
  if (!queue) return VCAM_FAIL(MF_E_SHUTDOWN);
  return reported(queue->EndGetEvent(result, event));
}

HRESULT queue_event(const ComPtr<IMFMediaEventQueue>& queue, MediaEventType type, REFGUID extended, HRESULT status,
                    const PROPVARIANT* value) {
  if (!queue) return VCAM_FAIL(MF_E_SHUTDOWN);
  return reported(queue->QueueEventParamVar(type, extended, status, value));
}

}  // namespace vantora::mf
