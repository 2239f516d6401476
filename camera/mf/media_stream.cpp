#include "camera/mf/media_stream.h"

#include "camera/com/object.h"
#include "camera/com/system.h"
#include "camera/mf/event_methods.h"
#include "camera/mf/fill_sample.h"
#include "camera/mf/media_source.h"
#include "camera/mf/media_types.h"

namespace vantora::mf {

MediaStream::MediaStream() {
  set_diagnostic_name(u"MediaStreamAtts");
  ++live_objects();
}

MediaStream::~MediaStream() {
  allocator_.reset();
  source_ = nullptr;
  queue_.reset();
  descriptor_.reset();
  generator_.ReleaseRenderer();
  --live_objects();
}

HRESULT MediaStream::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  IUnknown* self = static_cast<IMFMediaStream2*>(this);
  if (riid == IID_IUnknown || riid == IID_IMFMediaStream2 || riid == IID_IMFMediaStream ||
      riid == IID_IMFMediaEventGenerator) {
    *out = self;
  } else if (riid == IID_IMFAttributes) {
    *out = static_cast<IMFAttributes*>(this);
  } else if (riid == IID_IKsControl) {
    *out = static_cast<IKsControl*>(this);
  } else {
    return query_common(riid, out, self);
  }
  AddRef();
  return S_OK;
}
ULONG MediaStream::AddRef() { return add_ref(); }
ULONG MediaStream::Release() {
  const ULONG left = release_ref();
  if (left == 0) delete this;
  return left;
}

HRESULT MediaStream::InitializeStream(IMFMediaSourceEx* source, DWORD stream_id) {
  if (!source) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  source_ = source;  // weak (a mend: see the README)
  stream_id_ = stream_id;
  HRESULT h = SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
  if (SUCCEEDED(h)) h = SetUINT32(MF_DEVICESTREAM_STREAM_ID, stream_id);
  if (SUCCEEDED(h)) h = SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
  if (SUCCEEDED(h)) h = SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 1);  // MFFrameSourceTypes_Color
  if (FAILED(h)) return VCAM_FAIL(h);
  if (h = MFCreateEventQueue(queue_.put()); FAILED(h)) return VCAM_FAIL(h);
  IMFMediaType** types = nullptr;
  if (h = make_stream_types(&types); FAILED(h)) return VCAM_FAIL(h);
  h = MFCreateStreamDescriptor(stream_id, 4, types, descriptor_.put());
  if (FAILED(h)) {
    VCAM_FAIL(h, u"MFCreateStreamDescriptor failed");
  } else {
    ComPtr<IMFMediaTypeHandler> handler;
    h = descriptor_->GetMediaTypeHandler(handler.put());
    if (SUCCEEDED(h)) h = handler->SetCurrentMediaType(types[0]);
    if (FAILED(h)) VCAM_FAIL(h);
  }
  for (int i = 0; i < 4; ++i) types[i]->Release();
  CoTaskMemFree(types);
  return h;
}

HRESULT MediaStream::Start(IMFMediaType* type) {
  std::lock_guard lock(lock_);
  return start_locked(type);
}

HRESULT MediaStream::start_locked(IMFMediaType* type) {
  if (!queue_ || !allocator_) return VCAM_FAIL(MF_E_SHUTDOWN);
  ComPtr<IMFMediaType> current(type);
  if (!current) {
    ComPtr<IMFMediaTypeHandler> handler;
    if (!descriptor_ || FAILED(descriptor_->GetMediaTypeHandler(handler.put())) ||
        FAILED(handler->GetCurrentMediaType(current.put())) || !current)
      return VCAM_FAIL(E_UNEXPECTED);
  }
  GUID subtype = GUID_NULL;
  if (HRESULT h = current->GetGUID(MF_MT_SUBTYPE, &subtype); FAILED(h)) return VCAM_FAIL(h);
  UINT64 size = 0;
  if (HRESULT h = current->GetUINT64(MF_MT_FRAME_SIZE, &size); FAILED(h)) return VCAM_FAIL(h);
  const auto width = static_cast<uint32_t>(size >> 32), height = static_cast<uint32_t>(size);
  if (width == 0 || height == 0) return VCAM_FAIL(E_INVALIDARG);
  if (!generator_.has_render_target() || generator_.width != width || generator_.height != height) {
    generator_.width = width;
    generator_.height = height;
    generator_.ReleaseTarget();
    if (HRESULT h = generator_.InitRenderer(); FAILED(h)) return VCAM_FAIL(h);
  }
  if (HRESULT h = allocator_->InitializeSampleAllocator(kAllocatorSamples, current.get()); FAILED(h))
    return VCAM_FAIL(h);
  if (HRESULT h = queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr); FAILED(h))
    return VCAM_FAIL(h);
  format_ = subtype;
  state_ = MF_STREAM_STATE_RUNNING;
  return S_OK;
}

HRESULT MediaStream::Stop() {
  std::lock_guard lock(lock_);
  return stop_locked();
}

// Without an allocator the stream was never started and cannot be stopped:
// the source's Stop then answers this and queues no MESourceStopped.
HRESULT MediaStream::stop_locked() {
  if (!queue_ || !allocator_) return VCAM_FAIL(MF_E_SHUTDOWN);
  allocator_->UninitializeSampleAllocator();
  if (HRESULT h = queue_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr); FAILED(h))
    return VCAM_FAIL(h);
  state_ = MF_STREAM_STATE_STOPPED;
  return S_OK;
}

void MediaStream::Shutdown() {
  std::lock_guard lock(lock_);
  if (queue_) {
    if (HRESULT h = queue_->Shutdown(); FAILED(h)) VCAM_FAIL(h, u"Queue shutdown failed");
    queue_.reset();
  }
  descriptor_.reset();
  source_ = nullptr;
}

