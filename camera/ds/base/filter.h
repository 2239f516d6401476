#pragma once
// The filter bases: `BaseFilter` (state, clock, graph, name, class; the
// IBaseFilter and IAMovieSetup interfaces) and `SourceFilter`, which owns a
// list of streaming output pins.
#include <mutex>
#include <string>
#include <vector>

#include "camera/com/dshow.h"
#include "camera/ds/base/unknown_base.h"

namespace vantora::ds {

class BasePin;
class SourceStream;

using StateLock = std::recursive_mutex;
using Guard = std::lock_guard<StateLock>;

class BaseFilter : public UnknownBase, public IBaseFilter, public IAMovieSetup {
 public:
  BaseFilter(IUnknown* owner, StateLock* lock, const CLSID& clsid);
  ~BaseFilter() override;
  VANTORA_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;

  // Reference-clock time since Run, or VFW_E_NO_CLOCK.
  virtual HRESULT StreamTime(REFERENCE_TIME& t);
  // Raised when the pin list changes, so open enumerators go out of date.
  virtual int GetPinVersion() { return pin_version_; }
  // The pins, by index.
  virtual int GetPinCount() = 0;
  virtual BasePin* GetPin(int n) = 0;
  // Registration data for IAMovieSetup; none here.
  virtual const void* GetSetupData() { return nullptr; }

  // IPersist / IMediaFilter / IBaseFilter.
  HRESULT GetClassID(CLSID* out) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** out) override;
  HRESULT FindPin(const WCHAR* id, IPin** out) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) override;
  HRESULT QueryVendorInfo(WCHAR** out) override;
  // IAMovieSetup: nothing to register without setup data.
  HRESULT Register() override;
  HRESULT Unregister() override;

  // Tells the graph (its IMediaEventSink) of an event.
  HRESULT NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
  StateLock* state_lock() const { return lock_; }
  FILTER_STATE state() const { return state_; }
  IFilterGraph* graph() const { return graph_; }
  bool is_stopped() const { return state_ == State_Stopped; }

 protected:
  void bump_pin_version() { ++pin_version_; }

 private:
  StateLock* lock_;
  CLSID clsid_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;  // counted
  IFilterGraph* graph_ = nullptr;     // not counted: the graph holds us
  IMediaEventSink* sink_ = nullptr;   // not counted, as the graph
  std::u16string name_;
  REFERENCE_TIME start_ = 0;
  int pin_version_ = 1;
};

// A source filter: its pins are streaming output pins it owns; a pin adds
// itself when it is made, and the filter's destructor deletes them all.
class SourceFilter : public BaseFilter {
 public:
  SourceFilter(IUnknown* owner, const CLSID& clsid) : BaseFilter(owner, &state_lock_, clsid) {}
  ~SourceFilter() override;

  int GetPinCount() override;
  BasePin* GetPin(int n) override;
  HRESULT AddPin(SourceStream* pin);
  HRESULT RemovePin(SourceStream* pin);

 protected:
  StateLock state_lock_;

 private:
  std::vector<SourceStream*> pins_;
};

}  // namespace vantora::ds
