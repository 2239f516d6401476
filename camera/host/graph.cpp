#include "camera/host/graph.h"

#include <chrono>
#include <cstring>
#include <new>

namespace vantora::camera_host {

// ---- the samples and their allocator

class HostAllocator;

class HostSample final : public Object<IMediaSample> {
 public:
  HostSample(HostAllocator* owner, std::vector<uint8_t> buffer);
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMediaSample, static_cast<IMediaSample*>(this)}});
  }
  HRESULT GetPointer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = buffer_.data();
    return S_OK;
  }
  LONG GetSize() override { return static_cast<LONG>(buffer_.size()); }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    if (!has_time_) return hr(0x80040249);  // no time set
    if (start) *start = start_;
    if (end) *end = end_;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    has_time_ = start != nullptr;
    if (start) start_ = *start;
    if (end) end_ = *end;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL on) override {
    sync_ = on != 0;
    return S_OK;
  }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return length_; }
  HRESULT SetActualDataLength(LONG length) override {
    if (length < 0 || length > GetSize()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    return S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL on) override {
    discontinuity_ = on != 0;
    return S_OK;
  }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return hr(0x80040251); }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  const std::vector<uint8_t>& buffer() const { return buffer_; }

 private:
  ~HostSample() override;
  HostAllocator* owner_;  // counted
  std::vector<uint8_t> buffer_;
  REFERENCE_TIME start_ = 0, end_ = 0;
  bool has_time_ = false, sync_ = false, discontinuity_ = false;
  LONG length_ = 0;
};

class HostAllocator final : public Object<IMemAllocator> {
 public:
  explicit HostAllocator(LONG short_by) : short_by_(short_by) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMemAllocator, static_cast<IMemAllocator*>(this)}});
  }
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (!request || !actual) return E_POINTER;
    std::lock_guard<std::mutex> g(mutex_);
    props_ = *request;
    *actual = props_;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    std::lock_guard<std::mutex> g(mutex_);
    *props = props_;
    return S_OK;
  }
  HRESULT Commit() override {
    committed_ = true;
    return S_OK;
  }
  HRESULT Decommit() override {
    committed_ = false;
    return S_OK;
  }
  HRESULT GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!committed_) return VFW_E_NOT_COMMITTED;
    std::vector<uint8_t> buffer;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    // A short allocator promises the size asked for and hands out less.
    const LONG size = props_.cbBuffer - short_by_;
    buffer.resize(static_cast<size_t>(size < 0 ? 0 : size));
    *out = new (std::nothrow) HostSample(this, std::move(buffer));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT ReleaseBuffer(IMediaSample*) override { return S_OK; }
  void give_back(std::vector<uint8_t> buffer) {
    std::lock_guard<std::mutex> g(mutex_);
    if (free_.size() < 4) free_.push_back(std::move(buffer));
  }

 private:
  LONG short_by_;
  std::mutex mutex_;
  ALLOCATOR_PROPERTIES props_{};
  std::atomic<bool> committed_{false};
  std::vector<std::vector<uint8_t>> free_;
};

HostSample::HostSample(HostAllocator* owner, std::vector<uint8_t> buffer)
    : owner_(owner), buffer_(std::move(buffer)) {
  owner_->AddRef();
}

HostSample::~HostSample() {
  owner_->give_back(std::move(buffer_));
  owner_->Release();
}

// ---- the graph

FakeGraph::~FakeGraph() {
  for (IBaseFilter* f : filters_) {
    f->JoinFilterGraph(nullptr, nullptr);
    f->Release();
  }
}

HRESULT FakeGraph::QueryInterface(REFIID riid, void** out) {
  return answer_query(riid, out,
                      {{&IID_IFilterGraph, static_cast<IFilterGraph*>(this)},
                       {&IID_IMediaEventSink, static_cast<IMediaEventSink*>(this)}});
}

HRESULT FakeGraph::AddFilter(IBaseFilter* filter, const WCHAR* name) {
  if (!filter) return E_POINTER;
  if (HRESULT h = filter->JoinFilterGraph(this, name); FAILED(h)) return h;
  filter->AddRef();
  std::lock_guard<std::mutex> g(mutex_);
  filters_.push_back(filter);
  return S_OK;
}

HRESULT FakeGraph::RemoveFilter(IBaseFilter* filter) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (*it == filter) {
      filter->JoinFilterGraph(nullptr, nullptr);
      filter->Release();
      filters_.erase(it);
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FakeGraph::ConnectDirect(IPin* out_pin, IPin* in_pin, const AM_MEDIA_TYPE* mt) {
  if (!out_pin || !in_pin) return E_POINTER;
  return out_pin->Connect(in_pin, mt);
}

HRESULT FakeGraph::Reconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  reconnects_++;
  ComPtr<IPin> peer;
  if (HRESULT h = pin->ConnectedTo(peer.put()); FAILED(h)) return h;
  pin->Disconnect();
  peer->Disconnect();
  return pin->Connect(peer.get(), nullptr);
}

