#include "camera/com/mf_presentation.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "camera/com/object.h"
#include "camera/com/text.h"

namespace vantora::com {
namespace {

class PresentationDescriptor final : public Object<IMFPresentationDescriptor> {
 public:
  PresentationDescriptor(IMFAttributes* store, std::vector<ComPtr<IMFStreamDescriptor>> streams,
                         std::vector<bool> selected)
      : store_(ComPtr<IMFAttributes>::adopt(store)), streams_(std::move(streams)), selected_(std::move(selected)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFPresentationDescriptor, this}, {&IID_IMFAttributes, this}});
  }
  VCAM_FORWARD_ATTRIBUTES(store_)

  HRESULT GetStreamDescriptorCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected, IMFStreamDescriptor** descriptor) override {
    if (!selected || !descriptor) return E_POINTER;
    *descriptor = nullptr;
    if (index >= streams_.size()) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *selected = selected_[index] ? 1 : 0;
    *descriptor = ComPtr<IMFStreamDescriptor>(streams_[index]).detach();
    return S_OK;
  }
  HRESULT SelectStream(DWORD index) override { return select(index, true); }
  HRESULT DeselectStream(DWORD index) override { return select(index, false); }
  HRESULT Clone(IMFPresentationDescriptor** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    IMFAttributes* store = nullptr;
    if (HRESULT h = MFCreateAttributes(&store, 4); FAILED(h)) return h;
    if (HRESULT h = store_->CopyAllItems(store); FAILED(h)) {
      store->Release();
      return h;
    }
    std::lock_guard lock(mutex_);
    *out = new (std::nothrow) PresentationDescriptor(store, streams_, selected_);
    if (!*out) {
      store->Release();
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  HRESULT select(DWORD index, bool on) {
    if (index >= streams_.size()) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    selected_[index] = on;
    return S_OK;
  }

  ComPtr<IMFAttributes> store_;
  const std::vector<ComPtr<IMFStreamDescriptor>> streams_;
  std::mutex mutex_;
  std::vector<bool> selected_;
};

// One condition of a filter set.
struct Condition {
  std::string key, op, value;
};
using FilterSet = std::vector<Condition>;

bool parse_filter(const std::string& text, std::vector<FilterSet>& sets) {
  // "((A;B)(C))": sets in parentheses inside one pair.
  if (text.size() < 4 || text.front() != '(' || text.back() != ')') return false;
  const std::string inner = text.substr(1, text.size() - 2);
  size_t i = 0;
  while (i < inner.size()) {
    if (inner[i] != '(') return false;
    const size_t close = inner.find(')', i);
    if (close == std::string::npos) return false;
    FilterSet set;
    std::string body = inner.substr(i + 1, close - i - 1);
    size_t start = 0;
    while (start <= body.size()) {
      size_t semi = body.find(';', start);
      if (semi == std::string::npos) semi = body.size();
      const std::string c = body.substr(start, semi - start);
      if (!c.empty()) {
        if (c.size() < 5) return false;
        Condition cond{c.substr(0, 3), "", ""};
        size_t op_end = 3;
        while (op_end < c.size() && std::string("=!<>").find(c[op_end]) != std::string::npos) ++op_end;
        cond.op = c.substr(3, op_end - 3);
        cond.value = c.substr(op_end);
        if (cond.key != "RES" && cond.key != "FRT" && cond.key != "SUT") return false;
        if (cond.op != "==" && cond.op != "!=" && cond.op != "<=" && cond.op != ">=" && cond.op != "<" &&
            cond.op != ">")
          return false;
        set.push_back(std::move(cond));
      }
      start = semi + 1;
    }
    sets.push_back(std::move(set));
    i = close + 1;
  }
  return !sets.empty();
}

bool compare(double a, const std::string& op, double b) {
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == "<=") return a <= b;
  if (op == ">=") return a >= b;
  if (op == "<") return a < b;
  return a > b;
}

bool pair_of(const std::string& v, double& a, double& b) {
  const size_t comma = v.find(',');
  if (comma == std::string::npos) return false;
  char* end = nullptr;
  a = std::strtod(v.c_str(), &end);
  if (end != v.c_str() + comma) return false;
  b = std::strtod(v.c_str() + comma + 1, &end);
  return *end == '\0';
}

bool holds(const Condition& c, IMFMediaType* type) {
  if (c.value.empty()) return true;
  if (c.key == "SUT") {
    const auto want = guid_from_text(c.value);
    GUID sub;
    if (!want || FAILED(type->GetGUID(MF_MT_SUBTYPE, &sub))) return false;
    return c.op == "==" ? sub == *want : c.op == "!=" ? sub != *want : false;
  }
  double a = 0, b = 0;
  if (!pair_of(c.value, a, b)) return false;
  UINT64 packed = 0;
  if (FAILED(type->GetUINT64(c.key == "RES" ? MF_MT_FRAME_SIZE : MF_MT_FRAME_RATE, &packed))) return false;
  const double hi = static_cast<double>(packed >> 32), lo = static_cast<double>(packed & 0xFFFFFFFFu);
  if (c.key == "RES") {
    if (c.op == "==") return hi == a && lo == b;
    if (c.op == "!=") return hi != a || lo != b;
    return compare(hi * lo, c.op, a * b);
  }
  if (lo == 0 || b == 0) return false;
  return compare(hi / lo, c.op, a / b);
}

