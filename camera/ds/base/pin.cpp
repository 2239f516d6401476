#include "camera/ds/base/pin.h"

#include <chrono>
#include <cstring>

#include "camera/ds/base/enums.h"

namespace vantora::ds {

namespace {

// A type with its major type, subtype and format type all given.
bool complete(const AM_MEDIA_TYPE& mt) {
  return mt.majortype != GUID_NULL && mt.subtype != GUID_NULL && mt.formattype != GUID_NULL;
}

// The given parts of `partial` agree with `mt`.
bool matches_partial(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE* partial) {
  if (!partial) return true;
  if (partial->majortype != GUID_NULL && partial->majortype != mt.majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != mt.subtype) return false;
  if (partial->formattype != GUID_NULL && partial->formattype != mt.formattype) return false;
  return true;
}

}  // namespace

BasePin::BasePin(const char16_t* name, BaseFilter* filter, StateLock* lock, PIN_DIRECTION dir)
    : UnknownBase(nullptr), filter_(filter), lock_(lock), name_(name ? name : u""), dir_(dir) {}

BasePin::~BasePin() {
  if (connected_) connected_->Release();
}

// A pin's references are its filter's: it lives as long as the filter does.
HRESULT BasePin::NonDelegatingQueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IPin) return get_interface(static_cast<IPin*>(this), out);
  if (riid == IID_IQualityControl) return get_interface(static_cast<IQualityControl*>(this), out);
  if (riid == IID_IUnknown) return get_interface(static_cast<IPin*>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT BasePin::GetMediaType(int, MediaType*) { return E_UNEXPECTED; }

HRESULT BasePin::SetMediaType(const MediaType& mt) { return copy_media_type(mt_.get(), mt.get()); }

HRESULT BasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  if (HRESULT h = pin->QueryDirection(&other); FAILED(h)) return h;
  return other == dir_ ? hr(0x80040208) /* VFW_E_INVALID_DIRECTION */ : S_OK;
}

HRESULT BasePin::BreakConnect() { return S_OK; }
HRESULT BasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT BasePin::attempt_connection(IPin* receive, const MediaType& mt) {
  if (HRESULT h = CheckMediaType(mt); h != S_OK) return FAILED(h) ? h : VFW_E_TYPE_NOT_ACCEPTED;
  connected_ = receive;
  connected_->AddRef();
  if (HRESULT h = SetMediaType(mt); FAILED(h)) {
    connected_->Release();
    connected_ = nullptr;
    return h;
  }
  HRESULT h = receive->ReceiveConnection(this, &mt.get());
  if (SUCCEEDED(h)) {
    h = CompleteConnect(receive);
    if (SUCCEEDED(h)) return S_OK;
    receive->Disconnect();
  }
  BreakConnect();
  free_media_type(mt_.get());
  connected_->Release();
  connected_ = nullptr;
  return FAILED(h) ? h : E_FAIL;
}

HRESULT BasePin::try_media_types(IPin* receive, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  types->Reset();
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (types->Next(1, &mt, &got) != S_OK || got != 1) break;
    MediaType candidate;
    copy_media_type(candidate.get(), *mt);
    delete_media_type(mt);
    if (!matches_partial(candidate.get(), partial)) continue;
    HRESULT h = attempt_connection(receive, candidate);
    if (SUCCEEDED(h)) return S_OK;
    last = h;
  }
  return last;
}

HRESULT BasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
  if (!receive) return E_POINTER;
  Guard g(*lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->is_stopped()) return VFW_E_NOT_STOPPED;
  if (HRESULT h = CheckConnect(receive); FAILED(h)) {
    BreakConnect();
    return h;
  }
  if (mt && complete(*mt)) {
    MediaType given;
    if (HRESULT h = copy_media_type(given.get(), *mt); FAILED(h)) return h;
    HRESULT h = attempt_connection(receive, given);
    if (FAILED(h)) BreakConnect();
    return h;
  }
  // Our own types first, then the other pin's.
  HRESULT h = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int side = 0; side < 2 && FAILED(h); ++side) {
    IEnumMediaTypes* types = nullptr;
    HRESULT e = side == 0 ? EnumMediaTypes(&types) : receive->EnumMediaTypes(&types);
    if (FAILED(e) || !types) continue;
    h = try_media_types(receive, mt, types);
    types->Release();
  }
  if (FAILED(h)) BreakConnect();
  return h;
}

