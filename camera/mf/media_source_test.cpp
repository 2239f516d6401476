/*
 * Drives a MediaSource the way a client and the frame server would and checks return codes, the
 * events on the source's and the stream's queues, and object lifetimes. Rig builds an initialised
 * source, usually with an allocator, and shuts it down at the end; its helpers poll a queue
 * without waiting and make presentation descriptors. Reading an event removes it, so the order of
 * the checks within a test is the expected order of events. Tests on lifetime compare
 * live_objects() with a count taken at their start.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "camera/com/event_trace.h"
#include "camera/common/test_support.h"
#include "camera/mf/media_source.h"
#include "camera/mf/media_types.h"
#include "camera/mf/test_support.h"

namespace vantora::mf {

using namespace vantora::com;
using camera::testing::AreaFixture;
using testing::TestAllocator;

namespace {

// Members are built in the order written, so area sets up the simulated system before the source
// is created, and it is destroyed after the source is released.
struct Rig {
  AreaFixture area;
  MediaSource* source = new MediaSource;
  // adopt takes over the reference that new gave, without adding one.
  ComPtr<TestAllocator> allocator = ComPtr<TestAllocator>::adopt(new TestAllocator);
  explicit Rig(bool with_allocator = true) {
    // Moves the clock on by 70,000,000 units of 100 ns, 7 seconds, before the source is
    // initialised.
    area.system().advance_100ns(70'000'000);
    EXPECT_EQ(source->InitializeSource(nullptr), S_OK);
    if (with_allocator) {
      EXPECT_EQ(source->SetDefaultAllocator(0, allocator.get()), S_OK);
    }
  }
  ~Rig() {
    // The result is ignored because a test may already have shut the source down.
    source->Shutdown();
    source->Release();
  }
  // Answers 0 when the queue is empty or the call fails, so a comparison with 0 means that no
  // event was waiting.
  static MediaEventType next(IMFMediaEventGenerator* g, PROPVARIANT* value = nullptr) {
    ComPtr<IMFMediaEvent> e;
    if (FAILED(g->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()))) return 0;
    MediaEventType t = 0;
    e->GetType(&t);
    if (value) e->GetValue(value);
    return t;
  }
  MediaEventType source_event(PROPVARIANT* v = nullptr) { return next(static_cast<IMFMediaSourceEx*>(source), v); }
  MediaEventType stream_event() { return next(static_cast<IMFMediaStream2*>(source->stream(0))); }
  // Each call gives a fresh clone, so a change to the selection does not carry over from one Start
  // to the next.
  ComPtr<IMFPresentationDescriptor> descriptor(bool selected) {
    ComPtr<IMFPresentationDescriptor> pd;
    EXPECT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
    selected ? pd->SelectStream(0) : pd->DeselectStream(0);
    return pd;
  }
};

TEST(MediaSource, AttributesProfilesAndInterfaces) {
  // No allocator yet; the failing Start at the end of this test depends on it.
  Rig r(false);
  DWORD c = 0;
  EXPECT_EQ(r.source->GetCharacteristics(&c), S_OK);
  EXPECT_EQ(c, 1u);
  ComPtr<IMFSensorProfileCollection> profiles;
  ASSERT_EQ(r.source->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IID_IMFSensorProfileCollection,
                                 profiles.put_void()),
            S_OK);
  ASSERT_EQ(profiles->GetProfileCount(), 2u);
  ComPtr<IMFSensorProfile> legacy, hfr;
  profiles->GetProfile(0, legacy.put());
  profiles->GetProfile(1, hfr.put());
  SENSORPROFILEID id;
  legacy->GetProfileId(&id);
  EXPECT_EQ(id.Type, KSCAMERAPROFILE_Legacy);
  hfr->GetProfileId(&id);
  EXPECT_EQ(id.Type, KSCAMERAPROFILE_HighFrameRate);
  // Every stream type is 30 a second: the legacy profile takes them all,
  // the high-frame-rate profile none.
  for (const StreamTypeRow& row : kStreamTypes) {
    ComPtr<IMFMediaType> t;
    make_stream_type(row, t.put());
    BOOL ok = 0;
    legacy->IsMediaTypeSupported(0, t.get(), &ok);
    EXPECT_TRUE(ok);
    hfr->IsMediaTypeSupported(0, t.get(), &ok);
    EXPECT_FALSE(ok);
  }

  ComPtr<IMFAttributes> a;
  // There is one stream, so index 1 is already out of range.
  EXPECT_EQ(r.source->GetStreamAttributes(1, a.put()), E_FAIL);
  ASSERT_EQ(r.source->GetStreamAttributes(0, a.put()), S_OK);
  GUID category;
  a->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category);
  EXPECT_EQ(category, PINNAME_VIDEO_CAPTURE);
  ComPtr<IUnknown> svc;
  EXPECT_EQ(r.source->GetService(IID_IMFDeviceController, IID_IUnknown, svc.put_void()), MF_E_UNSUPPORTED_SERVICE);
  EXPECT_EQ(r.source->GetService(GUID_NULL, IID_IUnknown, svc.put_void()), MF_E_UNSUPPORTED_SERVICE);
  KSPROPERTY prop{};
  // An arbitrary mark that shows the call leaves the count alone.
  ULONG returned = 77;
  EXPECT_EQ(r.source->KsProperty(&prop, sizeof prop, nullptr, 0, &returned), HRESULT_ERROR_SET_NOT_FOUND);
  EXPECT_EQ(returned, 77u);
  // Both variables begin with values other than the expected ones, so the checks prove that the
  // call wrote them.
  DWORD input = 9;
  MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
  EXPECT_EQ(r.source->GetAllocatorUsage(0, &input, &usage), S_OK);
  EXPECT_EQ(input, 0u);
  EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesProvidedAllocator);
  // No stream has the id 7, so the lookup gives -1 and the answer is E_FAIL.
  EXPECT_EQ(r.source->GetAllocatorUsage(7, &input, &usage), E_FAIL);
  // Any non-null object will do here, as only null is refused.
  EXPECT_EQ(r.source->SetD3DManager(static_cast<IMFMediaSourceEx*>(r.source)), S_OK);
  EXPECT_EQ(r.source->Pause(), MF_E_INVALID_STATE_TRANSITION);
  for (const IID* iid : {&IID_IMFMediaSourceEx, &IID_IMFMediaSource, &IID_IMFMediaEventGenerator, &IID_IMFAttributes,
                         &IID_IMFGetService, &IID_IKsControl, &IID_IMFSampleAllocatorControl}) {
    ComPtr<IUnknown> q;
    EXPECT_EQ(r.source->QueryInterface(*iid, q.put_void()), S_OK);
  }
  // Start before the frame server gave an allocator: the stream cannot.
  PROPVARIANT pos;
  PropVariantInit(&pos);
  // The arguments are valid and the source is initialised; the error is the stream's own, passed
  // on by Start.
  EXPECT_EQ(r.source->Start(r.descriptor(true).get(), nullptr, &pos), MF_E_SHUTDOWN);
}

TEST(MediaSource, StartAndStopQueueTheirEventsInOrder) {
  Rig r;
  PROPVARIANT pos;
  PropVariantInit(&pos);
  // Stands for any time format other than GUID_NULL.
  const GUID other = MF_MT_SUBTYPE;
  EXPECT_EQ(r.source->Start(r.descriptor(true).get(), &other, &pos), E_INVALIDARG);
  EXPECT_EQ(r.source->Start(r.descriptor(true).get(), &GUID_NULL, nullptr), E_POINTER);

  // Deselected while stopped: only MESourceStarted.
  ASSERT_EQ(r.source->Start(r.descriptor(false).get(), nullptr, &pos), S_OK);
  EXPECT_EQ(r.source_event(), MESourceStarted);
  EXPECT_EQ(r.stream_event(), 0u);

  // The simulated clock moves only when told to, so the time in MESourceStarted can be compared
  // exactly.
  const int64_t now = r.area.system().now_100ns();
  ASSERT_EQ(r.source->Start(r.descriptor(true).get(), &GUID_NULL, &pos), S_OK);
  // MENewStream is queued inside the loop over the streams and MESourceStarted after it.
  EXPECT_EQ(r.source_event(), MENewStream);
  PROPVARIANT v;
  PropVariantInit(&v);
  EXPECT_EQ(r.source_event(&v), MESourceStarted);
  EXPECT_EQ(v.vt, VT_I8);
  EXPECT_EQ(static_cast<int64_t>(v.uhVal), now);
  EXPECT_EQ(r.stream_event(), MEStreamStarted);
  MF_STREAM_STATE st;
  r.source->stream(0)->GetStreamState(&st);
  EXPECT_EQ(st, MF_STREAM_STATE_RUNNING);

  // Again while it runs, with another current type: only MESourceStarted,
  // and the stream keeps its type.
  ComPtr<IMFPresentationDescriptor> pd = r.descriptor(true);
  BOOL sel = 0;
  ComPtr<IMFStreamDescriptor> sd;
  pd->GetStreamDescriptorByIndex(0, &sel, sd.put());
  ComPtr<IMFMediaTypeHandler> h;
  sd->GetMediaTypeHandler(h.put());
  ComPtr<IMFMediaType> big;
  // Entry 3 is the 1920 x 1080 type, as the last check of this test shows; the stream has been
  // running at 1280 wide.
  h->GetMediaTypeByIndex(3, big.put());
  h->SetCurrentMediaType(big.get());
  // The stream is selected and already running, so Start skips it and never reads the new type.
  ASSERT_EQ(r.source->Start(pd.get(), nullptr, &pos), S_OK);
  EXPECT_EQ(r.source_event(), MESourceStarted);
  EXPECT_EQ(r.stream_event(), 0u);
  EXPECT_EQ(r.source->stream(0)->generator().width, 1280u);

  // A request delivers a sample on the stream's queue.
  ASSERT_EQ(r.source->stream(0)->RequestSample(nullptr), S_OK);
  EXPECT_EQ(r.stream_event(), MEMediaSample);

  ASSERT_EQ(r.source->Stop(), S_OK);
  EXPECT_EQ(r.stream_event(), MEStreamStopped);
  EXPECT_EQ(r.source_event(), MESourceStopped);
  ASSERT_EQ(r.source->Stop(), S_OK);  // already stopped: both again
  EXPECT_EQ(r.stream_event(), MEStreamStopped);
  EXPECT_EQ(r.source_event(), MESourceStopped);

  // Now the new current type applies: the stream starts at 1920 x 1080.
  ASSERT_EQ(r.source->Start(pd.get(), nullptr, &pos), S_OK);
  EXPECT_EQ(r.source->stream(0)->generator().width, 1920u);
}

TEST(MediaSource, AWrongStreamCountAndShutdown) {
  Rig r;
  ComPtr<IMFStreamDescriptor> a, b;
  ComPtr<IMFPresentationDescriptor> mine = r.descriptor(true);
  BOOL sel;
  mine->GetStreamDescriptorByIndex(0, &sel, a.put());
  // The same descriptor twice gives a count of 2 against the source's one stream. The count is
  // compared before any identifier is looked up.
  IMFStreamDescriptor* two[2] = {a.get(), a.get()};
  ComPtr<IMFPresentationDescriptor> pd2;
  ASSERT_EQ(MFCreatePresentationDescriptor(2, two, pd2.put()), S_OK);
  PROPVARIANT pos;
  PropVariantInit(&pos);
  EXPECT_EQ(r.source->Start(pd2.get(), nullptr, &pos), E_INVALIDARG);

  ASSERT_EQ(r.source->Shutdown(), S_OK);
  // The first Shutdown cleared queue_, and a null queue is how the second is recognised.
  EXPECT_EQ(r.source->Shutdown(), MF_E_SHUTDOWN);
  EXPECT_EQ(r.source->Start(mine.get(), nullptr, &pos), MF_E_SHUTDOWN);
  EXPECT_EQ(r.source->Stop(), MF_E_SHUTDOWN);
  ComPtr<IMFPresentationDescriptor> none;
  EXPECT_EQ(r.source->CreatePresentationDescriptor(none.put()), MF_E_SHUTDOWN);
  ComPtr<IMFMediaEvent> e;
  EXPECT_EQ(r.source->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()), MF_E_SHUTDOWN);
  DWORD c = 0;
  // The characteristics are constant and Pause is always refused, so neither depends on the source
  // still being open.
  EXPECT_EQ(r.source->GetCharacteristics(&c), S_OK);
  EXPECT_EQ(c, 1u);
  EXPECT_EQ(r.source->Pause(), MF_E_INVALID_STATE_TRANSITION);
  DWORD input;
  MFSampleAllocatorUsage usage;
  // E_FAIL, not MF_E_SHUTDOWN: the shut-down stream gives no descriptor, so the id lookup fails.
  // The two uninitialised variables are not written and must not be read.
  EXPECT_EQ(r.source->GetAllocatorUsage(0, &input, &usage), E_FAIL);
}

TEST(MediaSource, ShutDownOrNotItIsDestroyedWithItsLastReference) {
  // The count is shared by the whole process, so the checks are relative to its value here.
  const int32_t before = live_objects().load();
  {
    Rig r;
    EXPECT_EQ(live_objects().load(), before + 2);  // the source and its stream
  }
  EXPECT_EQ(live_objects().load(), before);
  {
    // The stream names its source weakly (a mend), so the last release
    // frees both without Shutdown, and a stream still held outlives it.
    AreaFixture area;
    auto* source = new MediaSource;
    ASSERT_EQ(source->InitializeSource(nullptr), S_OK);
    ComPtr<IMFAttributes> a;
    ASSERT_EQ(source->GetStreamAttributes(0, a.put()), S_OK);
    ComPtr<IMFMediaStream> stream;
    ASSERT_EQ(a->QueryInterface(IID_IMFMediaStream, stream.put_void()), S_OK);
    // Leaves stream as the test's only reference to the stream object.
    a.reset();
    ComPtr<IMFMediaSource> back;
    ASSERT_EQ(stream->GetMediaSource(back.put()), S_OK);
    // GetMediaSource added a reference to the source; unless it is dropped, the Release below
    // could not reach 0.
    back.reset();
    EXPECT_EQ(source->Release(), 0u);
    // The source is gone and the stream remains, held by the test alone; it goes at the end of
    // this block.
    EXPECT_EQ(live_objects().load(), before + 1);
    EXPECT_EQ(stream->GetMediaSource(back.put()), MF_E_SHUTDOWN);
  }
  EXPECT_EQ(live_objects().load(), before);
}

// A stream that never got an allocator cannot be stopped, whether the
// source or the frame server asks: MF_E_SHUTDOWN and no stop event on
// either queue; once the allocator is there, both stop as usual.
TEST(MediaSource, StopWithoutAnAllocatorIsRefusedAndQueuesNothing) {
  struct Case {
    const char* who;
    // A plain function pointer is enough because the lambdas below capture nothing.
    HRESULT (*stop)(Rig&);
  };
  const Case cases[] = {
      {"source Stop", [](Rig& r) { return r.source->Stop(); }},
      {"stream Stop", [](Rig& r) { return r.source->stream(0)->Stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    // A new source for each case, so neither stop finds an allocator or events left by the other.
    Rig r(false);
    EXPECT_EQ(c.stop(r), MF_E_SHUTDOWN);
    EXPECT_EQ(r.stream_event(), 0u);
    EXPECT_EQ(r.source_event(), 0u);
    // Starts as running, so the stopped state has to come from the call.
    MF_STREAM_STATE state = MF_STREAM_STATE_RUNNING;
    r.source->stream(0)->GetStreamState(&state);
    EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);

    ASSERT_EQ(r.source->SetDefaultAllocator(0, r.allocator.get()), S_OK);
    EXPECT_EQ(c.stop(r), S_OK);
    EXPECT_EQ(r.stream_event(), MEStreamStopped);
    // One successful stop uninitialises the allocator once, even though the stream was never
    // started.
    EXPECT_EQ(r.allocator->uninitialised, 1);
  }
}

// The event methods of the source and of its stream answer alike and report
// every failure: an empty queue polled, and every method once shut down.
TEST(MediaSource, EventMethodsOfSourceAndStreamReportTheirFailures) {
  std::atomic<int> reports{0};
  // The sink holds reports by reference, so it has to be removed before this test returns.
  install_trace_sink(FAILURE_LOG_PROVIDER, [&](const TraceEvent&) { ++reports; });
  failure_log_attach();
  {
    Rig r;
    IMFMediaEventGenerator* generators[] = {static_cast<IMFMediaSourceEx*>(r.source),
                                            static_cast<IMFMediaStream2*>(r.source->stream(0))};
    for (IMFMediaEventGenerator* g : generators) {
      ComPtr<IMFMediaEvent> e;
      // Reset for each generator, so that the count covers its own calls alone.
      reports = 0;
      EXPECT_EQ(g->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()), MF_E_NO_EVENTS_AVAILABLE);
      EXPECT_EQ(g->GetEvent(0, nullptr), E_POINTER);
      // One report for each of the two failures; polling an empty queue counts as one.
      EXPECT_EQ(reports.load(), 2);
    }
    // Shutting down the source shuts down its stream too, so both generators are expected to
    // refuse everything below.
    r.source->Shutdown();
    for (IMFMediaEventGenerator* g : generators) {
      ComPtr<IMFMediaEvent> e;
      reports = 0;
      EXPECT_EQ(g->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()), MF_E_SHUTDOWN);
      EXPECT_EQ(g->BeginGetEvent(nullptr, nullptr), MF_E_SHUTDOWN);
      EXPECT_EQ(g->EndGetEvent(nullptr, e.put()), MF_E_SHUTDOWN);
      EXPECT_EQ(g->QueueEvent(MESourceStarted, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
      // Four refused calls, four reports: none goes unreported and none is reported twice.
      EXPECT_EQ(reports.load(), 4);
    }
  }
  // Taken down in the reverse order of the setup, after the Rig has gone.
  failure_log_detach();
  install_trace_sink(FAILURE_LOG_PROVIDER, nullptr);
}

}  // namespace
}  // namespace vantora::mf
