// The Media Foundation driver file as the camera frame server uses it:
// loaded from the build, its class object, activator, source and stream
// driven in the frame server's order on virtual time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "app/vcam/frame_area.h"
#include "app/vcam/registration.h"
#include "camera/com/agile_object.h"
#include "camera/com/event_trace.h"
#include "camera/com/mf_presentation.h"
#include "camera/com/system.h"
#include "camera/host/driver.h"
#include "camera/host/frame_server.h"
#include "platform/shared_memory.h"

namespace vantora::camera_host {
namespace {

constexpr CLSID CLSID_VCam = make_guid(0xFA989F98, 0xCBFC, 0x4380, 0xA3, 0xF0, 0xD8, 0xA4, 0x9A, 0x42, 0x67, 0x84);
constexpr GUID MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES =
    make_guid(0xF0273718, 0x4A4D, 0x4AC5, 0xA1, 0x5D, 0x30, 0x5E, 0xB5, 0xE9, 0x06, 0x67);
constexpr GUID MFT_TRANSFORM_CLSID_Attribute = make_guid(0x6821C42B, 0x65A4, 0x4E82, 0x99, 0xBC, 0x9A, 0x88, 0x20, 0x5E, 0xCD, 0x0C);
constexpr GUID MF_DEVICEMFT_SENSORPROFILE_COLLECTION =
    make_guid(0x36EBDC44, 0xB12C, 0x441B, 0x89, 0xF4, 0x08, 0xB2, 0xF4, 0x1A, 0x9C, 0xFC);
constexpr MediaEventType MESourceStarted = 201, MENewStream = 205, MESourceStopped = 207;

// A virtual system whose named objects are this test's own: the frame area
// the driver makes when it finds none, and the registry folder, are removed
// on every way out of the test.
struct OwnSystem {
  explicit OwnSystem(const std::string& name) {
    const std::string own = name + "-" + std::to_string(::getpid());
    vs.set_object_prefix("/" + own);
    registry = std::filesystem::temp_directory_path() / own;
    clean();
  }
  ~OwnSystem() { clean(); }
  void clean() {
    platform::remove_shared_memory(vs.object_name(vcam::FRAME_AREA_NAME));
    std::error_code ec;
    std::filesystem::remove_all(registry, ec);
  }
  VirtualSystem vs;
  std::filesystem::path registry;
};

std::optional<Driver> load_mf() {
  auto d = Driver::load(VANTORA_MF_DRIVER);
  if (!d) return std::nullopt;
  return std::optional<Driver>(std::move(*d));
}

MediaEventType next(IMFMediaEventGenerator* g, ComPtr<IUnknown>* value = nullptr) {
  ComPtr<IMFMediaEvent> e;
  if (FAILED(g->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()))) return 0;
  MediaEventType t = 0;
  e->GetType(&t);
  PROPVARIANT v;
  PropVariantInit(&v);
  e->GetValue(&v);
  if (value) *value = v.vt == VT_UNKNOWN ? ComPtr<IUnknown>(v.punkVal) : nullptr;
  PropVariantClear(&v);
  return t;
}

TEST(MfDriverFile, ExportsExactlyItsFourEntryPoints) {
  FILE* p = ::popen(("nm -D --defined-only '" + std::string(VANTORA_MF_DRIVER) + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char addr[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
  }
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                          "DllUnregisterServer"}));
}

