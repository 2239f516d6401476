#include <gtest/gtest.h>

#include "camera/com/mf_media_type.h"

namespace vantora::com {
namespace {

ComPtr<IMFMediaType> video(const GUID& subtype, UINT64 size) {
  ComPtr<IMFMediaType> t;
  EXPECT_EQ(MFCreateMediaType(t.put()), S_OK);
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetGUID(MF_MT_SUBTYPE, subtype);
  t->SetUINT64(MF_MT_FRAME_SIZE, size);
  return t;
}

TEST(MfMediaType, MajorTypeCompressionAndEquality) {
  EXPECT_EQ(MFCreateMediaType(nullptr), E_POINTER);
  ComPtr<IMFMediaType> empty;
  ASSERT_EQ(MFCreateMediaType(empty.put()), S_OK);
  GUID major;
  EXPECT_EQ(empty->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
  BOOL compressed = 0;
  EXPECT_EQ(empty->IsCompressedFormat(&compressed), S_OK);
  EXPECT_TRUE(compressed);

  ComPtr<IMFMediaType> a = video(MFVideoFormat_NV12, 1280ull << 32 | 720), b = video(MFVideoFormat_NV12, 1280ull << 32 | 720);
  EXPECT_EQ(a->GetMajorType(&major), S_OK);
  EXPECT_EQ(major, MFMediaType_Video);
  a->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  EXPECT_EQ(a->IsCompressedFormat(&compressed), S_OK);
  EXPECT_FALSE(compressed);
  DWORD flags = 0;
  EXPECT_EQ(a->IsEqual(b.get(), &flags), S_FALSE);  // a has one item more
  EXPECT_EQ(flags, MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA);
  b->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  EXPECT_EQ(a->IsEqual(b.get(), &flags), S_OK);
  EXPECT_EQ(flags, 0xFu);
  const UINT8 user[2] = {1, 2};
  b->SetBlob(MF_MT_USER_DATA, user, 2);
  EXPECT_EQ(a->IsEqual(b.get(), &flags), S_FALSE);
  EXPECT_EQ(flags, 0x7u);  // user data is not format data
  ComPtr<IMFMediaType> rgb = video(MFVideoFormat_RGB32, 1280ull << 32 | 720);
  EXPECT_EQ(rgb->IsEqual(video(MFVideoFormat_NV12, 1280ull << 32 | 720).get(), &flags), S_FALSE);
  EXPECT_EQ(flags, MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA);
  EXPECT_EQ(a->IsEqual(empty.get(), &flags), MF_E_INVALIDTYPE);
  EXPECT_EQ(a->IsEqual(nullptr, &flags), E_POINTER);
  void* rep = &flags;
  EXPECT_EQ(a->GetRepresentation(GUID_NULL, &rep), E_NOTIMPL);
  EXPECT_EQ(rep, nullptr);

  ComPtr<IMFAttributes> as_attributes;
  EXPECT_EQ(a->QueryInterface(IID_IMFAttributes, as_attributes.put_void()), S_OK);
  UINT32 count = 0;
  as_attributes->GetCount(&count);
  EXPECT_EQ(count, 4u);
}

TEST(MfStreamDescriptor, HandlerListsAcceptsAndKeepsTheCurrentType) {
  ComPtr<IMFMediaType> nv12 = video(MFVideoFormat_NV12, 1280ull << 32 | 720);
  ComPtr<IMFMediaType> rgb = video(MFVideoFormat_RGB32, 1280ull << 32 | 720);
  IMFMediaType* list[2] = {nv12.get(), rgb.get()};
  ComPtr<IMFStreamDescriptor> sd;
  EXPECT_EQ(MFCreateStreamDescriptor(0, 0, list, sd.put()), E_INVALIDARG);
  IMFMediaType* with_null[2] = {nv12.get(), nullptr};
  EXPECT_EQ(MFCreateStreamDescriptor(0, 2, with_null, sd.put()), E_INVALIDARG);
  ASSERT_EQ(MFCreateStreamDescriptor(7, 2, list, sd.put()), S_OK);
  DWORD id = 0;
  EXPECT_EQ(sd->GetStreamIdentifier(&id), S_OK);
  EXPECT_EQ(id, 7u);

  ComPtr<IMFMediaTypeHandler> h;
  ASSERT_EQ(sd->GetMediaTypeHandler(h.put()), S_OK);
  ComPtr<IMFMediaTypeHandler> queried;
  EXPECT_EQ(sd->QueryInterface(IID_IMFMediaTypeHandler, queried.put_void()), S_OK);
  EXPECT_EQ(queried.get(), h.get());
  DWORD count = 0;
  EXPECT_EQ(h->GetMediaTypeCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  ComPtr<IMFMediaType> got;
  EXPECT_EQ(h->GetMediaTypeByIndex(1, got.put()), S_OK);
  EXPECT_EQ(got.get(), rgb.get());
  EXPECT_EQ(h->GetMediaTypeByIndex(2, got.put()), MF_E_NO_MORE_TYPES);
  EXPECT_EQ(got.get(), nullptr);
  EXPECT_EQ(h->GetCurrentMediaType(got.put()), MF_E_NOT_INITIALIZED);
  GUID major;
  EXPECT_EQ(h->GetMajorType(&major), S_OK);
  EXPECT_EQ(major, MFMediaType_Video);

  EXPECT_EQ(h->IsMediaTypeSupported(video(MFVideoFormat_RGB32, 1280ull << 32 | 720).get(), nullptr), S_OK);
  EXPECT_EQ(h->IsMediaTypeSupported(video(MFVideoFormat_RGB32, 1920ull << 32 | 1080).get(), nullptr),
            MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(h->SetCurrentMediaType(nullptr), E_POINTER);
  EXPECT_EQ(h->SetCurrentMediaType(rgb.get()), S_OK);
  EXPECT_EQ(h->GetCurrentMediaType(got.put()), S_OK);
  EXPECT_EQ(got.get(), rgb.get());

  // The descriptor's own attributes are its own store.
  EXPECT_EQ(sd->SetUINT32(MF_MT_AVG_BITRATE, 5), S_OK);
  UINT32 n = 0;
  EXPECT_EQ(sd->GetCount(&n), S_OK);
  EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace vantora::com
