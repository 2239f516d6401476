/*
 * Runs a live camera source over an array of streams. The constructor makes the streams,
 * InitializeSource builds the presentation descriptor and event queue, and Start and Stop then
 * move the streams and announce it on the source's queue; samples travel on the streams' own
 * queues. Start and Stop need both queue_ and descriptor_, which Shutdown clears, so a null there
 * means MF_E_SHUTDOWN. lock_ guards these two pointers. The expected order is InitializeSource,
 * SetDefaultAllocator, Start, since a stream without an allocator cannot start.
 */
#include "camera/mf/media_source.h"

#include <new>
#include <string>

#include "camera/com/system.h"
#include "camera/mf/event_methods.h"

namespace vantora::mf {

namespace {
// Rates are fractions, so 30,1 means 30/1. The empty RES and SUT terms set no limit on size or
// subtype. A rate between the two, such as 50, matches neither filter.
constexpr const char16_t* kLegacyFilter = u"((RES==;FRT<=30,1;SUT==))";
constexpr const char16_t* kHighFrameRateFilter = u"((RES==;FRT>=60,1;SUT==))";

// Widens char by char, which is right for ASCII only; here it gets the digits from std::to_string.
std::u16string text(const std::string& s) { return std::u16string(s.begin(), s.end()); }
}  // namespace

MediaSource::MediaSource() {
  set_diagnostic_name(u"MediaSourceAtts");
  ++live_objects();
  streams_ = static_cast<MediaStream**>(CoTaskMemAlloc(sizeof(MediaStream*) * stream_count_));
  // The destructor does not run when a constructor throws, so the count raised above has to be
  // taken back by hand.
  if (!streams_) {
    --live_objects();
    throw std::bad_alloc();
  }
  // Set only once the array exists, because the destructor walks this many entries.
  stream_entries_ = static_cast<uint32_t>(stream_count_);
  for (int32_t i = 0; i < stream_count_; ++i) {
    streams_[i] = new MediaStream;
    streams_[i]->SetOwner(this);
    // Its result is not looked at: a stream left without a descriptor makes
    // InitializeSource fail.
    streams_[i]->InitializeStream(static_cast<IMFMediaSourceEx*>(this), static_cast<DWORD>(i));
  }
}

// Runs from Release when the last reference goes, whether or not Shutdown was called before.
MediaSource::~MediaSource() {
  descriptor_.reset();
  queue_.reset();
  for (uint32_t i = 0; i < stream_entries_; ++i) {
    if (!streams_[i]) continue;
    // A client may still hold the stream, which then outlives the source. Its link back is cut
    // first so that it cannot reach a destroyed object; GetMediaSource on it then answers
    // MF_E_SHUTDOWN.
    streams_[i]->ForgetSource();
    streams_[i]->Shutdown();
    streams_[i]->Release();
  }
  // Pairs with CoTaskMemAlloc in the constructor; delete[] would be wrong here.
  CoTaskMemFree(streams_);
  --live_objects();
}

// Each base interface sits at its own address inside the object, so the casts matter: storing
// plain this would hand out the wrong function table. IUnknown always goes through
// IMFMediaSourceEx, because COM compares that pointer to tell objects apart.
HRESULT MediaSource::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaSourceEx || riid == IID_IMFMediaSource ||
      riid == IID_IMFMediaEventGenerator) {
    *out = static_cast<IMFMediaSourceEx*>(this);
  } else if (riid == IID_IMFAttributes) {
    *out = static_cast<IMFAttributes*>(this);
  } else if (riid == IID_IMFGetService) {
    *out = static_cast<IMFGetService*>(this);
  } else if (riid == IID_IKsControl) {
    *out = static_cast<IKsControl*>(this);
  } else if (riid == IID_IMFSampleAllocatorControl) {
    *out = static_cast<IMFSampleAllocatorControl*>(this);
  } else {
    return query_common(riid, out, static_cast<IMFMediaSourceEx*>(this));
  }
  AddRef();
  return S_OK;
}
ULONG MediaSource::AddRef() { return add_ref(); }
ULONG MediaSource::Release() {
  // The count is kept in a local because no member may be touched after delete.
  const ULONG left = release_ref();
  if (left == 0) delete this;
  return left;
}

