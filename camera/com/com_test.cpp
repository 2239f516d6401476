/*
 * Checks the helper layer under the camera driver: GUID text, media type copies, the replaceable
 * system clock, the media event queue and the common object base. Each test builds its own objects
 * and compares exact results, so the clock figures and reference counts are part of the contract.
 * The object tests share a minimal class over the common base, whose destructor raises a counter
 * owned by the test, and a helper that reads the reference count. Where threads are involved, the
 * test waits on a future before it looks at the outcome.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "camera/com/dshow.h"
#include "camera/com/system.h"

namespace vantora::com {
namespace {

TEST(ComGuid, TextRoundTripAndRefusals) {
  constexpr GUID g = make_guid(0x0C16CAB9, 0x3EBF, 0x4CCE, 0xA0, 0x05, 0xEA, 0x2F, 0xBB, 0xF5, 0xE5, 0xE4);
  EXPECT_EQ(guid_to_text(g), "{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4}");
  // Parsing takes lower-case digits, and the next line shows that the braces may be left off,
  // while `guid_to_text` writes upper case with braces.
  EXPECT_EQ(guid_from_text("{0c16cab9-3ebf-4cce-a005-ea2fbbf5e5e4}"), g);
  EXPECT_EQ(guid_from_text("0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4"), g);
  EXPECT_EQ(guid_to_text(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  // Each of these differs from a good text in one respect, such as an opening brace without its
  // partner, a hyphen missing before the last group, or a G among the hex digits.
  for (const char* bad : {"", "{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4", "{0C16CAB9-3EBF-4CCE-A005EEA2FBBF5E5E4}",
                          "{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5EG}", "(0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4)"}) {
    EXPECT_FALSE(guid_from_text(bad).has_value()) << bad;
  }
}

TEST(ComMediaType, CopiesAreDeepAndCompareByFormatBytes) {
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biWidth = 1280;
  AM_MEDIA_TYPE src{};
  src.majortype = MEDIATYPE_Video;
  src.subtype = MEDIASUBTYPE_RGB24;
  src.formattype = FORMAT_VideoInfo;
  src.cbFormat = sizeof vih;
  src.pbFormat = reinterpret_cast<BYTE*>(&vih);
  MediaType copy;
  ASSERT_EQ(copy_media_type(copy.get(), src), S_OK);
  // The format block must be a second allocation: a copied pointer would still refer to `vih` on
  // this stack.
  EXPECT_NE(copy->pbFormat, src.pbFormat);
  EXPECT_TRUE(media_types_equal(copy.get(), src));
  // Only the source's bytes change here, 1280 to 1920. The types must now differ, which shows both
  // that the copy kept its own width and that the comparison reads the format block, not just the
  // GUIDs.
  vih.bmiHeader.biWidth = 1920;
  EXPECT_FALSE(media_types_equal(copy.get(), src));
  AM_MEDIA_TYPE* heap = create_media_type(copy.get());
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(media_types_equal(*heap, copy.get()));
  delete_media_type(heap);
}

TEST(ComSystem, VirtualTimeMovesOnlyWhenWaited) {
  VirtualSystem vs(5000);
  // Declared after `vs`, so it is destroyed before the system it refers to.
  SystemGuard guard(vs);
  EXPECT_EQ(system().tick_count_ms(), 5000u);
  system().sleep_ms(40);
  // The counter runs in units of 100 ns from zero, apart from the tick count that began at 5000:
  // 40 ms x 10,000 = 400,000.
  EXPECT_EQ(system().performance_counter(), 400'000);
  EXPECT_EQ(system().tick_count_ms(), 5040u);
  auto timer = system().create_timer(true);
  ASSERT_TRUE(timer);
  ASSERT_TRUE(timer->set_relative(333'333));
  EXPECT_TRUE(timer->wait(100));
  // The wait ends when the timer is due, not at its 100 ms limit: 400,000 + 333,333 = 733,333.
  EXPECT_EQ(system().performance_counter(), 733'333);
  // Not armed again: the wait runs out its time-out.
  EXPECT_FALSE(timer->wait(5));
  // A wait that times out still moves virtual time by its whole limit: 5 ms adds 50,000 to
  // 733,333.
  EXPECT_EQ(system().performance_counter(), 783'333);
  vs.set_timers_available(false);
  EXPECT_EQ(system().create_timer(true), nullptr);
  vs.set_tick_ms(10'000);
  EXPECT_EQ(system().tick_count_ms(), 10'000u);
}

TEST(ComSystem, RealTimerFiresOnceAndClocksRun) {
  auto& s = real_system();
  EXPECT_EQ(s.performance_frequency(), 10'000'000);
  auto timer = s.create_timer(true);
  ASSERT_TRUE(timer);
  const int64_t before = s.performance_counter();
  ASSERT_TRUE(timer->set_relative(20'000));  // 2 ms
  EXPECT_TRUE(timer->wait(5000));
  // Only a lower bound is checked, since a loaded machine may wake the thread late but the timer
  // must not fire early.
  EXPECT_GE(s.performance_counter() - before, 20'000);
  // The first wait used up the signal, so a second one with no time to wait finds nothing.
  EXPECT_FALSE(timer->wait(0));
  EXPECT_GT(s.tick_count_ms(), 0u);
}

TEST(ComSystem, ObjectNamesKeepOneLeadingSlash) {
  VirtualSystem vs;
  EXPECT_EQ(vs.object_name("/VantoraVirtualCamera.Frames"), "/VantoraVirtualCamera.Frames");
  vs.set_object_prefix("/t-1");
  // The prefix and the name are joined with a dot and the name's own slash is dropped, leaving
  // only the slash at the front.
  EXPECT_EQ(vs.object_name("/VantoraVirtualCamera.Frames"), "/t-1.VantoraVirtualCamera.Frames");
}

}  // namespace
}  // namespace vantora::com

#include <future>
#include <thread>

#include "camera/com/mf_events.h"
#include "camera/com/object.h"

namespace vantora::com {
namespace {

MediaEventType type_of(IMFMediaEvent* e) {
  // Starts at 0, so a failed `GetType` that writes nothing reads as type 0, which matches none of
  // the types the tests queue.
  MediaEventType t = 0;
  e->GetType(&t);
  return t;
}

TEST(MfEventQueue, InOrderNoWaitAndShutdownWakesAWaiter) {
  ComPtr<IMFMediaEventQueue> q;
  ASSERT_EQ(MFCreateEventQueue(q.put()), S_OK);
  ComPtr<IMFMediaEvent> e;
  EXPECT_EQ(q->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()), MF_E_NO_EVENTS_AVAILABLE);
  PROPVARIANT v{};
  v.vt = VT_UI4;
  v.ulVal = 7;
  ASSERT_EQ(q->QueueEventParamVar(205, GUID_NULL, S_OK, &v), S_OK);
  ASSERT_EQ(q->QueueEventParamVar(202, GUID_NULL, E_FAIL, nullptr), S_OK);
  ASSERT_EQ(q->GetEvent(0, e.put()), S_OK);
  EXPECT_EQ(type_of(e.get()), 205u);
  PROPVARIANT got;
  ASSERT_EQ(e->GetValue(&got), S_OK);
  EXPECT_EQ(got.ulVal, 7u);
  PropVariantClear(&got);
  ASSERT_EQ(q->GetEvent(0, e.put()), S_OK);
  HRESULT status = S_OK;
  e->GetStatus(&status);
  EXPECT_EQ(status, E_FAIL);
  // A blocking wait, then the queue shut down under it.
  auto waiter = std::async(std::launch::async, [&] {
    // Both queued events have been taken by now, so this call has nothing to return and can end
    // only through the shutdown.
    ComPtr<IMFMediaEvent> none;
    return q->GetEvent(0, none.put());
  });
  // Nothing makes the waiter reach `GetEvent` first. Shut down before or during the wait, the
  // queue must give the same answer.
  q->Shutdown();
  EXPECT_EQ(waiter.get(), MF_E_SHUTDOWN);
  EXPECT_EQ(q->QueueEventParamVar(1, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
}

// Turns the queue's callback into a future the test can block on: `Invoke` finishes the pending
// request and passes on the event's type, or 0 if that failed.
class Callback final : public Object<IMFAsyncCallback> {
 public:
  explicit Callback(IMFMediaEventQueue* q) : q_(q) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFAsyncCallback, static_cast<IMFAsyncCallback*>(this)}});
  }
  HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Invoke(IMFAsyncResult* result) override {
    ComPtr<IMFMediaEvent> e;
    HRESULT h = q_->EndGetEvent(result, e.put());
    got.set_value(SUCCEEDED(h) ? type_of(e.get()) : 0);
    return S_OK;
  }
  // A promise can be set once, so one `Callback` serves one `Invoke`; a second would throw.
  std::promise<MediaEventType> got;

 private:
  // Held without a reference, so the queue must outlive any call to `Invoke`. The test declares
  // the queue before the callback for that reason's sake.
  IMFMediaEventQueue* q_;
};

TEST(MfEventQueue, ABeginGetEventIsCalledBackWithTheNextEvent) {
  ComPtr<IMFMediaEventQueue> q;
  ASSERT_EQ(MFCreateEventQueue(q.put()), S_OK);
  auto cb = ComPtr<Callback>::adopt(new Callback(q.get()));
  auto got = cb->got.get_future();
  ASSERT_EQ(q->BeginGetEvent(cb.get(), nullptr), S_OK);
  // One request may be pending at a time, and while it is, a direct `GetEvent` is refused too,
  // even without waiting.
  EXPECT_EQ(q->BeginGetEvent(cb.get(), nullptr), MF_E_MULTIPLE_BEGIN);
  ComPtr<IMFMediaEvent> e;
  EXPECT_EQ(q->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()), MF_E_MULTIPLE_SUBSCRIBERS);
  ASSERT_EQ(q->QueueEventParamVar(208, GUID_NULL, S_OK, nullptr), S_OK);
  // Blocks until `Invoke` has run, so the queue is shut down only after the event was delivered.
  EXPECT_EQ(got.get(), 208u);
  q->Shutdown();
}

}  // namespace
}  // namespace vantora::com

#include <atomic>

#include "camera/com/agile_object.h"

namespace vantora::com {
namespace {

// The smallest object over the common base; counts its destructions.
class Probe final : public AgileObject {
 public:
  explicit Probe(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  // IUnknown is answered here because `query_common` would refuse it. A null `out` skips this
  // branch and gets E_POINTER from there.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out && riid == IID_IUnknown) {
      AddRef();
      *out = identity();
      return S_OK;
    }
    return query_common(riid, out, identity());
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override {
    // The count is kept in a local because no member may be touched after `delete this`. By then
    // `release_ref` has already cut the weak reference.
    const ULONG left = release_ref();
    if (left == 0) delete this;
    return left;
  }
  IUnknown* identity() { return static_cast<IWeakReferenceSource*>(this); }

 private:
  // Private, so a `Probe` cannot live on the stack and goes away only through `Release`.
  ~Probe() { ++*destroyed_; }
  std::atomic<int>* destroyed_;
};

// Raises the count and reports what is left after lowering it again, so an object with one holder
// gives 1. The caller must hold a reference, or the `Release` here would destroy the object.
ULONG refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// The reference is given back on return, so the result is good for comparing addresses while
// someone else keeps the object alive.
IUnknown* identity_of(IUnknown* p) {
  ComPtr<IUnknown> u;
  p->QueryInterface(IID_IUnknown, u.put_void());
  return u.get();
}

TEST(ComAgileObject, AnswersTheCommonInterfacesWithOneIdentity) {
  std::atomic<int> destroyed{0};
  auto* probe = new Probe(&destroyed);
  for (const IID* iid : {&IID_IAgileObject, &IID_IMarshal, &IID_IWeakReferenceSource}) {
    ComPtr<IUnknown> q;
    ASSERT_EQ(probe->QueryInterface(*iid, q.put_void()), S_OK) << guid_to_text(*iid);
    // The IMarshal pointer belongs to the inner marshaler, yet asking it for IUnknown must lead
    // back to the outer object, as COM's identity rule demands.
    EXPECT_EQ(identity_of(q.get()), probe->identity()) << guid_to_text(*iid);
  }
  ComPtr<IUnknown> none;
  EXPECT_EQ(probe->QueryInterface(IID_IClassFactory, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(refs(probe->identity()), 1u) << "every answer was given back";
  probe->Release();
  EXPECT_EQ(destroyed.load(), 1);
}

// Marshalled on one thread and unmarshalled on another, the receiver gets
// the object itself; what the data holds follows the marshal flags.
TEST(ComAgileObject, FreeThreadedMarshalingHandsOverTheObjectItself) {
  struct Case {
    DWORD flags;
    ULONG held_by_data;  // references the marshal data keeps
    int unmarshals;      // table data can be read more than once
  };
  const Case cases[] = {{MSHLFLAGS_NORMAL, 1, 1}, {MSHLFLAGS_TABLESTRONG, 1, 2}, {MSHLFLAGS_TABLEWEAK, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    std::atomic<int> destroyed{0};
    auto* probe = new Probe(&destroyed);
    ComPtr<IStream> stream;
    ASSERT_EQ(create_memory_stream(stream.put()), S_OK);
    ASSERT_EQ(CoMarshalInterface(stream.get(), IID_IWeakReferenceSource, probe->identity(), MSHCTX_INPROC, nullptr,
                                 c.flags),
              S_OK);
    EXPECT_EQ(refs(probe->identity()), 1 + c.held_by_data);
    for (int i = 0; i < c.unmarshals; ++i) {
      // Reading moves the stream's position, so it is rewound before each unmarshal.
      ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
      auto got = std::async(std::launch::async, [&] {
        void* out = nullptr;
        const HRESULT h = CoUnmarshalInterface(stream.get(), IID_IWeakReferenceSource, &out);
        return std::pair{h, static_cast<IUnknown*>(out)};
      }).get();
      ASSERT_EQ(got.first, S_OK);
      EXPECT_EQ(got.second, probe->identity()) << "no proxy: the pointer itself";
      got.second->Release();
    }
    // Normal data is spent by its one unmarshal, its reference passing to the receiver. Strong
    // table data keeps its own until `CoReleaseMarshalData`, so the count here is 1 for normal, 2
    // for strong and 1 for weak.
    const ULONG left_with_data = c.flags == MSHLFLAGS_NORMAL ? 0 : c.held_by_data;
    EXPECT_EQ(refs(probe->identity()), 1 + left_with_data);
    if (c.flags != MSHLFLAGS_NORMAL) {
      ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
      EXPECT_EQ(CoReleaseMarshalData(stream.get()), S_OK);
      EXPECT_EQ(refs(probe->identity()), 1u);
    }
    probe->Release();
    EXPECT_EQ(destroyed.load(), 1);
  }
}

TEST(ComAgileObject, OutsideTheProcessNothingIsMarshalled) {
  std::atomic<int> destroyed{0};
  auto* probe = new Probe(&destroyed);
  ComPtr<IMarshal> marshal;
  ASSERT_EQ(query(probe->identity(), IID_IMarshal, marshal), S_OK);
  CLSID clsid{};
  EXPECT_EQ(marshal->GetUnmarshalClass(IID_IUnknown, probe->identity(), MSHCTX_INPROC, nullptr, 0, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_InProcFreeMarshaler);
  for (DWORD context : {MSHCTX_LOCAL, MSHCTX_NOSHAREDMEM, MSHCTX_DIFFERENTMACHINE}) {
    ComPtr<IStream> stream;
    ASSERT_EQ(create_memory_stream(stream.put()), S_OK);
    EXPECT_TRUE(FAILED(CoMarshalInterface(stream.get(), IID_IUnknown, probe->identity(), context, nullptr, 0)))
        << context;
    STATSTG stat{};
    stream->Stat(&stat, 0);
    // A refused context must leave the stream empty, with no half-written header for a reader to
    // find.
    EXPECT_EQ(stat.cbSize, 0u) << context;
  }
  marshal.reset();
  EXPECT_EQ(refs(probe->identity()), 1u);
  // Data of a class nobody here knows is not read as a pointer.
  ComPtr<IStream> foreign;
  ASSERT_EQ(create_memory_stream(foreign.put()), S_OK);
  foreign->Write(&IID_IStream, sizeof(GUID), nullptr);
  foreign->Seek(0, STREAM_SEEK_SET, nullptr);
  // Starts non-null so that the check below proves the failing call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoUnmarshalInterface(foreign.get(), IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  probe->Release();
}

TEST(ComAgileObject, AWeakReferenceResolvesWhileTheObjectLivesAndToNullAfter) {
  std::atomic<int> destroyed{0};
  auto* probe = new Probe(&destroyed);
  ComPtr<IWeakReferenceSource> source;
  ASSERT_EQ(query(probe->identity(), IID_IWeakReferenceSource, source), S_OK);
  ComPtr<IWeakReference> weak;
  ASSERT_EQ(source->GetWeakReference(weak.put()), S_OK);
  source.reset();
  EXPECT_EQ(refs(probe->identity()), 1u) << "a weak reference holds no count";

  ComPtr<IUnknown> strong;
  ASSERT_EQ(weak->Resolve(IID_IUnknown, strong.put()), S_OK);
  EXPECT_EQ(strong.get(), probe->identity());
  EXPECT_EQ(refs(probe->identity()), 2u);
  strong.reset();
  EXPECT_EQ(weak->Resolve(IID_IClassFactory, strong.put()), E_NOINTERFACE);
  EXPECT_EQ(strong.get(), nullptr);
  // `Resolve` raised the count to 2 before the query failed, and has to bring it back to 1.
  EXPECT_EQ(refs(probe->identity()), 1u);

  probe->Release();
  EXPECT_EQ(destroyed.load(), 1);
  // The weak reference has its own count, held by `weak`, so it can still be called after its
  // target is gone.
  ASSERT_EQ(weak->Resolve(IID_IUnknown, strong.put()), S_OK);
  EXPECT_EQ(strong.get(), nullptr);
  EXPECT_EQ(weak->Resolve(IID_IUnknown, nullptr), E_POINTER);
}

// A resolve racing the last release gets the object or null, and never
// brings back one already on its way out.
TEST(ComAgileObject, ResolvingRacingTheLastReleaseNeverRevivesIt) {
  for (int round = 0; round < 300; ++round) {
    std::atomic<int> destroyed{0};
    auto* probe = new Probe(&destroyed);
    ComPtr<IWeakReference> weak;
    {
      ComPtr<IWeakReferenceSource> source;
      ASSERT_EQ(query(probe->identity(), IID_IWeakReferenceSource, source), S_OK);
      ASSERT_EQ(source->GetWeakReference(weak.put()), S_OK);
    }
    std::atomic<bool> go{false};
    auto resolver = std::async(std::launch::async, [&] {
      while (!go.load()) std::this_thread::yield();
      // Keeps taking and returning references until `Resolve` yields null. Either thread may
      // therefore perform the last release, and the object may be destroyed on either.
      for (;;) {
        IUnknown* got = nullptr;
        if (FAILED(weak->Resolve(IID_IUnknown, &got))) return false;
        if (!got) return true;
        if (destroyed.load() != 0) return false;  // revived after its destruction
        got->Release();
      }
    });
    go = true;
    probe->Release();
    // Waits for the resolver to finish, so the count of destructions read next is final: exactly
    // one, whichever thread caused it.
    ASSERT_TRUE(resolver.get()) << "round " << round;
    ASSERT_EQ(destroyed.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace vantora::com
