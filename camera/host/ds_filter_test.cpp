// The DirectShow driver file as a client sees it: loaded from the build,
// asked through its entry points, its filter and "Capture" pin negotiated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "camera/host/driver.h"
#include "camera/host/test_support.h"

namespace vantora::camera_host {
namespace {

TEST(DsDriverFile, ExportsExactlyItsTwoEntryPoints) {
  // nm -D reads the dynamic symbol table, the names a client could look up, so an internal symbol
  // that leaks out of the library fails the comparison below.
  FILE* p = ::popen(("nm -D --defined-only '" + std::string(VANTORA_DS_DRIVER) + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char addr[64], type[8], name[400];
    // A defined symbol's line has three fields: address, type and name. The widths in the format
    // are one less than each array, leaving room for the terminator.
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
  }
  // A non-zero status means nm itself failed, which is worth telling apart from a wrong list of
  // names.
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
}

TEST(DsDriverFile, ClassObjectAndUnloading) {
  auto d = load_driver();
  ASSERT_TRUE(d);
  // Starts as a non-null value so that the null check after the failed call proves the driver
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  constexpr CLSID other = make_guid(0xFA989F98, 0xCBFC, 0x4380, 0xA3, 0xF0, 0xD8, 0xA4, 0x9A, 0x42, 0x67, 0x84);
  EXPECT_EQ(d->get_class_object(other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The class is right but a class factory is not a pin, so the refusal now concerns the
  // interface, not the class.
  EXPECT_EQ(d->get_class_object(CLSID_VantoraCameraDS, IID_IPin, &out), E_NOINTERFACE);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(d->get_class_object(CLSID_VantoraCameraDS, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(d->can_unload_now(), S_FALSE) << "a factory is held";
  {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    // With the factory gone, the filter alone has to keep the driver from being unloadable.
    factory.reset();
    EXPECT_EQ(d->can_unload_now(), S_FALSE) << "a filter lives";
    CLSID clsid;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VantoraCameraDS);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
    IPin* got[2] = {};
    ULONG fetched = 0;
    // Asking for two pins and getting S_FALSE with one fetched shows that the filter has exactly
    // one pin.
    EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    PIN_INFO info{};
    ASSERT_EQ(got[0]->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Capture");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    // QueryPinInfo hands out a counted reference to the filter. Without this release, and the
    // pin's below, the filter would outlive the block and the last unload check would fail.
    info.pFilter->Release();
    got[0]->Release();
    WCHAR* vendor = nullptr;
    EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(query(filter.get(), IID_IAMovieSetup, setup), S_OK);
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    ComPtr<IUnknown> nothing;
    EXPECT_EQ(query(filter.get(), IID_IMemInputPin, nothing), E_NOINTERFACE);
    EXPECT_EQ(nothing.get(), nullptr);
  }
  // The block's end has released the filter, the enumerator and the setup interface, so nothing of
  // the driver's is held.
  EXPECT_EQ(d->can_unload_now(), S_OK);
}

TEST(DsStreamConfig, CapabilitiesFromFilterAndPinAlike) {
  auto d = load_driver();
  ASSERT_TRUE(d);
  auto s = open_session(*d, {}, false);
  ASSERT_TRUE(s) << s.error();
  ComPtr<IAMStreamConfig> on_filter, on_pin;
  ASSERT_EQ(query(s->filter.get(), IID_IAMStreamConfig, on_filter), S_OK);
  ASSERT_EQ(query(s->capture.get(), IID_IAMStreamConfig, on_pin), S_OK);
  // The same checks run on both interfaces, since a client may ask either object for its stream
  // configuration.
  for (IAMStreamConfig* c : {on_filter.get(), on_pin.get()}) {
    int count = 0, size = 0;
    EXPECT_EQ(c->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 128);
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    // The valid indexes are 0 and 1. S_FALSE is a success code, so a caller testing with SUCCEEDED
    // would take these calls as having worked.
    EXPECT_EQ(c->GetStreamCaps(2, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
    EXPECT_EQ(c->GetStreamCaps(-1, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
    ASSERT_EQ(c->GetStreamCaps(1, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    ASSERT_NE(mt, nullptr);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 1920);
    EXPECT_EQ(vih->bmiHeader.biHeight, 1080);
    // 1920 x 1080 x 3 bytes is 6,220,800 a picture; times 8 bits and 30 pictures a second that is
    // 1,492,992,000.
    EXPECT_EQ(vih->dwBitRate, 1'492'992'000u);
    EXPECT_EQ(vih->AvgTimePerFrame, 333'333);
    EXPECT_EQ(mt->lSampleSize, 6'220'800u);
    EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
    EXPECT_EQ(caps.MaxOutputSize.cx, 1920);
    EXPECT_EQ(caps.MinOutputSize.cy, 1080);
    EXPECT_EQ(caps.OutputGranularityX, 1);
    EXPECT_EQ(caps.MinFrameInterval, 333'333);
    EXPECT_EQ(caps.MaxBitsPerSecond, 1'492'992'000);
    // The caller owns the media type it was given, format block included, and has to free it on
    // each round.
    delete_media_type(mt);
  }
  AM_MEDIA_TYPE* format = nullptr;
  ASSERT_EQ(on_pin->GetFormat(&format), S_OK);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(format->pbFormat)->bmiHeader.biWidth, 1280)
      << "unconnected, nothing set";
  delete_media_type(format);
}

// Lists the sizes a pin offers, in its own order, by taking one type at a time until Next stops
// giving S_OK. Each type is freed once its size is read. A pin that gives no enumerator yields an
// empty list, which fails the callers' comparisons.
std::vector<std::pair<LONG, LONG>> enumerate(IPin* pin) {
  std::vector<std::pair<LONG, LONG>> sizes;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.put()))) return sizes;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  while (types->Next(1, &mt, &got) == S_OK && got == 1) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    sizes.emplace_back(vih->bmiHeader.biWidth, vih->bmiHeader.biHeight);
    delete_media_type(mt);
  }
  return sizes;
}

TEST(DsStreamConfig, SetFormatNarrowsTheOfferAndRefusesOthers) {
  auto d = load_driver();
  ASSERT_TRUE(d);
  auto s = open_session(*d, {}, false);
  ASSERT_TRUE(s) << s.error();
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(query(s->capture.get(), IID_IAMStreamConfig, config), S_OK);
  using Sizes = std::vector<std::pair<LONG, LONG>>;
  EXPECT_EQ(enumerate(s->capture.get()), (Sizes{{1280, 720}, {1920, 1080}}));

  struct Refused {
    MediaType mt;
    const char* what;
  };
  // Each entry departs from the offer in one respect: row order, bit depth or size. A negative
  // height is how a bitmap header states top-down rows.
  Refused refused[] = {{rgb24(1920, -1080), "top-down"}, {rgb24(1920, 1080, 333'333, 32), "32-bit"},
                       {rgb24(640, 480), "640 x 480"}};
  for (auto& r : refused) EXPECT_EQ(config->SetFormat(&r.mt.get()), VFW_E_INVALIDMEDIATYPE) << r.what;

  MediaType full = rgb24(1920, 1080);
  ASSERT_EQ(config->SetFormat(&full.get()), S_OK);
  MediaType small = rgb24(1280, 720);
  // QueryAccept answers a refusal with S_FALSE, not a failure code, so the exact value is
  // compared. The direct connection that follows has to refuse the same type with a real error.
  EXPECT_EQ(s->capture->QueryAccept(&small.get()), S_FALSE);
  EXPECT_EQ(s->graph->ConnectDirect(s->capture.get(), s->sink.get(), &small.get()), VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_EQ(config->SetFormat(nullptr), S_OK);
  EXPECT_EQ(s->capture->QueryAccept(&small.get()), S_OK) << "null lifts the restriction";
  EXPECT_EQ(enumerate(s->capture.get()), (Sizes{{1280, 720}, {1920, 1080}}));

  ASSERT_EQ(s->graph->ConnectDirect(s->capture.get(), s->sink.get(), nullptr), S_OK);
  ASSERT_EQ(s->filter->Run(0), S_OK);
  // The format is one the pin offers, so the refusal comes from the filter running and not from
  // the type.
  EXPECT_EQ(config->SetFormat(&full.get()), VFW_E_NOT_STOPPED);
  ASSERT_EQ(s->filter->Stop(), S_OK);
}

TEST(DsStreamConfig, ASetFormatIsListedFirstAndIsTheOneConnected) {
  auto d = load_driver();
  ASSERT_TRUE(d);
  using Size = std::pair<LONG, LONG>;
  struct Case {
    std::optional<Size> set;
    std::vector<Size> listed;
  };
  const Case cases[] = {
      {std::nullopt, {{1280, 720}, {1920, 1080}}},
      {Size{1920, 1080}, {{1920, 1080}, {1280, 720}, {1920, 1080}}},
      {Size{1280, 720}, {{1280, 720}, {1280, 720}, {1920, 1080}}},
  };
  for (const Case& c : cases) {
    // With nothing set, the connection is expected to take the first usual entry, 1280 x 720.
    const Size expected = c.set.value_or(Size{1280, 720});
    SCOPED_TRACE(testing::Message() << "set " << (c.set ? expected.first : 0));
    // A new session for each case keeps a format set in one from carrying over to the next.
    auto s = open_session(*d, {}, false);
    ASSERT_TRUE(s) << s.error();
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(query(s->capture.get(), IID_IAMStreamConfig, config), S_OK);
    if (c.set) {
      MediaType chosen = rgb24(c.set->first, c.set->second);
      ASSERT_EQ(config->SetFormat(&chosen.get()), S_OK);
    }
    EXPECT_EQ(enumerate(s->capture.get()), c.listed);
    // A listed size the pin then refuses does not derail the connection.
    ASSERT_EQ(s->graph->ConnectDirect(s->capture.get(), s->sink.get(), nullptr), S_OK);
    EXPECT_EQ(size_of(s->sink->connection_type()), expected);
  }
}

TEST(DsStreamConfig, ANewFormatWhileConnectedReconnectsThroughTheGraph) {
  auto d = load_driver();
  ASSERT_TRUE(d);
  auto s = open_session(*d, {});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->connected, S_OK);
  EXPECT_EQ(size_of(s->sink->connection_type()), (std::pair<LONG, LONG>{1280, 720}));
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(query(s->filter.get(), IID_IAMStreamConfig, config), S_OK);
  MediaType full = rgb24(1920, 1080);
  // The pin itself offers this size; it is the connected sink that turns it down, and SetFormat
  // has to pass that on as a refusal.
  s->sink->set_accepts(false);
  EXPECT_EQ(config->SetFormat(&full.get()), VFW_E_INVALIDMEDIATYPE) << "downstream refuses it";
  s->sink->set_accepts(true);
  ASSERT_EQ(config->SetFormat(&full.get()), S_OK);
  // A count of one shows that the refused attempt above did not reconnect anything.
  EXPECT_EQ(s->graph->reconnects(), 1);
  EXPECT_EQ(size_of(s->sink->connection_type()), (std::pair<LONG, LONG>{1920, 1080}));
  AM_MEDIA_TYPE* format = nullptr;
  // While connected, GetFormat has to report the new connection's type, not the 1280 x 720 it
  // began with.
  ASSERT_EQ(config->GetFormat(&format), S_OK);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(format->pbFormat)->bmiHeader.biWidth, 1920);
  delete_media_type(format);
}

TEST(DsPinProperties, CaptureCategory) {
  auto d = load_driver();
  ASSERT_TRUE(d);
  auto s = open_session(*d, {}, false);
  ASSERT_TRUE(s) << s.error();
  ComPtr<IKsPropertySet> props;
  ASSERT_EQ(query(s->capture.get(), IID_IKsPropertySet, props), S_OK);
  DWORD returned = 0;
  // A null buffer with a place for the count is a size query: it succeeds and reports the 16 bytes
  // of a GUID.
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, 0, nullptr, 0, nullptr, 0, &returned), S_OK);
  EXPECT_EQ(returned, 16u);
  uint8_t buf[16];
  // One byte less than a GUID needs, so the call has to fail and not write part of it.
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, 0, nullptr, 0, buf, 15, &returned), E_UNEXPECTED);
  GUID category{};
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, 0, nullptr, 0, &category, 16, nullptr), S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
  // With neither a buffer nor a count there is nowhere to put an answer. The call before shows
  // that the count alone may be left out.
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, 0, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
  // FORMAT_VideoInfo serves here as a GUID that is not the pin property set; the next call has the
  // right set but an unknown property.
  EXPECT_EQ(props->Get(FORMAT_VideoInfo, 0, nullptr, 0, &category, 16, nullptr), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, 1, nullptr, 0, &category, 16, nullptr), E_PROP_ID_UNSUPPORTED);
  DWORD support = 0;
  EXPECT_EQ(props->QuerySupported(AMPROPSETID_Pin, 0, &support), S_OK);
  EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET);
  EXPECT_EQ(props->Set(AMPROPSETID_Pin, 0, nullptr, 0, &category, 16), E_NOTIMPL);
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(query(s->capture.get(), IID_IQualityControl, quality), S_OK);
  // Quality messages are accepted even with no sender and an empty message.
  EXPECT_EQ(quality->Notify(nullptr, Quality{}), S_OK);
}

}  // namespace
}  // namespace vantora::camera_host