// Must succeed before Start or Stop can work. The activator's attributes are copied before the
// profile collection is set, so they cannot replace the collection.
HRESULT MediaSource::InitializeSource(IMFAttributes* activator_attributes) {
  if (activator_attributes) {
    if (HRESULT h = activator_attributes->CopyAllItems(static_cast<IMFAttributes*>(this)); FAILED(h))
      return VCAM_FAIL(h);
  }
  ComPtr<IMFSensorProfileCollection> profiles;
  if (HRESULT h = MFCreateSensorProfileCollection(profiles.put()); FAILED(h)) return VCAM_FAIL(h);
  for (const auto& [type, filter] : {std::pair{KSCAMERAPROFILE_Legacy, kLegacyFilter},
                                     std::pair{KSCAMERAPROFILE_HighFrameRate, kHighFrameRateFilter}}) {
    ComPtr<IMFSensorProfile> p;
    if (HRESULT h = MFCreateSensorProfile(type, 0, nullptr, p.put()); FAILED(h)) return VCAM_FAIL(h);
    if (HRESULT h = p->AddProfileFilter(0, filter); FAILED(h)) return VCAM_FAIL(h);
    if (HRESULT h = profiles->AddProfile(p.get()); FAILED(h)) return VCAM_FAIL(h);
  }
  if (HRESULT h = SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profiles.get()); FAILED(h)) return VCAM_FAIL(h);
  // Step 6 (the hosting application's package family name) asks the Windows
  // Runtime; there is none here, so no application information comes back
  // and the attribute is not set.
  std::lock_guard lock(lock_);
  // held owns the references while raw passes the same pointers as the plain array that the call
  // below takes; held has to live until that call returns.
  std::vector<ComPtr<IMFStreamDescriptor>> held(static_cast<size_t>(stream_count_));
  std::vector<IMFStreamDescriptor*> raw;
  for (int32_t i = 0; i < stream_count_; ++i) {
    if (HRESULT h = streams_[i]->GetStreamDescriptor(held[i].put()); FAILED(h)) return VCAM_FAIL(h);
    raw.push_back(held[i].get());
  }
  if (HRESULT h = MFCreatePresentationDescriptor(static_cast<DWORD>(raw.size()), raw.data(), descriptor_.put());
      FAILED(h))
    return VCAM_FAIL(h);
  if (HRESULT h = MFCreateEventQueue(queue_.put()); FAILED(h)) return VCAM_FAIL(h);
  return S_OK;
}

// Copies the pointer under the lock and lets the caller use it unlocked. A GetEvent that waits
// would otherwise hold lock_ and keep Start or Stop from queueing the event it waits for. After
// Shutdown the copy is null and the event methods answer MF_E_SHUTDOWN.
ComPtr<IMFMediaEventQueue> MediaSource::queue() {
  std::lock_guard lock(lock_);
  return queue_;
}

HRESULT MediaSource::GetEvent(DWORD flags, IMFMediaEvent** event) { return get_event(queue(), flags, event); }
HRESULT MediaSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return begin_get_event(queue(), callback, state);
}
HRESULT MediaSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return end_get_event(queue(), result, event);
}
HRESULT MediaSource::QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) {
  return queue_event(queue(), type, extended, status, value);
}

// Needs no lock and no queue, so it gives the same answer after Shutdown.
HRESULT MediaSource::GetCharacteristics(DWORD* characteristics) {
  if (!characteristics) return VCAM_FAIL(E_POINTER);
  *characteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

HRESULT MediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** out) {
  if (!out) return VCAM_FAIL(E_POINTER);
  *out = nullptr;
  std::lock_guard lock(lock_);
  if (!descriptor_) return VCAM_FAIL(MF_E_SHUTDOWN);
  // The caller gets a clone, so selecting or deselecting streams on it leaves the source's own
  // selection alone until Start is called with it.
  HRESULT h = descriptor_->Clone(out);
  return FAILED(h) ? VCAM_FAIL(h) : h;
}

// Call with lock_ held. -1 means an unknown id or a stream that no longer gives out its
// descriptor, which is why the allocator methods answer E_FAIL after Shutdown.
int MediaSource::stream_index_by_id(DWORD id) {
  for (int32_t i = 0; i < stream_count_; ++i) {
    ComPtr<IMFStreamDescriptor> sd;
    DWORD sid = 0;
    if (FAILED(streams_[i]->GetStreamDescriptor(sd.put())) || FAILED(sd->GetStreamIdentifier(&sid))) return -1;
    if (sid == id) return i;
  }
  return -1;
}