HRESULT FakeGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR) {
  std::lock_guard<std::mutex> g(mutex_);
  events_.push_back({code, param1});
  return S_OK;
}

std::vector<GraphEvent> FakeGraph::events() {
  std::lock_guard<std::mutex> g(mutex_);
  return events_;
}

// ---- the recording pin

ComPtr<RecordingPin> RecordingPin::create(Options options) {
  return ComPtr<RecordingPin>::adopt(new RecordingPin(std::move(options)));
}

RecordingPin::RecordingPin(Options options) : options_(std::move(options)) {
  allocator_ = new HostAllocator(options_.buffer_short_by);
}

RecordingPin::~RecordingPin() {
  if (connected_) connected_->Release();
  allocator_->Release();
}

HRESULT RecordingPin::QueryInterface(REFIID riid, void** out) {
  return answer_query(riid, out,
                      {{&IID_IPin, static_cast<IPin*>(this)}, {&IID_IMemInputPin, static_cast<IMemInputPin*>(this)}});
}

HRESULT RecordingPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return accepts_.load() && mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
}

HRESULT RecordingPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_RGB24) return VFW_E_TYPE_NOT_ACCEPTED;
  connected_ = connector;
  connected_->AddRef();
  copy_media_type(mt_.get(), *mt);
  return S_OK;
}

HRESULT RecordingPin::Disconnect() {
  std::lock_guard<std::mutex> g(mutex_);
  if (!connected_) return S_FALSE;
  connected_->Release();
  connected_ = nullptr;
  free_media_type(mt_.get());
  return S_OK;
}

HRESULT RecordingPin::ConnectedTo(IPin** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  *out = connected_;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT RecordingPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  *mt = AM_MEDIA_TYPE{};
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return copy_media_type(*mt, mt_.get());
}

MediaType RecordingPin::connection_type() {
  std::lock_guard<std::mutex> g(mutex_);
  return mt_;
}

HRESULT RecordingPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  *info = PIN_INFO{};
  info->dir = PINDIR_INPUT;
  std::memcpy(info->achName, u"In", 3 * sizeof(WCHAR));
  return S_OK;
}

HRESULT RecordingPin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = PINDIR_INPUT;
  return S_OK;
}

HRESULT RecordingPin::EndOfStream() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    end_of_streams_++;
  }
  cv_.notify_all();
  return S_OK;
}

HRESULT RecordingPin::GetAllocator(IMemAllocator** out) {
  if (!out) return E_POINTER;
  *out = allocator_;
  allocator_->AddRef();
  return S_OK;
}

HRESULT RecordingPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  return allocator == allocator_ ? S_OK : E_FAIL;
}

HRESULT RecordingPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  ReceivedSample r;
  r.has_time = SUCCEEDED(sample->GetTime(&r.start, &r.end));
  r.sync_point = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  r.length = sample->GetActualDataLength();
  if (options_.keep_data) {
    BYTE* p = nullptr;
    if (SUCCEEDED(sample->GetPointer(&p)) && p) r.data.assign(p, p + r.length);
  }
  int index;
  {
    std::lock_guard<std::mutex> g(mutex_);
    index = static_cast<int>(samples_.size());
    if (index >= options_.limit || finished_) return S_FALSE;
  }
  if (options_.on_sample) options_.on_sample(r, index);
  bool full;
  {
    std::lock_guard<std::mutex> g(mutex_);
    samples_.push_back(std::move(r));
    full = samples_.size() >= static_cast<size_t>(options_.limit) || finished_;
  }
  cv_.notify_all();
  return full ? S_FALSE : S_OK;
}

HRESULT RecordingPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  for (LONG i = 0; i < count; ++i) {
    HRESULT h = Receive(samples[i]);
    if (h != S_OK) return h;
    ++*processed;
  }
  return S_OK;
}

void RecordingPin::finish() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

bool RecordingPin::wait_for_samples(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lk(mutex_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                      [&] { return samples_.size() >= count || finished_ || end_of_streams_.load() > 0; }) &&
         samples_.size() >= count;
}

bool RecordingPin::wait_for_end_of_stream(int timeout_ms) {
  std::unique_lock<std::mutex> lk(mutex_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return end_of_streams_.load() > 0; });
}

std::vector<ReceivedSample> RecordingPin::samples() {
  std::lock_guard<std::mutex> g(mutex_);
  return samples_;
}

}  // namespace vantora::camera_host