class SensorProfile final : public Object<IMFSensorProfile> {
 public:
  explicit SensorProfile(SENSORPROFILEID id) : id_(id) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFSensorProfile, this}});
  }
  HRESULT GetProfileId(SENSORPROFILEID* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  HRESULT AddProfileFilter(UINT32 stream_id, const WCHAR* filter_set) override {
    if (!filter_set) return E_POINTER;
    std::vector<FilterSet> sets;
    if (!parse_filter(utf16_to_utf8(filter_set), sets)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    for (auto& s : sets) filters_.push_back({stream_id, std::move(s)});
    return S_OK;
  }
  HRESULT IsMediaTypeSupported(UINT32 stream_id, IMFMediaType* type, BOOL* supported) override {
    if (!type || !supported) return E_POINTER;
    std::lock_guard lock(mutex_);
    bool any = false, match = false;
    for (const auto& [stream, set] : filters_) {
      if (stream != stream_id) continue;
      any = true;
      bool all = true;
      for (const Condition& c : set) all = all && holds(c, type);
      match = match || all;
    }
    *supported = (!any || match) ? 1 : 0;
    return S_OK;
  }
  HRESULT AddBlockedControl(const WCHAR* control) override { return control ? S_OK : E_POINTER; }

 private:
  const SENSORPROFILEID id_;
  std::mutex mutex_;
  std::vector<std::pair<UINT32, FilterSet>> filters_;
};

bool same_id(const SENSORPROFILEID& a, const SENSORPROFILEID& b) { return a.Type == b.Type && a.Index == b.Index; }

class SensorProfileCollection final : public Object<IMFSensorProfileCollection> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFSensorProfileCollection, this}});
  }
  DWORD GetProfileCount() override {
    std::lock_guard lock(mutex_);
    return static_cast<DWORD>(profiles_.size());
  }
  HRESULT GetProfile(DWORD index, IMFSensorProfile** profile) override {
    if (!profile) return E_POINTER;
    std::lock_guard lock(mutex_);
    *profile = nullptr;
    if (index >= profiles_.size()) return E_INVALIDARG;
    *profile = ComPtr<IMFSensorProfile>(profiles_[index]).detach();
    return S_OK;
  }
  HRESULT AddProfile(IMFSensorProfile* profile) override {
    if (!profile) return E_POINTER;
    std::lock_guard lock(mutex_);
    profiles_.emplace_back(profile);
    return S_OK;
  }
  HRESULT FindProfile(SENSORPROFILEID* id, IMFSensorProfile** profile) override {
    if (!id || !profile) return E_POINTER;
    std::lock_guard lock(mutex_);
    *profile = nullptr;
    for (const auto& p : profiles_) {
      SENSORPROFILEID mine;
      p->GetProfileId(&mine);
      if (same_id(mine, *id)) {
        *profile = ComPtr<IMFSensorProfile>(p).detach();
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  void RemoveProfileByIndex(DWORD index) override {
    std::lock_guard lock(mutex_);
    if (index < profiles_.size()) profiles_.erase(profiles_.begin() + index);
  }
  void RemoveProfile(SENSORPROFILEID* id) override {
    if (!id) return;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < profiles_.size(); ++i) {
      SENSORPROFILEID mine;
      profiles_[i]->GetProfileId(&mine);
      if (same_id(mine, *id)) {
        profiles_.erase(profiles_.begin() + static_cast<ptrdiff_t>(i));
        return;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::vector<ComPtr<IMFSensorProfile>> profiles_;
};

}  // namespace

HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (count == 0 || !descriptors) return E_INVALIDARG;
  std::vector<ComPtr<IMFStreamDescriptor>> streams;
  for (DWORD i = 0; i < count; ++i) {
    if (!descriptors[i]) return E_INVALIDARG;
    streams.emplace_back(descriptors[i]);
  }
  IMFAttributes* store = nullptr;
  if (HRESULT h = MFCreateAttributes(&store, 4); FAILED(h)) return h;
  *out = new (std::nothrow) PresentationDescriptor(store, std::move(streams), std::vector<bool>(count, false));
  if (!*out) {
    store->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MFCreateSensorProfile(REFGUID type, UINT32 index, const WCHAR* constraints, IMFSensorProfile** out) {
  if (!out) return E_POINTER;
  (void)constraints;  // no constraint is kept: the drivers give none
  *out = new (std::nothrow) SensorProfile(SENSORPROFILEID{type, index, 0});
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) SensorProfileCollection;
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vantora::com
