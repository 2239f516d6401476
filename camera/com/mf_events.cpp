#include "camera/com/mf_events.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "camera/com/object.h"

namespace vantora::com {

namespace {

class MediaEvent final : public Object<IMFMediaEvent> {
 public:
  MediaEvent(MediaEventType type, REFGUID extended, HRESULT status, IMFAttributes* store)
      : type_(type), extended_(extended), status_(status), store_(ComPtr<IMFAttributes>::adopt(store)) {
    PropVariantInit(&value_);
  }
  HRESULT set_value(const PROPVARIANT* v) { return v ? PropVariantCopy(&value_, v) : S_OK; }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out,
                        {{&IID_IMFMediaEvent, static_cast<IMFMediaEvent*>(this)},
                         {&IID_IMFAttributes, static_cast<IMFAttributes*>(this)}});
  }
  HRESULT GetType(MediaEventType* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT GetExtendedType(GUID* type) override {
    if (!type) return E_POINTER;
    *type = extended_;
    return S_OK;
  }
  HRESULT GetStatus(HRESULT* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT GetValue(PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    if (value_.vt == VT_EMPTY) {
      PropVariantInit(value);
      return S_OK;
    }
    return PropVariantCopy(value, &value_);
  }

  // The event's own attributes.
  HRESULT GetItem(REFGUID k, PROPVARIANT* v) override { return store_->GetItem(k, v); }
  HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return store_->GetItemType(k, t); }
  HRESULT CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override { return store_->CompareItem(k, v, r); }
  HRESULT Compare(IMFAttributes* o, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) override { return store_->Compare(o, m, r); }
  HRESULT GetUINT32(REFGUID k, UINT32* v) override { return store_->GetUINT32(k, v); }
  HRESULT GetUINT64(REFGUID k, UINT64* v) override { return store_->GetUINT64(k, v); }
  HRESULT GetDouble(REFGUID k, double* v) override { return store_->GetDouble(k, v); }
  HRESULT GetGUID(REFGUID k, GUID* v) override { return store_->GetGUID(k, v); }
  HRESULT GetStringLength(REFGUID k, UINT32* n) override { return store_->GetStringLength(k, n); }
  HRESULT GetString(REFGUID k, WCHAR* v, UINT32 s, UINT32* n) override { return store_->GetString(k, v, s, n); }
  HRESULT GetAllocatedString(REFGUID k, WCHAR** v, UINT32* n) override { return store_->GetAllocatedString(k, v, n); }
  HRESULT GetBlobSize(REFGUID k, UINT32* s) override { return store_->GetBlobSize(k, s); }
  HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* n) override { return store_->GetBlob(k, b, s, n); }
  HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* s) override { return store_->GetAllocatedBlob(k, b, s); }
  HRESULT GetUnknown(REFGUID k, REFIID i, void** o) override { return store_->GetUnknown(k, i, o); }
  HRESULT SetItem(REFGUID k, REFPROPVARIANT v) override { return store_->SetItem(k, v); }
  HRESULT DeleteItem(REFGUID k) override { return store_->DeleteItem(k); }
  HRESULT DeleteAllItems() override { return store_->DeleteAllItems(); }
  HRESULT SetUINT32(REFGUID k, UINT32 v) override { return store_->SetUINT32(k, v); }
  HRESULT SetUINT64(REFGUID k, UINT64 v) override { return store_->SetUINT64(k, v); }
  HRESULT SetDouble(REFGUID k, double v) override { return store_->SetDouble(k, v); }
  HRESULT SetGUID(REFGUID k, REFGUID v) override { return store_->SetGUID(k, v); }
  HRESULT SetString(REFGUID k, const WCHAR* v) override { return store_->SetString(k, v); }
  HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 s) override { return store_->SetBlob(k, b, s); }
  HRESULT SetUnknown(REFGUID k, IUnknown* v) override { return store_->SetUnknown(k, v); }
  HRESULT LockStore() override { return store_->LockStore(); }
  HRESULT UnlockStore() override { return store_->UnlockStore(); }
  HRESULT GetCount(UINT32* n) override { return store_->GetCount(n); }
  HRESULT GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override { return store_->GetItemByIndex(i, k, v); }
  HRESULT CopyAllItems(IMFAttributes* d) override { return store_->CopyAllItems(d); }

 private:
  ~MediaEvent() override { PropVariantClear(&value_); }
  MediaEventType type_;
  GUID extended_;
  HRESULT status_;
  PROPVARIANT value_;
  ComPtr<IMFAttributes> store_;
};

