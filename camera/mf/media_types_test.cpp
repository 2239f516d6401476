#include <gtest/gtest.h>

#include "camera/mf/media_types.h"

namespace vantora::mf {
using namespace vantora::com;

namespace {

TEST(MfStreamTypes, TheFourTypesOfTheTableWithTheirNineAttributesInOrder) {
  IMFMediaType** types = nullptr;
  ASSERT_EQ(make_stream_types(&types), S_OK);
  struct Want {
    GUID subtype;
    UINT32 w, h, stride, bitrate;
  };
  const Want want[4] = {{MFVideoFormat_NV12, 1280, 720, 1280, 331'776'000},
                        {MFVideoFormat_RGB32, 1280, 720, 5120, 884'736'000},
                        {MFVideoFormat_NV12, 1920, 1080, 1920, 746'496'000},
                        {MFVideoFormat_RGB32, 1920, 1080, 7680, 1'990'656'000}};
  const GUID order[9] = {MF_MT_MAJOR_TYPE,   MF_MT_SUBTYPE,     MF_MT_FRAME_SIZE,
                         MF_MT_DEFAULT_STRIDE, MF_MT_INTERLACE_MODE, MF_MT_ALL_SAMPLES_INDEPENDENT,
                         MF_MT_FRAME_RATE,   MF_MT_AVG_BITRATE, MF_MT_PIXEL_ASPECT_RATIO};
  for (int i = 0; i < 4; ++i) {
    IMFMediaType* t = types[i];
    UINT32 count = 0;
    t->GetCount(&count);
    ASSERT_EQ(count, 9u);
    for (UINT32 k = 0; k < 9; ++k) {
      GUID key;
      PROPVARIANT v;
      PropVariantInit(&v);
      ASSERT_EQ(t->GetItemByIndex(k, &key, &v), S_OK);
      EXPECT_EQ(key, order[k]) << i << " item " << k;
      PropVariantClear(&v);
    }
    GUID g;
    UINT32 u = 0;
    UINT64 q = 0;
    t->GetMajorType(&g);
    EXPECT_EQ(g, MFMediaType_Video);
    t->GetGUID(MF_MT_SUBTYPE, &g);
    EXPECT_EQ(g, want[i].subtype);
    t->GetUINT64(MF_MT_FRAME_SIZE, &q);
    EXPECT_EQ(q, (UINT64{want[i].w} << 32) | want[i].h);
    t->GetUINT32(MF_MT_DEFAULT_STRIDE, &u);
    EXPECT_EQ(u, want[i].stride);
    t->GetUINT32(MF_MT_INTERLACE_MODE, &u);
    EXPECT_EQ(u, 2u);
    t->GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &u);
    EXPECT_EQ(u, 1u);
    t->GetUINT64(MF_MT_FRAME_RATE, &q);
    EXPECT_EQ(q, (UINT64{30} << 32) | 1);
    t->GetUINT32(MF_MT_AVG_BITRATE, &u);
    EXPECT_EQ(u, want[i].bitrate);
    t->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &q);
    EXPECT_EQ(q, (UINT64{1} << 32) | 1);
  }
  // A descriptor over them; type 0 as the current type, as the stream sets it.
  ComPtr<IMFStreamDescriptor> sd;
  ASSERT_EQ(MFCreateStreamDescriptor(0, 4, types, sd.put()), S_OK);
  ComPtr<IMFMediaTypeHandler> h;
  sd->GetMediaTypeHandler(h.put());
  EXPECT_EQ(h->SetCurrentMediaType(types[0]), S_OK);
  for (int i = 0; i < 4; ++i) types[i]->Release();
  CoTaskMemFree(types);
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(h->GetCurrentMediaType(current.put()), S_OK);
  UINT64 size = 0;
  current->GetUINT64(MF_MT_FRAME_SIZE, &size);
  EXPECT_EQ(size, (UINT64{1280} << 32) | 720);
  ComPtr<IMFMediaType> other;
  ASSERT_EQ(make_stream_type({false, 1920, 1080}, other.put()), S_OK);
  EXPECT_EQ(h->IsMediaTypeSupported(other.get(), nullptr), S_OK);
  ASSERT_EQ(make_stream_type({false, 640, 480}, other.put()), S_OK);
  EXPECT_EQ(h->IsMediaTypeSupported(other.get(), nullptr), MF_E_INVALIDMEDIATYPE);
}

}  // namespace
}  // namespace vantora::mf