void MediaStream::SetOwner(MediaSource* owner) {
  std::lock_guard lock(lock_);
  owner_ = owner;
}

void MediaStream::ForgetSource() {
  std::lock_guard lock(lock_);
  source_ = nullptr;
  owner_ = nullptr;
}

HRESULT MediaStream::SetAllocator(IUnknown* allocator) {
  std::lock_guard lock(lock_);
  allocator_.reset();
  if (!allocator) return VCAM_FAIL(E_POINTER);
  if (HRESULT h = allocator->QueryInterface(IID_IMFVideoSampleAllocatorEx, allocator_.put_void()); FAILED(h))
    return VCAM_FAIL(h);
  return S_OK;
}

ComPtr<IMFMediaEventQueue> MediaStream::queue() {
  std::lock_guard lock(lock_);
  return queue_;
}

HRESULT MediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) { return get_event(queue(), flags, event); }
HRESULT MediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return begin_get_event(queue(), callback, state);
}
HRESULT MediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return end_get_event(queue(), result, event);
}
HRESULT MediaStream::QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) {
  return queue_event(queue(), type, extended, status, value);
}

HRESULT MediaStream::GetMediaSource(IMFMediaSource** source) {
  if (!source) return VCAM_FAIL(E_POINTER);
  *source = nullptr;
  std::lock_guard lock(lock_);
  if (!source_) return VCAM_FAIL(MF_E_SHUTDOWN);
  if (owner_) {
    if (!owner_->TryAddRef()) return VCAM_FAIL(MF_E_SHUTDOWN);  // its last reference is going
  } else {
    source_->AddRef();
  }
  *source = source_;
  return S_OK;
}

HRESULT MediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (!descriptor) return VCAM_FAIL(E_POINTER);
  *descriptor = nullptr;
  std::lock_guard lock(lock_);
  if (!descriptor_) return VCAM_FAIL(MF_E_SHUTDOWN);
  *descriptor = ComPtr<IMFStreamDescriptor>(descriptor_).detach();
  return S_OK;
}

HRESULT MediaStream::RequestSample(IUnknown* token) {
  // Pacing, outside the lock.
  LONGLONG now = MFGetSystemTime();
  const LONGLONG due = next_due_.load();
  if (now < due) {
    system().sleep_ms(static_cast<uint32_t>(std::min(due - now, kFramePeriod) / 10'000));
    now = MFGetSystemTime();
  }
  const LONGLONG slot = (due != 0 && now - due < kFramePeriod) ? due : now;
  next_due_.exchange(slot + kFramePeriod);

  std::lock_guard lock(lock_);
  if (!allocator_ || !queue_) return VCAM_FAIL(MF_E_SHUTDOWN);
  ComPtr<IMFSample> sample;
  if (HRESULT h = allocator_->AllocateSample(sample.put()); FAILED(h)) return VCAM_FAIL(h);
  if (HRESULT h = sample->SetSampleTime(MFGetSystemTime()); FAILED(h)) return VCAM_FAIL(h);
  if (HRESULT h = sample->SetSampleDuration(kFramePeriod); FAILED(h)) return VCAM_FAIL(h);
  ComPtr<IMFSample> filled;
  if (HRESULT h = FillSample(generator_, sample.get(), format_, filled.put()); FAILED(h)) return h;  // reported there
  if (token) {
    if (HRESULT h = filled->SetUnknown(MFSampleExtension_Token, token); FAILED(h)) return VCAM_FAIL(h);
  }
  if (HRESULT h = queue_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, filled.get()); FAILED(h))
    return VCAM_FAIL(h);
  return S_OK;
}

HRESULT MediaStream::SetStreamState(MF_STREAM_STATE value) {
  const auto from = static_cast<MF_STREAM_STATE>(state_.load());
  if (value != MF_STREAM_STATE_STOPPED && value != MF_STREAM_STATE_PAUSED && value != MF_STREAM_STATE_RUNNING)
    return VCAM_FAIL(MF_E_INVALID_STATE_TRANSITION);
  if (value == from) return S_OK;
  switch (from) {
    case MF_STREAM_STATE_STOPPED:
      if (value == MF_STREAM_STATE_PAUSED) return VCAM_FAIL(MF_E_INVALID_STATE_TRANSITION);
      return Start(nullptr);
    case MF_STREAM_STATE_PAUSED:
    case MF_STREAM_STATE_RUNNING:
      if (value == MF_STREAM_STATE_STOPPED) return Stop();
      state_ = value;
      return S_OK;
  }
  return VCAM_FAIL(MF_E_INVALID_STATE_TRANSITION);
}

HRESULT MediaStream::GetStreamState(MF_STREAM_STATE* value) {
  if (!value) return VCAM_FAIL(E_POINTER);
  *value = static_cast<MF_STREAM_STATE>(state_.load());
  return S_OK;
}

HRESULT MediaStream::KsProperty(KSPROPERTY* property, ULONG, void*, ULONG, ULONG* bytes_returned) {
  if (!property || !bytes_returned) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  return HRESULT_ERROR_SET_NOT_FOUND;
}
HRESULT MediaStream::KsMethod(KSMETHOD* method, ULONG, void*, ULONG, ULONG* bytes_returned) {
  if (!method || !bytes_returned) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  return HRESULT_ERROR_SET_NOT_FOUND;
}
HRESULT MediaStream::KsEvent(KSEVENT*, ULONG, void*, ULONG, ULONG* bytes_returned) {
  if (!bytes_returned) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  return HRESULT_ERROR_SET_NOT_FOUND;
}

}  // namespace vantora::mf