// The result handed to a callback: its state and the event it carries.
class AsyncResult final : public Object<IMFAsyncResult> {
 public:
  AsyncResult(IUnknown* state, IMFMediaEvent* event) : state_(state), event_(event) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFAsyncResult, static_cast<IMFAsyncResult*>(this)}});
  }
  HRESULT GetState(IUnknown** state) override {
    if (!state) return E_POINTER;
    *state = state_.get();
    if (!*state) return E_POINTER;
    (*state)->AddRef();
    return S_OK;
  }
  HRESULT GetStatus() override { return status_; }
  HRESULT SetStatus(HRESULT status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT GetObject(IUnknown** object) override {
    if (object) *object = nullptr;
    return E_POINTER;
  }
  IUnknown* GetStateNoAddRef() override { return state_.get(); }
  IMFMediaEvent* event() const { return event_.get(); }

 private:
  ComPtr<IUnknown> state_;
  ComPtr<IMFMediaEvent> event_;
  HRESULT status_ = S_OK;
};

class EventQueue final : public Object<IMFMediaEventQueue> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFMediaEventQueue, static_cast<IMFMediaEventQueue*>(this)}});
  }

  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override {
    if (!event) return E_POINTER;
    *event = nullptr;
    std::unique_lock<std::mutex> lk(mutex_);
    if (shut_) return MF_E_SHUTDOWN;
    if (callback_) return MF_E_MULTIPLE_SUBSCRIBERS;
    if (events_.empty() && (flags & MF_EVENT_FLAG_NO_WAIT)) return MF_E_NO_EVENTS_AVAILABLE;
    ++waiters_;
    cv_.wait(lk, [&] { return shut_ || !events_.empty(); });
    --waiters_;
    if (shut_) return MF_E_SHUTDOWN;
    *event = events_.front().detach();
    events_.pop_front();
    return S_OK;
  }
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    if (!callback) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(mutex_);
    if (shut_) return MF_E_SHUTDOWN;
    if (callback_) return MF_E_MULTIPLE_BEGIN;
    callback_ = ComPtr<IMFAsyncCallback>(callback);
    state_ = ComPtr<IUnknown>(state);
    dispatch_locked();
    return S_OK;
  }
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    if (!result || !event) return E_POINTER;
    *event = static_cast<AsyncResult*>(result)->event();
    if (!*event) return E_INVALIDARG;
    (*event)->AddRef();
    return S_OK;
  }
  HRESULT QueueEvent(IMFMediaEvent* event) override {
    if (!event) return E_POINTER;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (shut_) return MF_E_SHUTDOWN;
      events_.emplace_back(event);
      dispatch_locked();
    }
    cv_.notify_all();
    return S_OK;
  }
  HRESULT QueueEventParamVar(MediaEventType type, REFGUID extended, HRESULT status,
                             const PROPVARIANT* value) override {
    ComPtr<IMFMediaEvent> e;
    if (HRESULT h = MFCreateMediaEvent(type, extended, status, value, e.put()); FAILED(h)) return h;
    return QueueEvent(e.get());
  }
  HRESULT QueueEventParamUnk(MediaEventType type, REFGUID extended, HRESULT status, IUnknown* value) override {
    PROPVARIANT v{};
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return QueueEventParamVar(type, extended, status, &v);
  }
  HRESULT Shutdown() override {
    std::deque<ComPtr<IMFMediaEvent>> dropped;
    ComPtr<IMFAsyncCallback> callback;
    ComPtr<IUnknown> state;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (shut_) return S_OK;
      shut_ = true;
      dropped.swap(events_);
      callback = std::move(callback_);
      state = std::move(state_);
    }
    cv_.notify_all();
    return S_OK;
  }

 private:
  ~EventQueue() override { Shutdown(); }

  // A subscriber and an event: the callback runs on a thread of its own
  // (as on a work queue), never under this lock. The thread holds the
  // callback and the result, not the queue, so the queue may go first.
  void dispatch_locked() {
    if (!callback_ || events_.empty()) return;
    auto callback = std::move(callback_);
    auto result = ComPtr<AsyncResult>::adopt(new AsyncResult(state_.get(), events_.front().get()));
    state_.reset();
    events_.pop_front();
    std::thread([callback, result] { callback->Invoke(result.get()); }).detach();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ComPtr<IMFMediaEvent>> events_;
  ComPtr<IMFAsyncCallback> callback_;
  ComPtr<IUnknown> state_;
  bool shut_ = false;
  int waiters_ = 0;
};

}  // namespace

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IMFAttributes* store = nullptr;
  if (HRESULT h = MFCreateAttributes(&store, 0); FAILED(h)) return h;
  auto* e = new (std::nothrow) MediaEvent(type, extended, status, store);
  if (!e) {
    store->Release();
    return E_OUTOFMEMORY;
  }
  if (HRESULT h = e->set_value(value); FAILED(h)) {
    e->Release();
    return h;
  }
  *out = e;
  return S_OK;
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) EventQueue();
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vantora::com
