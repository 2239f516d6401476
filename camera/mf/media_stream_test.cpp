#include <gtest/gtest.h>

#include <vector>

#include "camera/com/object.h"
#include "camera/common/test_support.h"
#include "camera/mf/media_stream.h"
#include "camera/mf/media_types.h"
#include "camera/mf/test_support.h"

namespace vantora::mf {

using namespace vantora::com;
using camera::testing::AreaFixture;
using testing::TestAllocator;

namespace {

// Only what the stream keeps: a reference.
class TestSource final : public Object<IMFMediaSourceEx> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFMediaSourceEx, this}, {&IID_IMFMediaSource, this}});
  }
  HRESULT GetEvent(DWORD, IMFMediaEvent**) override { return E_NOTIMPL; }
  HRESULT BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
  HRESULT QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override { return E_NOTIMPL; }
  HRESULT GetCharacteristics(DWORD*) override { return E_NOTIMPL; }
  HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor**) override { return E_NOTIMPL; }
  HRESULT Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT Pause() override { return E_NOTIMPL; }
  HRESULT Shutdown() override { return E_NOTIMPL; }
  HRESULT GetSourceAttributes(IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT GetStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT SetD3DManager(IUnknown*) override { return E_NOTIMPL; }
};

struct Rig {
  AreaFixture area;  // virtual time; no frame area: the placeholder
  ComPtr<TestSource> source = ComPtr<TestSource>::adopt(new TestSource);
  ComPtr<TestAllocator> allocator = ComPtr<TestAllocator>::adopt(new TestAllocator);
  MediaStream* stream = new MediaStream;
  Rig() {
    area.system().advance_100ns(50'000'000);
    EXPECT_EQ(stream->InitializeStream(source.get(), 0), S_OK);
  }
  ~Rig() {
    stream->Shutdown();
    stream->Release();
  }
  // The next event without waiting: its type, and its value's object.
  MediaEventType next(ComPtr<IUnknown>* value = nullptr) {
    ComPtr<IMFMediaEvent> e;
    if (FAILED(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()))) return 0;
    MediaEventType t = 0;
    e->GetType(&t);
    PROPVARIANT v;
    PropVariantInit(&v);
    e->GetValue(&v);
    if (value) *value = v.vt == VT_UNKNOWN ? ComPtr<IUnknown>(v.punkVal) : nullptr;
    PropVariantClear(&v);
    return t;
  }
};

TEST(MediaStream, InitialisedWithTheFourTypesAndItsAttributes) {
  Rig r;
  ComPtr<IMFStreamDescriptor> sd;
  ASSERT_EQ(r.stream->GetStreamDescriptor(sd.put()), S_OK);
  ComPtr<IMFMediaTypeHandler> h;
  sd->GetMediaTypeHandler(h.put());
  DWORD n = 0;
  h->GetMediaTypeCount(&n);
  EXPECT_EQ(n, 4u);
  for (DWORD i = 0; i < 4; ++i) {
    ComPtr<IMFMediaType> t;
    ASSERT_EQ(h->GetMediaTypeByIndex(i, t.put()), S_OK);
    GUID sub;
    UINT64 size = 0;
    t->GetGUID(MF_MT_SUBTYPE, &sub);
    t->GetUINT64(MF_MT_FRAME_SIZE, &size);
    EXPECT_EQ(sub, kStreamTypes[i].nv12 ? MFVideoFormat_NV12 : MFVideoFormat_RGB32);
    EXPECT_EQ(size >> 32, kStreamTypes[i].width);
  }
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(h->GetCurrentMediaType(current.put()), S_OK);
  UINT64 size = 0;
  current->GetUINT64(MF_MT_FRAME_SIZE, &size);
  EXPECT_EQ(size, (UINT64{1280} << 32) | 720);

  GUID category;
  EXPECT_EQ(r.stream->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
  EXPECT_EQ(category, PINNAME_VIDEO_CAPTURE);
  UINT32 u = 9;
  r.stream->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &u);
  EXPECT_EQ(u, 0u);
  r.stream->GetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, &u);
  EXPECT_EQ(u, 1u);
  r.stream->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &u);
  EXPECT_EQ(u, 1u);
  UINT32 count = 0;
  r.stream->GetCount(&count);
  EXPECT_EQ(count, 4u);

  ComPtr<IMFMediaSource> src;
  EXPECT_EQ(r.stream->GetMediaSource(src.put()), S_OK);
  EXPECT_EQ(static_cast<void*>(src.get()), static_cast<IMFMediaSourceEx*>(r.source.get()));
  for (const IID* iid : {&IID_IMFMediaStream2, &IID_IMFMediaStream, &IID_IMFMediaEventGenerator, &IID_IMFAttributes,
                         &IID_IKsControl, &IID_IUnknown}) {
    ComPtr<IUnknown> q;
    EXPECT_EQ(r.stream->QueryInterface(*iid, q.put_void()), S_OK);
  }
  EXPECT_EQ(r.stream->InitializeStream(nullptr, 0), E_POINTER);
}