TEST(MfDriverFile, RegistersItsClassUnderHklmOfTheStandIn) {
  OwnSystem own("vantora-mf-registry");
  VirtualSystem& vs = own.vs;
  const std::filesystem::path root = own.registry;
  vs.set_registry_root(root.string());
  SystemGuard guard(vs);
  void* h = ::dlopen(VANTORA_MF_DRIVER, RTLD_NOW);
  ASSERT_NE(h, nullptr);
  using Fn = HRESULT (*)();
  auto reg = reinterpret_cast<Fn>(::dlsym(h, "DllRegisterServer"));
  auto unreg = reinterpret_cast<Fn>(::dlsym(h, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  EXPECT_EQ(reg(), S_OK);
  // Where the program looks for the installed source: the
  // driver file's own path.
  platform::RegistryStore hklm(root / "HKEY_LOCAL_MACHINE");
  auto server = hklm.get_value(vcam::MF_SOURCE_SERVER_KEY, "");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->data, vcam::encode_reg_sz(std::filesystem::canonical(VANTORA_MF_DRIVER).string()));
  auto model = hklm.get_value(vcam::MF_SOURCE_SERVER_KEY, "ThreadingModel");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->data, vcam::encode_reg_sz("Both"));
  EXPECT_EQ(unreg(), S_OK);
  EXPECT_EQ(unreg(), hr(0x80070002));
  ::dlclose(h);
}

TEST(MfDriverFile, TheFrameServersWayThroughActivatorSourceAndStream) {
  OwnSystem own("vantora-mf-host-test");  // no frame area: the placeholder
  VirtualSystem& vs = own.vs;
  vs.advance_100ns(90'000'000);
  SystemGuard guard(vs);
  auto d = load_mf();
  ASSERT_TRUE(d);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(d->get_class_object(GUID_NULL, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(d->get_class_object(CLSID_VCam, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(d->can_unload_now(), S_FALSE);
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.get()), IID_IMFActivate, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  {
    ComPtr<IMFActivate> activator;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activator.put_void()), S_OK);
    factory.reset();
    ComPtr<IMFAttributes> attrs_only;
    EXPECT_EQ(activator->QueryInterface(IID_IMFAttributes, attrs_only.put_void()), E_NOINTERFACE);
    UINT32 count = 0, provide = 0;
    activator->GetCount(&count);
    EXPECT_EQ(count, 2u);
    activator->GetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, &provide);
    EXPECT_EQ(provide, 1u);
    GUID clsid;
    activator->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
    EXPECT_EQ(clsid, CLSID_VCam);

    ComPtr<IMFMediaSourceEx> source, again;
    ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSourceEx, source.put_void()), S_OK);
    ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSourceEx, again.put_void()), S_OK);
    EXPECT_EQ(source.get(), again.get());
    again.reset();
    EXPECT_EQ(activator->ActivateObject(IID_IClassFactory, again.put_void()), E_NOINTERFACE);

    ComPtr<IMFAttributes> sa;
    ASSERT_EQ(source->GetSourceAttributes(sa.put()), S_OK);
    ComPtr<IMFSensorProfileCollection> profiles;
    ASSERT_EQ(sa->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IID_IMFSensorProfileCollection,
                             profiles.put_void()),
              S_OK);
    EXPECT_EQ(profiles->GetProfileCount(), 2u);
    sa->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
    EXPECT_EQ(clsid, CLSID_VCam);

    ComPtr<IMFSampleAllocatorControl> control;
    ASSERT_EQ(source->QueryInterface(IID_IMFSampleAllocatorControl, control.put_void()), S_OK);
    auto allocator = ComPtr<HostSampleAllocator>::adopt(new HostSampleAllocator);
    ASSERT_EQ(control->SetDefaultAllocator(0, static_cast<IMFVideoSampleAllocatorEx*>(allocator.get())), S_OK);

    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
    pd->SelectStream(0);
    PROPVARIANT pos;
    PropVariantInit(&pos);
    ASSERT_EQ(source->Start(pd.get(), nullptr, &pos), S_OK);
    ComPtr<IUnknown> v;
    ASSERT_EQ(next(source.get(), &v), MENewStream);
    ComPtr<IMFMediaStream2> stream;
    ASSERT_EQ(v->QueryInterface(IID_IMFMediaStream2, stream.put_void()), S_OK);
    EXPECT_EQ(next(source.get()), MESourceStarted);
    EXPECT_EQ(next(stream.get()), MEStreamStarted);
    EXPECT_EQ(allocator->requested.load(), 10u);

    // Thirty requests: one second of samples, 333,333 units apart.
    LONGLONG first = 0, last = 0;
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
      ASSERT_EQ(next(stream.get(), &v), MEMediaSample);
      ComPtr<IMFSample> s;
      ASSERT_EQ(v->QueryInterface(IID_IMFSample, s.put_void()), S_OK);
      LONGLONG t = 0;
      s->GetSampleTime(&t);
      if (i == 0) first = t;
      last = t;
      if (i == 29) {
        ComPtr<IMFMediaBuffer> b;
        s->GetBufferByIndex(0, b.put());
        BYTE* p = nullptr;
        DWORD max = 0;
        b->Lock(&p, &max, nullptr);
        EXPECT_EQ(max, 1280u * 720 * 3 / 2);
        // The placeholder's luma and chroma lie in the limited ranges.
        bool in_range = true;
        for (DWORD k = 0; k < 1280u * 720; k += 997) in_range = in_range && p[k] >= 16 && p[k] <= 235;
        for (DWORD k = 1280u * 720; k < max; k += 991) in_range = in_range && p[k] >= 16 && p[k] <= 240;
        b->Unlock();
        EXPECT_TRUE(in_range);
      }
    }
    EXPECT_NEAR(static_cast<double>(last - first), 29 * 333'333.0, 29 * 3'400.0);

    ASSERT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(next(stream.get()), MEStreamStopped);
    EXPECT_EQ(next(source.get()), MESourceStopped);
    ASSERT_EQ(source->Shutdown(), S_OK);
    EXPECT_EQ(d->can_unload_now(), S_FALSE) << "the activator and source are still held";
    activator->ShutdownObject();
  }
  EXPECT_EQ(d->can_unload_now(), S_OK);
}

