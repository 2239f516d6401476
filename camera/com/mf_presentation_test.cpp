#include <gtest/gtest.h>

#include "camera/com/mf_presentation.h"

namespace vantora::com {
namespace {

ComPtr<IMFMediaType> video(UINT32 w, UINT32 h, UINT32 fps, const GUID& sub = MFVideoFormat_NV12) {
  ComPtr<IMFMediaType> t;
  MFCreateMediaType(t.put());
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetGUID(MF_MT_SUBTYPE, sub);
  t->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{w} << 32) | h);
  t->SetUINT64(MF_MT_FRAME_RATE, (UINT64{fps} << 32) | 1);
  return t;
}

TEST(MfPresentationDescriptor, SelectionIsPerDescriptorAndClonesAreApart) {
  ComPtr<IMFMediaType> t = video(1280, 720, 30);
  IMFMediaType* types[1] = {t.get()};
  ComPtr<IMFStreamDescriptor> sd;
  ASSERT_EQ(MFCreateStreamDescriptor(0, 1, types, sd.put()), S_OK);
  IMFStreamDescriptor* list[1] = {sd.get()};
  ComPtr<IMFPresentationDescriptor> pd;
  EXPECT_EQ(MFCreatePresentationDescriptor(0, list, pd.put()), E_INVALIDARG);
  ASSERT_EQ(MFCreatePresentationDescriptor(1, list, pd.put()), S_OK);
  DWORD n = 0;
  pd->GetStreamDescriptorCount(&n);
  EXPECT_EQ(n, 1u);
  BOOL selected = 1;
  ComPtr<IMFStreamDescriptor> got;
  ASSERT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, got.put()), S_OK);
  EXPECT_FALSE(selected);
  EXPECT_EQ(got.get(), sd.get());
  EXPECT_EQ(pd->GetStreamDescriptorByIndex(1, &selected, got.put()), E_INVALIDARG);
  EXPECT_EQ(pd->SelectStream(1), E_INVALIDARG);
  pd->SetUINT32(MF_MT_AVG_BITRATE, 3);
  ComPtr<IMFPresentationDescriptor> clone;
  ASSERT_EQ(pd->Clone(clone.put()), S_OK);
  clone->SelectStream(0);
  pd->GetStreamDescriptorByIndex(0, &selected, got.put());
  EXPECT_FALSE(selected);
  clone->GetStreamDescriptorByIndex(0, &selected, got.put());
  EXPECT_TRUE(selected);
  EXPECT_EQ(got.get(), sd.get());
  UINT32 v = 0;
  EXPECT_EQ(clone->GetUINT32(MF_MT_AVG_BITRATE, &v), S_OK);
  EXPECT_EQ(v, 3u);
}

TEST(MfSensorProfile, FiltersByFrameRateSizeAndSubtype) {
  ComPtr<IMFSensorProfile> p;
  const GUID type = make_guid(0xB4894D81, 0x62B7, 0x4EEC, 0x87, 0x40, 0x80, 0x65, 0x8C, 0x4A, 0x9D, 0x3E);
  ASSERT_EQ(MFCreateSensorProfile(type, 0, nullptr, p.put()), S_OK);
  BOOL ok = 0;
  EXPECT_EQ(p->IsMediaTypeSupported(0, video(1280, 720, 30).get(), &ok), S_OK);
  EXPECT_TRUE(ok);  // no filter: everything
  EXPECT_EQ(p->AddProfileFilter(0, u"((RES==;FRT>=60,1;SUT==))"), S_OK);
  p->IsMediaTypeSupported(0, video(1280, 720, 30).get(), &ok);
  EXPECT_FALSE(ok);
  p->IsMediaTypeSupported(0, video(1280, 720, 60).get(), &ok);
  EXPECT_TRUE(ok);
  p->IsMediaTypeSupported(1, video(1280, 720, 30).get(), &ok);
  EXPECT_TRUE(ok);  // another stream's filters do not apply
  EXPECT_EQ(p->AddProfileFilter(0, u"((RES==1920,1080;SUT=={00000016-0000-0010-8000-00AA00389B71}))"), S_OK);
  p->IsMediaTypeSupported(0, video(1920, 1080, 30, MFVideoFormat_RGB32).get(), &ok);
  EXPECT_TRUE(ok);  // one set of the two is enough
  p->IsMediaTypeSupported(0, video(1920, 1080, 30).get(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(p->AddProfileFilter(0, u"(RES==)"), E_INVALIDARG);
  EXPECT_EQ(p->AddProfileFilter(0, u"((XYZ==1))"), E_INVALIDARG);

  ComPtr<IMFSensorProfileCollection> c;
  ASSERT_EQ(MFCreateSensorProfileCollection(c.put()), S_OK);
  c->AddProfile(p.get());
  EXPECT_EQ(c->GetProfileCount(), 1u);
  SENSORPROFILEID id{type, 0, 0};
  ComPtr<IMFSensorProfile> found;
  EXPECT_EQ(c->FindProfile(&id, found.put()), S_OK);
  EXPECT_EQ(found.get(), p.get());
  c->RemoveProfile(&id);
  EXPECT_EQ(c->GetProfileCount(), 0u);
}

}  // namespace
}  // namespace vantora::com
