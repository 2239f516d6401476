#include "camera/ds/base/filter.h"

#include <algorithm>
#include <cstring>

#include "camera/ds/base/enums.h"
#include "camera/ds/base/pin.h"

namespace vantora::ds {

namespace {

void copy_name(const std::u16string& name, WCHAR (&dst)[128]) {
  const size_t n = std::min<size_t>(name.size(), 127);
  std::memcpy(dst, name.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

}  // namespace

BaseFilter::BaseFilter(IUnknown* owner, StateLock* lock, const CLSID& clsid)
    : UnknownBase(owner), lock_(lock), clsid_(clsid) {}

BaseFilter::~BaseFilter() {
  if (clock_) clock_->Release();
}

HRESULT BaseFilter::NonDelegatingQueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    return get_interface(static_cast<IBaseFilter*>(this), out);
  if (riid == IID_IAMovieSetup) return get_interface(static_cast<IAMovieSetup*>(this), out);
  return UnknownBase::NonDelegatingQueryInterface(riid, out);
}

HRESULT BaseFilter::StreamTime(REFERENCE_TIME& t) {
  Guard g(*lock_);
  if (!clock_) return hr(0x80040249);  // VFW_E_NO_CLOCK
  if (HRESULT h = clock_->GetTime(&t); FAILED(h)) return h;
  t -= start_;
  return S_OK;
}

HRESULT BaseFilter::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = clsid_;
  return S_OK;
}

HRESULT BaseFilter::Stop() {
  Guard g(*lock_);
  HRESULT result = S_OK;
  if (state_ != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      BasePin* pin = GetPin(i);
      if (pin && pin->is_connected()) {
        HRESULT h = pin->Inactive();
        if (FAILED(h) && SUCCEEDED(result)) result = h;
      }
    }
  }
  state_ = State_Stopped;
  return result;
}

HRESULT BaseFilter::Pause() {
  Guard g(*lock_);
  if (state_ == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      BasePin* pin = GetPin(i);
      if (pin && pin->is_connected()) {
        if (HRESULT h = pin->Active(); FAILED(h)) return h;
      }
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT BaseFilter::Run(REFERENCE_TIME start) {
  Guard g(*lock_);
  if (state_ == State_Stopped) {
    if (HRESULT h = Pause(); FAILED(h)) return h;
  }
  start_ = start;
  if (state_ != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      BasePin* pin = GetPin(i);
      if (pin && pin->is_connected()) {
        if (HRESULT h = pin->Run(start); FAILED(h)) return h;
      }
    }
  }
  state_ = State_Running;
  return S_OK;
}

HRESULT BaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock* clock) {
  Guard g(*lock_);
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  Guard g(*lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

HRESULT BaseFilter::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = create_pin_enumerator(this);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT BaseFilter::FindPin(const WCHAR* id, IPin** out) {
  if (!id || !out) return E_POINTER;
  Guard g(*lock_);
  for (int i = 0; i < GetPinCount(); ++i) {
    BasePin* pin = GetPin(i);
    if (pin && pin->name() == std::u16string(id)) {
      *out = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  *out = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  copy_name(name_, info->achName);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) {
  Guard g(*lock_);
  graph_ = graph;
  sink_ = nullptr;
  if (graph) {
    // Not kept counted: the graph holds the filter, a counted sink would
    // hold the graph in a cycle.
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
      sink_ = sink;
      sink->Release();
    }
  }
  name_ = name ? std::u16string(name) : std::u16string();
  return S_OK;
}

HRESULT BaseFilter::QueryVendorInfo(WCHAR**) { return E_NOTIMPL; }

HRESULT BaseFilter::Register() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }
HRESULT BaseFilter::Unregister() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

HRESULT BaseFilter::NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
  IMediaEventSink* sink = sink_;
  return sink ? sink->Notify(code, p1, p2) : E_NOTIMPL;
}

SourceFilter::~SourceFilter() {
  // Each pin takes itself off the list as it goes.
  while (!pins_.empty()) delete pins_.back();
}

int SourceFilter::GetPinCount() {
  Guard g(state_lock_);
  return static_cast<int>(pins_.size());
}

BasePin* SourceFilter::GetPin(int n) {
  Guard g(state_lock_);
  return n >= 0 && n < static_cast<int>(pins_.size()) ? pins_[static_cast<size_t>(n)] : nullptr;
}

HRESULT SourceFilter::AddPin(SourceStream* pin) {
  Guard g(state_lock_);
  try {
    pins_.push_back(pin);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  bump_pin_version();
  return S_OK;
}

HRESULT SourceFilter::RemovePin(SourceStream* pin) {
  Guard g(state_lock_);
  auto it = std::find(pins_.begin(), pins_.end(), pin);
  if (it == pins_.end()) return S_FALSE;
  pins_.erase(it);
  bump_pin_version();
  return S_OK;
}

}  // namespace vantora::ds