// A source started through the driver file, its stream, and a way to ask
// for one sample's bytes.
struct Started {
  ComPtr<IMFActivate> activator;
  ComPtr<IMFMediaSourceEx> source;
  ComPtr<IMFMediaStream2> stream;
  ~Started() {
    if (source) source->Shutdown();
  }
  HRESULT request(std::vector<uint8_t>* bytes, LONG* pitch) {
    if (HRESULT h = stream->RequestSample(nullptr); FAILED(h)) return h;
    ComPtr<IUnknown> v;
    if (next(stream.get(), &v) != MEMediaSample) return E_FAIL;
    ComPtr<IMFSample> s;
    v->QueryInterface(IID_IMFSample, s.put_void());
    ComPtr<IMFMediaBuffer> b;
    s->GetBufferByIndex(0, b.put());
    ComPtr<IMF2DBuffer2> b2;
    b->QueryInterface(IID_IMF2DBuffer2, b2.put_void());
    BYTE *line = nullptr, *start = nullptr;
    DWORD length = 0;
    b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &line, pitch, &start, &length);
    bytes->assign(start, start + length);
    b2->Unlock2D();
    return S_OK;
  }
};

bool start(Driver& d, HostSampleAllocator* allocator, int type_index, Started& out) {
  ComPtr<IClassFactory> factory;
  if (FAILED(d.get_class_object(CLSID_VCam, IID_IClassFactory, factory.put_void())) ||
      FAILED(factory->CreateInstance(nullptr, IID_IMFActivate, out.activator.put_void())) ||
      FAILED(out.activator->ActivateObject(IID_IMFMediaSourceEx, out.source.put_void())))
    return false;
  ComPtr<IMFSampleAllocatorControl> control;
  out.source->QueryInterface(IID_IMFSampleAllocatorControl, control.put_void());
  if (FAILED(control->SetDefaultAllocator(0, static_cast<IMFVideoSampleAllocatorEx*>(allocator)))) return false;
  ComPtr<IMFPresentationDescriptor> pd;
  out.source->CreatePresentationDescriptor(pd.put());
  pd->SelectStream(0);
  BOOL sel;
  ComPtr<IMFStreamDescriptor> sd;
  pd->GetStreamDescriptorByIndex(0, &sel, sd.put());
  ComPtr<IMFMediaTypeHandler> h;
  sd->GetMediaTypeHandler(h.put());
  ComPtr<IMFMediaType> type;
  h->GetMediaTypeByIndex(static_cast<DWORD>(type_index), type.put());
  h->SetCurrentMediaType(type.get());
  PROPVARIANT pos;
  PropVariantInit(&pos);
  if (FAILED(out.source->Start(pd.get(), nullptr, &pos))) return false;
  ComPtr<IUnknown> v;
  if (next(out.source.get(), &v) != MENewStream) return false;
  next(out.source.get());
  if (FAILED(v->QueryInterface(IID_IMFMediaStream2, out.stream.put_void()))) return false;
  next(out.stream.get());
  return true;
}