HRESULT BasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  Guard g(*lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->is_stopped()) return VFW_E_NOT_STOPPED;
  if (HRESULT h = CheckConnect(connector); FAILED(h)) {
    BreakConnect();
    return h;
  }
  MediaType given;
  if (HRESULT h = copy_media_type(given.get(), *mt); FAILED(h)) return h;
  if (HRESULT h = CheckMediaType(given); h != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  connected_ = connector;
  connected_->AddRef();
  SetMediaType(given);
  if (HRESULT h = CompleteConnect(connector); FAILED(h)) {
    connected_->Release();
    connected_ = nullptr;
    BreakConnect();
    return h;
  }
  return S_OK;
}

HRESULT BasePin::Disconnect() {
  Guard g(*lock_);
  if (!filter_->is_stopped()) return VFW_E_NOT_STOPPED;
  if (!connected_) return S_FALSE;
  BreakConnect();
  connected_->Release();
  connected_ = nullptr;
  free_media_type(mt_.get());
  return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** out) {
  if (!out) return E_POINTER;
  Guard g(*lock_);
  *out = connected_;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  Guard g(*lock_);
  *mt = AM_MEDIA_TYPE{};
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return copy_media_type(*mt, mt_.get());
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = dir_;
  const size_t n = std::min<size_t>(name_.size(), 127);
  std::memcpy(info->achName, name_.data(), n * sizeof(WCHAR));
  info->achName[n] = 0;
  return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = dir_;
  return S_OK;
}

HRESULT BasePin::QueryId(WCHAR** id) {
  if (!id) return E_POINTER;
  const size_t bytes = (name_.size() + 1) * sizeof(WCHAR);
  *id = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, name_.c_str(), bytes);
  return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  MediaType given;
  if (HRESULT h = copy_media_type(given.get(), *mt); FAILED(h)) return h;
  return CheckMediaType(given) == S_OK ? S_OK : S_FALSE;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = create_media_type_enumerator(this);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT BasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT BasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT BasePin::SetSink(IQualityControl* sink) {
  Guard g(*lock_);
  quality_sink_ = sink;
  return S_OK;
}

// ---- output pin

BaseOutputPin::~BaseOutputPin() {
  if (allocator_) allocator_->Release();
  if (input_) input_->Release();
}

HRESULT BaseOutputPin::CheckConnect(IPin* pin) {
  if (HRESULT h = BasePin::CheckConnect(pin); FAILED(h)) return h;
  IMemInputPin* input = nullptr;
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))) || !input)
    return E_NOINTERFACE;
  if (input_) input_->Release();
  input_ = input;
  return S_OK;
}

HRESULT BaseOutputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Decommit();
    allocator_->Release();
    allocator_ = nullptr;
  }
  if (input_) {
    input_->Release();
    input_ = nullptr;
  }
  return S_OK;
}

HRESULT BaseOutputPin::CompleteConnect(IPin*) { return input_ ? DecideAllocator(input_) : E_UNEXPECTED; }

HRESULT BaseOutputPin::DecideAllocator(IMemInputPin* input) {
  ALLOCATOR_PROPERTIES props{};
  input->GetAllocatorRequirements(&props);  // a pin without requirements leaves them zero
  IMemAllocator* allocator = nullptr;
  // No allocator of our own: the downstream pin's serves.
  if (FAILED(input->GetAllocator(&allocator)) || !allocator) return VFW_E_NO_ALLOCATOR;
  HRESULT h = DecideBufferSize(allocator, &props);
  if (SUCCEEDED(h)) h = input->NotifyAllocator(allocator, 0);
  if (FAILED(h)) {
    allocator->Release();
    return h;
  }
  if (allocator_) allocator_->Release();
  allocator_ = allocator;
  return S_OK;
}

HRESULT BaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT BaseOutputPin::Inactive() { return allocator_ ? allocator_->Decommit() : VFW_E_NO_ALLOCATOR; }

