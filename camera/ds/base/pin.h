#pragma once
// The pin bases: `BasePin` (connection, media type and its enumeration,
// IQualityControl), `BaseOutputPin` (allocator negotiation and delivery to a
// memory input pin) and `SourceStream`, an output pin with a streaming
// thread that fills and delivers samples.
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "camera/com/dshow.h"
#include "camera/ds/base/filter.h"

namespace vantora::ds {

class BasePin : public UnknownBase, public IPin, public IQualityControl {
 public:
  // Pins live and die with their filter: their references are the filter's.
  BasePin(const char16_t* name, BaseFilter* filter, StateLock* lock, PIN_DIRECTION dir);
  ~BasePin() override;
  VANTORA_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;
  ULONG NonDelegatingAddRef() override { return filter_->AddRef(); }
  ULONG NonDelegatingRelease() override { return filter_->Release(); }

  // The pin's own negotiation.
  virtual HRESULT CheckMediaType(const MediaType& mt) = 0;
  // S_OK with `mt` filled, VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int position, MediaType* mt);
  virtual HRESULT SetMediaType(const MediaType& mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receive);
  // The filter's state changes.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  // IPin.
  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** out) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(WCHAR** id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  // IQualityControl.
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  HRESULT SetSink(IQualityControl* sink) override;

  const std::u16string& name() const { return name_; }
  bool is_connected() const { return connected_ != nullptr; }
  IPin* connected() const { return connected_; }
  const MediaType& connection_type() const { return mt_; }
  // Open media-type enumerators compare it to know they are out of date.
  int media_type_version() const { return type_version_.load(); }
  void IncrementTypeVersion() { ++type_version_; }

 protected:
  BaseFilter* filter_;
  StateLock* lock_;
  MediaType mt_;

 private:
  HRESULT attempt_connection(IPin* receive, const MediaType& mt);
  HRESULT try_media_types(IPin* receive, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);

  std::u16string name_;
  PIN_DIRECTION dir_;
  IPin* connected_ = nullptr;  // counted
  IQualityControl* quality_sink_ = nullptr;
  std::atomic<int> type_version_{1};
};

class BaseOutputPin : public BasePin {
 public:
  BaseOutputPin(const char16_t* name, BaseFilter* filter, StateLock* lock)
      : BasePin(name, filter, lock, PINDIR_OUTPUT) {}
  ~BaseOutputPin() override;

  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }

  HRESULT GetDeliveryBuffer(IMediaSample** out);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();

 private:
  HRESULT DecideAllocator(IMemInputPin* input);
  IMemInputPin* input_ = nullptr;      // counted
  IMemAllocator* allocator_ = nullptr; // counted
};

// An output pin with one worker thread while the filter is paused or
// running: paused, the thread waits; running, it fills and delivers samples
// until a state change.
class SourceStream : public BaseOutputPin {
 public:
  // Adds itself to `filter`'s pins; `result` receives the outcome.
  SourceStream(const char16_t* name, HRESULT* result, SourceFilter* filter);
  ~SourceStream() override;

  // The worker's work.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // Position-less media type: the pins here enumerate by position.
  virtual HRESULT GetMediaType(MediaType*) { return E_UNEXPECTED; }
  using BasePin::GetMediaType;

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME start) override;

 protected:
  // The buffer loop: until a command comes, get a buffer, fill it, deliver
  // it. A failed fill ends the stream and aborts the graph.
  HRESULT DoBufferProcessingLoop();
  // Ends the thread if it runs (a derived pin's destructor calls it before
  // its own fields go).
  void StopThread();

 private:
  enum class Command { None, Run, Stop, Exit };
  void thread_proc();
  void send(Command c);
  bool command_pending();

  std::thread thread_;
  std::mutex cmd_mutex_;
  std::condition_variable cmd_cv_;
  Command cmd_ = Command::None;
  SourceFilter* source_;
};

}  // namespace vantora::ds