// Brings each stream to the selection in pd and acts only where that differs from the stream's
// state. position must not be null, but its value is not read.
HRESULT MediaSource::Start(IMFPresentationDescriptor* pd, const GUID* time_format, const PROPVARIANT* position) {
  if (!pd || !position) return VCAM_FAIL(E_POINTER);
  if (time_format && *time_format != GUID_NULL) return VCAM_FAIL(E_INVALIDARG, u"Unsupported guid time format");
  std::lock_guard lock(lock_);
  if (!queue_ || !descriptor_) return VCAM_FAIL(MF_E_SHUTDOWN);
  DWORD count = 0;
  if (HRESULT h = pd->GetStreamDescriptorCount(&count); FAILED(h)) return VCAM_FAIL(h);
  if (count != static_cast<DWORD>(stream_count_))
    return VCAM_FAIL(E_INVALIDARG, u"Invalid number of descriptor streams");
  // Taken before any stream is touched; this is the time that MESourceStarted reports.
  const LONGLONG start_time = MFGetSystemTime();
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = 0;
    ComPtr<IMFStreamDescriptor> given;
    if (HRESULT h = pd->GetStreamDescriptorByIndex(i, &selected, given.put()); FAILED(h)) return VCAM_FAIL(h);
    DWORD id = 0;
    if (HRESULT h = given->GetStreamIdentifier(&id); FAILED(h)) return VCAM_FAIL(h);
    // Streams are matched by identifier, so the order in the caller's descriptor need not be the
    // order of streams_.
    const int index = stream_index_by_id(id);
    if (index < 0) return VCAM_FAIL(E_FAIL);
    BOOL own_selected = 0;
    ComPtr<IMFStreamDescriptor> own;
    if (HRESULT h = descriptor_->GetStreamDescriptorByIndex(static_cast<DWORD>(index), &own_selected, own.put());
        FAILED(h))
      return VCAM_FAIL(h);
    MediaStream* stream = streams_[index];
    MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
    if (HRESULT h = stream->GetStreamState(&state); FAILED(h)) return VCAM_FAIL(h);
    // Anything but stopped counts as active, a paused stream included.
    const bool active = state != MF_STREAM_STATE_STOPPED;
    // A selected stream that already runs is skipped, so a new current media type in pd takes
    // effect only after a Stop and another Start.
    if ((selected != 0) == active) continue;
    if (selected) {
      if (HRESULT h = descriptor_->SelectStream(static_cast<DWORD>(index)); FAILED(h)) return VCAM_FAIL(h);
      // Queued before the stream starts, so that the client can pick up the stream object from
      // this event.
      if (HRESULT h = queue_->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, static_cast<IMFMediaStream2*>(stream));
          FAILED(h))
        return VCAM_FAIL(h);
      ComPtr<IMFMediaTypeHandler> handler;
      ComPtr<IMFMediaType> type;
      // The type comes from the caller's descriptor, where the client made its choice, not from
      // the source's own.
      if (HRESULT h = given->GetMediaTypeHandler(handler.put()); FAILED(h)) return VCAM_FAIL(h);
      if (HRESULT h = handler->GetCurrentMediaType(type.put()); FAILED(h)) return VCAM_FAIL(h);
      if (HRESULT h = stream->Start(type.get()); FAILED(h)) return VCAM_FAIL(h);
    } else {
      if (HRESULT h = descriptor_->DeselectStream(static_cast<DWORD>(index)); FAILED(h)) return VCAM_FAIL(h);
      if (HRESULT h = stream->Stop(); FAILED(h)) return VCAM_FAIL(h);
    }
  }
  // The time travels as a signed 64-bit value; uhVal shares its eight bytes. The variant owns no
  // memory, so nothing needs clearing.
  PROPVARIANT t;
  PropVariantInit(&t);
  t.vt = VT_I8;
  t.uhVal = static_cast<UINT64>(start_time);
  // Comes after the loop, hence after any MENewStream, and is sent even if no stream changed.
  if (HRESULT h = queue_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &t); FAILED(h)) return VCAM_FAIL(h);
  return S_OK;
}

// Does not look at the streams' states, so stopping twice queues the stop events twice. If a
// stream refuses, for example for want of an allocator, the call ends there and MESourceStopped is
// not queued.
HRESULT MediaSource::Stop() {
  std::lock_guard lock(lock_);
  if (!queue_ || !descriptor_) return VCAM_FAIL(MF_E_SHUTDOWN);
  const LONGLONG now = MFGetSystemTime();
  for (int32_t i = 0; i < stream_count_; ++i) {
    if (HRESULT h = streams_[i]->Stop(); FAILED(h)) return VCAM_FAIL(h);
    if (HRESULT h = descriptor_->DeselectStream(static_cast<DWORD>(i)); FAILED(h)) return VCAM_FAIL(h);
  }
  PROPVARIANT t;
  PropVariantInit(&t);
  t.vt = VT_I8;
  t.uhVal = static_cast<UINT64>(now);
  if (HRESULT h = queue_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, &t); FAILED(h)) return VCAM_FAIL(h);
  return S_OK;
}