HRESULT BaseOutputPin::GetDeliveryBuffer(IMediaSample** out) {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(out, nullptr, nullptr, 0);
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample) {
  if (!input_) return VFW_E_NOT_CONNECTED;
  return input_->Receive(sample);
}

HRESULT BaseOutputPin::DeliverEndOfStream() {
  IPin* to = connected();
  return to ? to->EndOfStream() : VFW_E_NOT_CONNECTED;
}

// ---- streaming pin

SourceStream::SourceStream(const char16_t* name, HRESULT* result, SourceFilter* filter)
    : BaseOutputPin(name, filter, filter->state_lock()), source_(filter) {
  HRESULT h = filter->AddPin(this);
  if (result) *result = h;
}

SourceStream::~SourceStream() {
  StopThread();
  source_->RemovePin(this);
}

void SourceStream::StopThread() {
  if (thread_.joinable()) {
    send(Command::Exit);
    thread_.join();
  }
}

void SourceStream::send(Command c) {
  {
    std::lock_guard<std::mutex> g(cmd_mutex_);
    cmd_ = c;
  }
  cmd_cv_.notify_all();
}

bool SourceStream::command_pending() {
  std::lock_guard<std::mutex> g(cmd_mutex_);
  return cmd_ != Command::None;
}

HRESULT SourceStream::Active() {
  Guard g(*lock_);
  if (thread_.joinable()) return S_OK;
  if (HRESULT h = BaseOutputPin::Active(); FAILED(h)) return h;
  {
    std::lock_guard<std::mutex> cg(cmd_mutex_);
    cmd_ = Command::None;
  }
  // The thread's set-up runs on it before the state change returns.
  std::promise<HRESULT> created;
  auto created_result = created.get_future();
  try {
    thread_ = std::thread([this, &created] {
      created.set_value(OnThreadCreate());
      thread_proc();
    });
  } catch (const std::system_error&) {
    BaseOutputPin::Inactive();
    return E_OUTOFMEMORY;
  }
  HRESULT h = created_result.get();
  if (FAILED(h)) {
    send(Command::Exit);
    thread_.join();
    BaseOutputPin::Inactive();
  }
  return h;
}

HRESULT SourceStream::Run(REFERENCE_TIME) {
  if (!thread_.joinable()) return E_UNEXPECTED;
  send(Command::Run);
  return S_OK;
}

HRESULT SourceStream::Inactive() {
  Guard g(*lock_);
  if (!thread_.joinable()) return S_OK;
  send(Command::Exit);
  // Decommitting wakes a thread waiting for a buffer.
  HRESULT h = BaseOutputPin::Inactive();
  thread_.join();
  return h;
}

void SourceStream::thread_proc() {
  for (;;) {
    Command c;
    {
      std::unique_lock<std::mutex> lk(cmd_mutex_);
      cmd_cv_.wait(lk, [this] { return cmd_ != Command::None; });
      c = cmd_;
      if (c != Command::Exit) cmd_ = Command::None;
    }
    if (c == Command::Exit) break;
    if (c == Command::Run) {
      OnThreadStartPlay();
      DoBufferProcessingLoop();
    }
  }
  OnThreadDestroy();
}

HRESULT SourceStream::DoBufferProcessingLoop() {
  while (!command_pending()) {
    IMediaSample* sample = nullptr;
    HRESULT h = GetDeliveryBuffer(&sample);
    if (FAILED(h) || !sample) {
      // Decommitted under us or no buffer yet: wait for a command a moment.
      std::unique_lock<std::mutex> lk(cmd_mutex_);
      cmd_cv_.wait_for(lk, std::chrono::milliseconds(1), [this] { return cmd_ != Command::None; });
      continue;
    }
    h = FillBuffer(sample);
    if (h == S_OK) {
      h = Deliver(sample);
      sample->Release();
      // Downstream wants no more: wait for the next command.
      if (h != S_OK) return S_OK;
    } else if (h == S_FALSE) {
      sample->Release();
      DeliverEndOfStream();
      return S_OK;
    } else {
      sample->Release();
      DeliverEndOfStream();
      source_->NotifyEvent(EC_ERRORABORT, h, 0);
      return h;
    }
  }
  return S_OK;
}

}  // namespace vantora::ds