TEST(MfDriverFile, PaddedBottomUpAndShortBuffersFromTheAllocator) {
  OwnSystem own("vantora-mf-host-pitch");
  VirtualSystem& vs = own.vs;
  vs.advance_100ns(10'000'000);
  SystemGuard guard(vs);
  auto d = load_mf();
  ASSERT_TRUE(d);
  // The same placeholder picture, in the plain layout first.
  std::vector<uint8_t> plain, padded, up;
  LONG pitch = 0;
  {
    auto a = ComPtr<HostSampleAllocator>::adopt(new HostSampleAllocator);
    Started s;
    ASSERT_TRUE(start(*d, a.get(), 1, s));  // RGB32 1280 x 720
    ASSERT_EQ(s.request(&plain, &pitch), S_OK);
    EXPECT_EQ(pitch, 5120);
  }
  {
    auto a = ComPtr<HostSampleAllocator>::adopt(new HostSampleAllocator);
    a->padding = 64;
    Started s;
    ASSERT_TRUE(start(*d, a.get(), 1, s));
    ASSERT_EQ(s.request(&padded, &pitch), S_OK);
    ASSERT_EQ(pitch, 5184);
    int wrong = 0;
    for (int r = 0; r < 720; ++r) wrong += std::memcmp(&padded[size_t(r) * 5184], &plain[size_t(r) * 5120], 5120) != 0;
    EXPECT_EQ(wrong, 0);
  }
  {
    auto a = ComPtr<HostSampleAllocator>::adopt(new HostSampleAllocator);
    a->bottom_up = true;
    Started s;
    ASSERT_TRUE(start(*d, a.get(), 1, s));
    ASSERT_EQ(s.request(&up, &pitch), S_OK);
    ASSERT_EQ(pitch, -5120);
    int wrong = 0;  // picture row r sits r lines before the last
    for (int r = 0; r < 720; ++r) wrong += std::memcmp(&up[size_t(719 - r) * 5120], &plain[size_t(r) * 5120], 5120) != 0;
    EXPECT_EQ(wrong, 0);
  }
  {
    // NV12 with a padded pitch: both planes at that pitch.
    std::vector<uint8_t> nv12, nv12_padded;
    {
      auto a = ComPtr<HostSampleAllocator>::adopt(new HostSampleAllocator);
      Started s;
      ASSERT_TRUE(start(*d, a.get(), 0, s));
      ASSERT_EQ(s.request(&nv12, &pitch), S_OK);
    }
    auto a = ComPtr<HostSampleAllocator>::adopt(new HostSampleAllocator);
    a->padding = 128;
    Started s;
    ASSERT_TRUE(start(*d, a.get(), 0, s));
    ASSERT_EQ(s.request(&nv12_padded, &pitch), S_OK);
    ASSERT_EQ(pitch, 1408);
    int wrong = 0;
    for (int r = 0; r < 1080; ++r)
      wrong += std::memcmp(&nv12_padded[size_t(r) * 1408], &nv12[size_t(r) * 1280], 1280) != 0;
    EXPECT_EQ(wrong, 0);
  }
  {
    // One byte short: refused, no sample queued; the next request again.
    auto a = ComPtr<HostSampleAllocator>::adopt(new HostSampleAllocator);
    a->short_by = 1;
    Started s;
    ASSERT_TRUE(start(*d, a.get(), 0, s));
    EXPECT_EQ(s.stream->RequestSample(nullptr), hr(0xC00D36B1));  // MF_E_BUFFERTOOSMALL
    EXPECT_EQ(next(s.stream.get()), 0u);
    a->short_by = 0;
    std::vector<uint8_t> ok;
    EXPECT_EQ(s.request(&ok, &pitch), S_OK);
  }
}