TEST(MediaStream, StartNeedsAnAllocatorAndRecreatesDrawingOnlyOnANewSize) {
  Rig r;
  EXPECT_EQ(r.stream->Start(nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(r.stream->SetAllocator(r.allocator.get()), S_OK);
  ASSERT_EQ(r.stream->Start(nullptr), S_OK);
  EXPECT_EQ(r.next(), MEStreamStarted);
  EXPECT_EQ(r.allocator->requested, 10u);
  EXPECT_EQ(r.stream->generator().width, 1280u);
  MF_STREAM_STATE st;
  r.stream->GetStreamState(&st);
  EXPECT_EQ(st, MF_STREAM_STATE_RUNNING);

  ComPtr<IMFMediaType> rgb;
  ASSERT_EQ(make_stream_type({false, 1920, 1080}, rgb.put()), S_OK);
  ASSERT_EQ(r.stream->Start(rgb.get()), S_OK);
  EXPECT_EQ(r.stream->generator().width, 1920u);
  EXPECT_EQ(r.stream->generator().height, 1080u);
  r.next();
  // The same size again: the drawing objects stay.
  ASSERT_TRUE(r.stream->generator().has_render_target());
  camera::RenderedFrame f;
  r.stream->generator().RenderFrame(f);
  const uint8_t* before = f.data;
  f.reset();
  ASSERT_EQ(r.stream->Start(rgb.get()), S_OK);
  r.stream->generator().RenderFrame(f);
  EXPECT_EQ(f.data, before);
  f.reset();

  ComPtr<IMFMediaType> zero;
  ASSERT_EQ(make_stream_type({true, 0, 720}, zero.put()), S_OK);
  EXPECT_EQ(r.stream->Start(zero.get()), E_INVALIDARG);
}

TEST(MediaStream, SamplesComeOnACadenceStampedWithTheirTokenAndStopUninitialises) {
  Rig r;
  r.stream->SetAllocator(r.allocator.get());
  ASSERT_EQ(r.stream->Start(nullptr), S_OK);
  r.next();
  auto& vs = r.area.system();
  const int64_t t0 = vs.now_100ns();
  ASSERT_EQ(r.stream->RequestSample(nullptr), S_OK);
  EXPECT_EQ(vs.now_100ns(), t0);  // the first is not slept
  EXPECT_EQ(r.stream->next_due(), t0 + kFramePeriod);
  ComPtr<IUnknown> v;
  ASSERT_EQ(r.next(&v), MEMediaSample);
  ComPtr<IMFSample> s;
  ASSERT_EQ(v->QueryInterface(IID_IMFSample, s.put_void()), S_OK);
  LONGLONG when = 0, duration = 0;
  s->GetSampleTime(&when);
  s->GetSampleDuration(&duration);
  EXPECT_EQ(when, t0);
  EXPECT_EQ(duration, kFramePeriod);
  ComPtr<IUnknown> token_out;
  EXPECT_EQ(s->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token_out.put_void()), MF_E_ATTRIBUTENOTFOUND);

  // The next one at once: slept 33 ms, slotted a period after the first.
  ComPtr<TestSource> token = ComPtr<TestSource>::adopt(new TestSource);
  ASSERT_EQ(r.stream->RequestSample(static_cast<IMFMediaSourceEx*>(token.get())), S_OK);
  EXPECT_EQ(vs.now_100ns(), t0 + 330'000);
  EXPECT_EQ(r.stream->next_due(), t0 + 2 * kFramePeriod);
  ASSERT_EQ(r.next(&v), MEMediaSample);
  v->QueryInterface(IID_IMFSample, s.put_void());
  s->GetSampleTime(&when);
  EXPECT_EQ(when, t0 + 330'000);  // stamped when filled, not at the slot
  EXPECT_EQ(s->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token_out.put_void()), S_OK);
  EXPECT_EQ(token_out.get(), static_cast<IUnknown*>(static_cast<IMFMediaSourceEx*>(token.get())));

  // 100 ms late: no sleep, a new cadence from its own time.
  vs.advance_100ns(1'000'000 + 2 * kFramePeriod);
  const int64_t late = vs.now_100ns();
  ASSERT_EQ(r.stream->RequestSample(nullptr), S_OK);
  EXPECT_EQ(vs.now_100ns(), late);
  EXPECT_EQ(r.stream->next_due(), late + kFramePeriod);
  r.next();

  // The placeholder went into the NV12 sample: its luma is not all one value.
  ComPtr<IMFMediaBuffer> b;
  s->GetBufferByIndex(0, b.put());
  BYTE* p = nullptr;
  DWORD max = 0;
  b->Lock(&p, &max, nullptr);
  EXPECT_EQ(max, 1280u * 720 * 3 / 2);
  bool varied = false;
  for (DWORD i = 1; i < 1280u * 720 && !varied; ++i) varied = p[i] != p[0];
  b->Unlock();
  EXPECT_TRUE(varied);

  ASSERT_EQ(r.stream->Stop(), S_OK);
  EXPECT_EQ(r.next(), MEStreamStopped);
  EXPECT_EQ(r.allocator->uninitialised, 1);
  EXPECT_EQ(r.stream->RequestSample(nullptr), MF_E_NOT_INITIALIZED);  // the allocator's answer
  EXPECT_EQ(r.next(), 0u);                                            // and no event
  ASSERT_EQ(r.stream->Stop(), S_OK);  // stopped again: the event again
  EXPECT_EQ(r.next(), MEStreamStopped);
}

TEST(MediaStream, ThreeHundredRequestsKeepTheCadence) {
  Rig r;
  r.stream->SetAllocator(r.allocator.get());
  ASSERT_EQ(r.stream->Start(nullptr), S_OK);
  r.next();
  auto& vs = r.area.system();
  const int64_t t0 = vs.now_100ns();
  LONGLONG previous = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(r.stream->RequestSample(nullptr), S_OK);
    // Slot i + 1 is due exactly (i + 1) periods after the first.
    ASSERT_EQ(r.stream->next_due(), t0 + (i + 1) * kFramePeriod) << i;
    ComPtr<IUnknown> v;
    ASSERT_EQ(r.next(&v), MEMediaSample);
    ComPtr<IMFSample> s;
    v->QueryInterface(IID_IMFSample, s.put_void());
    LONGLONG t = 0;
    s->GetSampleTime(&t);
    // Stamped when filled: after whole-millisecond sleeps of 33 ms, so on
    // exact virtual time 330,000 units apart while the slots stay 333,333.
    if (i > 0) {
      ASSERT_EQ(t - previous, 330'000) << i;
    }
    previous = t;
  }
}

TEST(MediaStream, StreamStatesAndShutdown) {
  Rig r;
  r.stream->SetAllocator(r.allocator.get());
  EXPECT_EQ(r.stream->SetStreamState(MF_STREAM_STATE_PAUSED), MF_E_INVALID_STATE_TRANSITION);
  EXPECT_EQ(r.stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
  EXPECT_EQ(r.next(), 0u);
  EXPECT_EQ(r.stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
  EXPECT_EQ(r.next(), MEStreamStarted);
  EXPECT_EQ(r.stream->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
  EXPECT_EQ(r.stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
  EXPECT_EQ(r.next(), 0u);  // pausing and resuming queue nothing
  EXPECT_EQ(r.stream->SetStreamState(static_cast<MF_STREAM_STATE>(7)), MF_E_INVALID_STATE_TRANSITION);
  EXPECT_EQ(r.stream->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
  EXPECT_EQ(r.stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
  EXPECT_EQ(r.next(), MEStreamStopped);

  KSPROPERTY prop{};
  ULONG returned = 0;
  EXPECT_EQ(r.stream->KsProperty(&prop, sizeof prop, nullptr, 0, &returned), HRESULT_ERROR_SET_NOT_FOUND);
  EXPECT_EQ(r.stream->KsProperty(nullptr, 0, nullptr, 0, &returned), E_POINTER);
  EXPECT_EQ(r.stream->KsEvent(nullptr, 0, nullptr, 0, &returned), HRESULT_ERROR_SET_NOT_FOUND);
  EXPECT_EQ(r.stream->KsEvent(nullptr, 0, nullptr, 0, nullptr), E_POINTER);

  r.stream->Shutdown();
  ComPtr<IMFMediaEvent> e;
  EXPECT_EQ(r.stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()), MF_E_SHUTDOWN);
  ComPtr<IMFMediaSource> src;
  EXPECT_EQ(r.stream->GetMediaSource(src.put()), MF_E_SHUTDOWN);
  ComPtr<IMFStreamDescriptor> sd;
  EXPECT_EQ(r.stream->GetStreamDescriptor(sd.put()), MF_E_SHUTDOWN);
  EXPECT_EQ(r.stream->RequestSample(nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(r.stream->Start(nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(r.stream->Stop(), MF_E_SHUTDOWN);
}

TEST(MediaStream, TheLiveObjectCountFollowsTheStream) {
  const int32_t before = live_objects().load();
  {
    Rig r;
    EXPECT_EQ(live_objects().load(), before + 1);
  }
  EXPECT_EQ(live_objects().load(), before);
}

}  // namespace
}  // namespace vantora::mf
