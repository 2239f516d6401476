#include <gtest/gtest.h>

#include "camera/com/mf_sample.h"

namespace vantora::com {
namespace {

TEST(MfSample, TimesBuffersAndLengths) {
  ComPtr<IMFSample> s;
  ASSERT_EQ(MFCreateSample(s.put()), S_OK);
  LONGLONG t = 0;
  EXPECT_EQ(s->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
  EXPECT_EQ(s->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
  s->SetSampleTime(333'333);
  EXPECT_EQ(s->GetSampleTime(&t), S_OK);
  EXPECT_EQ(t, 333'333);
  ComPtr<IMFMediaBuffer> got;
  EXPECT_EQ(s->GetBufferByIndex(0, got.put()), E_INVALIDARG);
  EXPECT_EQ(s->AddBuffer(nullptr), E_INVALIDARG);

  ComPtr<IMFMediaBuffer> plain, two_d;
  ASSERT_EQ(MFCreateMemoryBuffer(100, plain.put()), S_OK);
  ASSERT_EQ(create_2d_buffer(64, 48, -16, two_d.put()), S_OK);
  EXPECT_EQ(create_2d_buffer(64, 65, 16, got.put()), E_INVALIDARG);
  ComPtr<IMF2DBuffer2> b2;
  EXPECT_EQ(plain->QueryInterface(IID_IMF2DBuffer2, b2.put_void()), E_NOINTERFACE);
  ASSERT_EQ(two_d->QueryInterface(IID_IMF2DBuffer2, b2.put_void()), S_OK);
  s->AddBuffer(plain.get());
  s->AddBuffer(two_d.get());
  DWORD n = 0;
  EXPECT_EQ(s->GetBufferCount(&n), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(s->GetTotalLength(&n), S_OK);
  EXPECT_EQ(n, 64u);  // the plain buffer's current length is 0
  EXPECT_EQ(plain->SetCurrentLength(101), E_INVALIDARG);

  BYTE *line = nullptr, *start = nullptr;
  LONG pitch = 0;
  DWORD length = 0;
  EXPECT_EQ(b2->Unlock2D(), MF_E_INVALIDREQUEST);
  EXPECT_EQ(b2->GetScanline0AndPitch(&line, &pitch), MF_E_INVALIDREQUEST);
  ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_Write, &line, &pitch, &start, &length), S_OK);
  EXPECT_EQ(line - start, 48);
  EXPECT_EQ(pitch, -16);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(b2->Unlock2D(), S_OK);
  EXPECT_EQ(b2->Unlock2D(), MF_E_INVALIDREQUEST);
  EXPECT_EQ(s->GetBufferByIndex(1, got.put()), S_OK);
  EXPECT_EQ(got.get(), two_d.get());
  EXPECT_EQ(s->RemoveBufferByIndex(2), E_INVALIDARG);
  EXPECT_EQ(s->RemoveBufferByIndex(0), S_OK);
  EXPECT_EQ(s->ConvertToContiguousBuffer(got.put()), S_OK);
  EXPECT_EQ(got.get(), two_d.get());
}

}  // namespace
}  // namespace vantora::com