// The driver's failure log, read as a host reads it: by its provider.
constexpr GUID FAILURE_LOG = make_guid(0x964D4572, 0xADB9, 0x4F3A, 0x81, 0x70, 0xFC, 0xBE, 0xCE, 0xC2, 0x74, 0x67);
constexpr IID IID_IMFMediaSource2 = make_guid(0xFBB03414, 0xD13B, 0x4786, 0x83, 0x19, 0x5A, 0xC5, 0x1F, 0xC0, 0xA1, 0x36);

IUnknown* identity_of(IUnknown* p) {
  ComPtr<IUnknown> u;
  p->QueryInterface(IID_IUnknown, u.put_void());
  return u.get();
}

// Each of the driver's four objects may be called from any thread: handed
// to another thread through the free-threaded marshaler it arrives as
// itself, and a weak reference to it resolves to it while it lives and to
// nothing once every reference has gone.
TEST(MfDriverFile, EveryObjectIsAgileMarshalsFreeThreadedAndHasWeakReferences) {
  OwnSystem own("vantora-mf-host-agile");
  SystemGuard guard(own.vs);
  auto d = load_mf();
  ASSERT_TRUE(d);
  struct Object {
    const char* what;
    ComPtr<IUnknown> held;
    ComPtr<IWeakReference> weak;
  };
  std::vector<Object> objects;
  {
    ComPtr<IClassFactory> factory;
    ComPtr<IMFActivate> activator;
    ComPtr<IMFMediaSourceEx> source;
    ComPtr<IMFAttributes> stream;
    ASSERT_TRUE(SUCCEEDED(d->get_class_object(CLSID_VCam, IID_IClassFactory, factory.put_void())) &&
                SUCCEEDED(factory->CreateInstance(nullptr, IID_IMFActivate, activator.put_void())) &&
                SUCCEEDED(activator->ActivateObject(IID_IMFMediaSourceEx, source.put_void())) &&
                SUCCEEDED(source->GetStreamAttributes(0, stream.put())));
    objects.push_back({"class factory", ComPtr<IUnknown>(factory.get()), nullptr});
    objects.push_back({"activator", ComPtr<IUnknown>(activator.get()), nullptr});
    objects.push_back({"media source", ComPtr<IUnknown>(source.get()), nullptr});
    objects.push_back({"media stream", ComPtr<IUnknown>(stream.get()), nullptr});
  }
  for (Object& o : objects) {
    SCOPED_TRACE(o.what);
    IUnknown* self = identity_of(o.held.get());
    ASSERT_NE(self, nullptr);
    for (const IID* iid : {&IID_IAgileObject, &IID_IMarshal, &IID_IWeakReferenceSource}) {
      ComPtr<IUnknown> q;
      ASSERT_EQ(o.held->QueryInterface(*iid, q.put_void()), S_OK) << guid_to_text(*iid);
      EXPECT_EQ(identity_of(q.get()), self) << guid_to_text(*iid);
    }
    ComPtr<IMarshal> marshal;
    ASSERT_EQ(query(o.held.get(), IID_IMarshal, marshal), S_OK);
    CLSID clsid{};
    ASSERT_EQ(marshal->GetUnmarshalClass(IID_IUnknown, self, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_InProcFreeMarshaler);

    ComPtr<IStream> wire;
    ASSERT_EQ(create_memory_stream(wire.put()), S_OK);
    ASSERT_EQ(CoMarshalInterface(wire.get(), IID_IUnknown, o.held.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL),
              S_OK);
    wire->Seek(0, STREAM_SEEK_SET, nullptr);
    IUnknown* arrived = std::async(std::launch::async, [&] {
      void* out = nullptr;
      return SUCCEEDED(CoUnmarshalInterface(wire.get(), IID_IUnknown, &out)) ? static_cast<IUnknown*>(out)
                                                                               : nullptr;
    }).get();
    ASSERT_EQ(arrived, self);
    arrived->Release();

    ComPtr<IWeakReferenceSource> source;
    ASSERT_EQ(query(o.held.get(), IID_IWeakReferenceSource, source), S_OK);
    ASSERT_EQ(source->GetWeakReference(o.weak.put()), S_OK);
    ComPtr<IUnknown> resolved;
    ASSERT_EQ(o.weak->Resolve(IID_IUnknown, resolved.put()), S_OK);
    EXPECT_EQ(resolved.get(), self);
  }
  EXPECT_EQ(d->can_unload_now(), S_FALSE);
  for (Object& o : objects) o.held.reset();
  EXPECT_EQ(d->can_unload_now(), S_OK) << "weak references keep nothing alive";
  for (Object& o : objects) {
    ComPtr<IUnknown> resolved;
    EXPECT_EQ(o.weak->Resolve(IID_IUnknown, resolved.put()), S_OK) << o.what;
    EXPECT_EQ(resolved.get(), nullptr) << o.what;
  }
}

TEST(MfDriverFile, FailuresAreLoggedAndAllIsFreedWithoutShutdown) {
  OwnSystem own("vantora-mf-host-log");
  VirtualSystem& vs = own.vs;
  SystemGuard guard(vs);
  std::vector<std::u16string> log;
  std::mutex m;
  install_trace_sink(FAILURE_LOG, [&](const TraceEvent& e) {
    std::lock_guard g(m);
    log.push_back(e.text);
  });
  auto has = [&](std::u16string_view text) {
    std::lock_guard g(m);
    for (const auto& l : log)
      if (l.find(text) != std::u16string::npos) return true;
    return false;
  };
  auto d = load_mf();
  ASSERT_TRUE(d);
  {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(d->get_class_object(CLSID_VCam, IID_IClassFactory, factory.put_void()), S_OK);
    ComPtr<IMFActivate> activator;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activator.put_void()), S_OK);
    factory.reset();
    ComPtr<IUnknown> none;
    EXPECT_EQ(activator->ActivateObject(IID_IMFMediaSource2, none.put_void()), E_NOINTERFACE);
    EXPECT_TRUE(has(u"Activator::ActivateObject failed on IID IMFMediaSource2"));
    ComPtr<IMFMediaSourceEx> source;
    ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSourceEx, source.put_void()), S_OK);
    ComPtr<IMFAttributes> a;
    EXPECT_EQ(source->GetStreamAttributes(1, a.put()), E_FAIL);
    EXPECT_TRUE(has(u"dwStreamIdentifier 1 is invalid"));
    ASSERT_EQ(source->GetStreamAttributes(0, a.put()), S_OK);
    EXPECT_EQ(d->can_unload_now(), S_FALSE);
  }
  // Every reference gone, the source never shut down: all freed.
  EXPECT_EQ(d->can_unload_now(), S_OK);
  install_trace_sink(FAILURE_LOG, nullptr);
}

}  // namespace
}  // namespace vantora::camera_host
