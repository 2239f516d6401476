#pragma once
// The test host's side of a DirectShow graph: a graph that joins filters,
// connects and reconnects pins and takes their events, and a downstream pin
// with its own allocator that records every sample it is given.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "camera/com/dshow.h"
#include "camera/com/object.h"

namespace vantora::camera_host {

using namespace vantora::com;

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
};

class FakeGraph final : public Object<IFilterGraph, IMediaEventSink> {
 public:
  static ComPtr<FakeGraph> create() { return ComPtr<FakeGraph>::adopt(new FakeGraph()); }
  HRESULT QueryInterface(REFIID riid, void** out) override;

  HRESULT AddFilter(IBaseFilter* filter, const WCHAR* name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(const WCHAR*, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin* out_pin, IPin* in_pin, const AM_MEDIA_TYPE* mt) override;
  // Breaks the pin's connection and makes it again with the pin's first type.
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override { return pin ? pin->Disconnect() : E_POINTER; }
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  std::vector<GraphEvent> events();
  int reconnects() const { return reconnects_.load(); }

 private:
  FakeGraph() = default;
  ~FakeGraph() override;
  std::mutex mutex_;
  std::vector<GraphEvent> events_;
  std::vector<IBaseFilter*> filters_;  // counted
  std::atomic<int> reconnects_{0};
};

struct ReceivedSample {
  REFERENCE_TIME start = 0, end = 0;
  bool has_time = false;
  bool sync_point = false;
  bool discontinuity = false;
  LONG length = 0;
  std::vector<uint8_t> data;  // when the pin keeps data
};

class HostAllocator;

// A downstream video pin: accepts RGB24 video of any size, hands its own
// allocator up, records samples. After `limit` samples it answers S_FALSE,
// so the streaming thread stops delivering until the next state change.
class RecordingPin final : public Object<IPin, IMemInputPin> {
 public:
  struct Options {
    int limit = 1 << 30;
    bool keep_data = false;
    LONG buffer_short_by = 0;  // buffers this much below what the allocator agreed to
    // Called on the streaming thread for each sample, before it counts.
    std::function<void(const ReceivedSample&, int index)> on_sample = nullptr;
  };
  static ComPtr<RecordingPin> create(Options options);

  HRESULT QueryInterface(REFIID riid, void** out) override;

  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** out) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(WCHAR**) override { return E_NOTIMPL; }
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  HRESULT GetAllocator(IMemAllocator** out) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  // Waits (real time, at most `timeout_ms`) until `count` samples came or
  // the stream ended; true when they came.
  bool wait_for_samples(size_t count, int timeout_ms = 60'000);
  bool wait_for_end_of_stream(int timeout_ms = 60'000);
  std::vector<ReceivedSample> samples();
  int end_of_streams() const { return end_of_streams_.load(); }
  // Takes no sample after the one being received (callable from on_sample);
  // waiting for samples ends.
  void finish();
  // Whether the downstream filter would take `mt` (QueryAccept's answer).
  void set_accepts(bool yes) { accepts_ = yes; }
  MediaType connection_type();

 private:
  explicit RecordingPin(Options options);
  ~RecordingPin() override;
  Options options_;
  std::mutex mutex_;
  std::condition_variable cv_;
  IPin* connected_ = nullptr;  // counted
  MediaType mt_;
  HostAllocator* allocator_ = nullptr;  // counted
  std::vector<ReceivedSample> samples_;
  std::atomic<int> end_of_streams_{0};
  std::atomic<bool> accepts_{true};
  bool finished_ = false;
};

}  // namespace vantora::camera_host
