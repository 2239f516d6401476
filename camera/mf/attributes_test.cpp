#include <gtest/gtest.h>

#include <vector>

#include "camera/com/event_trace.h"
#include "camera/com/object.h"
#include "camera/mf/base_attributes.h"

namespace vantora::mf {
namespace {

constexpr GUID KEY = make_guid(0x1652C33D, 0xD6B2, 0x4012, 0xB8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xA3, 0x7D);
constexpr GUID OTHER = make_guid(0xC459A2E8, 0x3D2C, 0x4E44, 0xB1, 0x32, 0xFE, 0xE5, 0x15, 0x6C, 0x7B, 0xB0);

TEST(AttributeStore, TypedValuesInOrder) {
  ComPtr<IMFAttributes> a;
  ASSERT_EQ(MFCreateAttributes(a.put(), 0), S_OK);
  EXPECT_EQ(a->SetUINT64(KEY, (uint64_t{1280} << 32) | 720), S_OK);
  EXPECT_EQ(a->SetString(OTHER, u"Vantora Virtual Camera"), S_OK);
  UINT64 size = 0;
  EXPECT_EQ(a->GetUINT64(KEY, &size), S_OK);
  EXPECT_EQ(size >> 32, 1280u);
  UINT32 n32 = 0;
  EXPECT_EQ(a->GetUINT32(KEY, &n32), MF_E_INVALIDTYPE);
  EXPECT_EQ(a->GetUINT32(GUID_NULL, &n32), MF_E_ATTRIBUTENOTFOUND);
  UINT32 length = 0;
  EXPECT_EQ(a->GetStringLength(OTHER, &length), S_OK);
  EXPECT_EQ(length, 22u);
  WCHAR small[8];
  EXPECT_EQ(a->GetString(OTHER, small, 8, nullptr), E_NOT_SUFFICIENT_BUFFER);
  const uint8_t blob[3] = {1, 2, 3};
  EXPECT_EQ(a->SetBlob(KEY, blob, 3), S_OK) << "replaces, keeps its place";
  GUID first{};
  EXPECT_EQ(a->GetItemByIndex(0, &first, nullptr), S_OK);
  EXPECT_EQ(first, KEY);
  ComPtr<IMFAttributes> b;
  ASSERT_EQ(MFCreateAttributes(b.put(), 0), S_OK);
  ASSERT_EQ(a->CopyAllItems(b.get()), S_OK);
  BOOL same = 0;
  EXPECT_EQ(a->Compare(b.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
  EXPECT_TRUE(same);
  b->SetUINT32(GUID_NULL, 1);
  EXPECT_EQ(a->Compare(b.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
  EXPECT_FALSE(same);
  EXPECT_EQ(a->Compare(b.get(), MF_ATTRIBUTES_MATCH_OUR_ITEMS, &same), S_OK);
  EXPECT_TRUE(same);
}

class Attributed final : public CBaseAttributes<Object<IMFAttributes>> {
 public:
  Attributed() { set_diagnostic_name(u"ActivatorAtts"); }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFAttributes, static_cast<IMFAttributes*>(this)}});
  }
};

TEST(BaseAttributes, ChecksAreReportedOnceAndStoreAnswersPassThrough) {
  std::vector<com::TraceEvent> events;
  com::install_trace_sink(FAILURE_LOG_PROVIDER, [&](const com::TraceEvent& e) { events.push_back(e); });
  failure_log_attach();
  auto a = ComPtr<Attributed>::adopt(new Attributed());
  EXPECT_EQ(a->diagnostic_name(), u"ActivatorAtts");
  GUID out = KEY;
  EXPECT_EQ(a->GetGUID(OTHER, &out), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(out, GUID_NULL) << "cleared before forwarding";
  EXPECT_TRUE(events.empty()) << "the store's own answer is not reported";
  EXPECT_EQ(a->GetBlobSize(KEY, nullptr), E_INVALIDARG);
  EXPECT_EQ(events.size(), 1u);
  MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_BLOB;
  EXPECT_EQ(a->GetItemType(KEY, &type), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(static_cast<int>(type), 0);
  EXPECT_EQ(a->Compare(nullptr, MF_ATTRIBUTES_MATCH_ALL_ITEMS, nullptr), E_INVALIDARG);
  EXPECT_EQ(events.size(), 2u);
  failure_log_detach();
  com::install_trace_sink(FAILURE_LOG_PROVIDER, nullptr);
}

}  // namespace
}  // namespace vantora::mf