// Refused in every state, after Shutdown too.
HRESULT MediaSource::Pause() { return VCAM_FAIL(MF_E_INVALID_STATE_TRANSITION); }

HRESULT MediaSource::Shutdown() {
  std::lock_guard lock(lock_);
  if (!queue_) return VCAM_FAIL(MF_E_SHUTDOWN);
  // A failure here is reported but does not end the call; the streams still have to be shut down
  // and the pointers cleared.
  if (HRESULT h = queue_->Shutdown(); FAILED(h)) VCAM_FAIL(h, u"Queue shutdown failed");
  queue_.reset();
  // Runs with lock_ held, so a stream's Shutdown must not call a source method that locks. The
  // stream objects themselves stay until the destructor.
  for (int32_t i = 0; i < stream_count_; ++i) streams_[i]->Shutdown();
  descriptor_.reset();
  return S_OK;
}

// The source is its own attribute store: the caller gets this object with a new reference, not a
// copy, so what it writes changes the source.
HRESULT MediaSource::GetSourceAttributes(IMFAttributes** attributes) {
  if (!attributes) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  *attributes = static_cast<IMFAttributes*>(this);
  AddRef();
  return S_OK;
}

HRESULT MediaSource::GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) {
  if (!attributes) return VCAM_FAIL(E_POINTER);
  *attributes = nullptr;
  std::lock_guard lock(lock_);
  // The id serves directly as an index into streams_; with one stream, 0 is the only valid value.
  if (stream_id >= static_cast<DWORD>(stream_count_))
    return VCAM_FAIL(E_FAIL, u"dwStreamIdentifier " + text(std::to_string(stream_id)) + u" is invalid");
  MediaStream* s = streams_[stream_id];
  if (!s) return S_OK;
  *attributes = static_cast<IMFAttributes*>(s);
  s->AddRef();
  return S_OK;
}

// The manager is checked for null but not kept, so no reference to it is taken.
HRESULT MediaSource::SetD3DManager(IUnknown* manager) {
  if (!manager) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  return S_OK;
}

HRESULT MediaSource::GetService(REFGUID service, REFIID, void** out) {
  if (out) *out = nullptr;
  // These two ids get the same code as the others but without a failure report.
  if (service == IID_IMFDeviceController || service == IID_IMFDeviceController2) return MF_E_UNSUPPORTED_SERVICE;
  return VCAM_FAIL(MF_E_UNSUPPORTED_SERVICE);
}

// No property set is supported. bytes_returned must be given but is left unchanged, and KsMethod
// and KsEvent behave alike.
HRESULT MediaSource::KsProperty(KSPROPERTY* property, ULONG, void*, ULONG, ULONG* bytes_returned) {
  if (!property || !bytes_returned) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  return HRESULT_ERROR_SET_NOT_FOUND;
}
HRESULT MediaSource::KsMethod(KSMETHOD* method, ULONG, void*, ULONG, ULONG* bytes_returned) {
  if (!method || !bytes_returned) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  return HRESULT_ERROR_SET_NOT_FOUND;
}
HRESULT MediaSource::KsEvent(KSEVENT*, ULONG, void*, ULONG, ULONG* bytes_returned) {
  if (!bytes_returned) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  return HRESULT_ERROR_SET_NOT_FOUND;
}

// The stream is found by its identifier and decides itself whether it accepts the allocator.
HRESULT MediaSource::SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) {
  if (!allocator) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  const int index = stream_index_by_id(output_stream_id);
  if (index < 0) return VCAM_FAIL(E_FAIL);
  if (index >= stream_count_)
    return VCAM_FAIL(E_FAIL, u"dwOutputStreamID " + text(std::to_string(output_stream_id)) + u" is invalid, index:" +
                                 text(std::to_string(index)));
  return streams_[index]->SetAllocator(allocator);
}

// The input id is the output id handed back. Both results are written only on success.
HRESULT MediaSource::GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id, MFSampleAllocatorUsage* usage) {
  if (!input_stream_id || !usage) return VCAM_FAIL(E_POINTER);
  std::lock_guard lock(lock_);
  const int index = stream_index_by_id(output_stream_id);
  if (index < 0) return VCAM_FAIL(E_FAIL);
  if (index >= stream_count_)
    return VCAM_FAIL(E_FAIL, u"dwOutputStreamID " + text(std::to_string(output_stream_id)) + u" is invalid, index:" +
                                 text(std::to_string(index)));
  *input_stream_id = output_stream_id;
  *usage = MFSampleAllocatorUsage_UsesProvidedAllocator;
  return S_OK;
}

}  // namespace vantora::mf
