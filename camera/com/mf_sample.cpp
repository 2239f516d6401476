#include "camera/com/mf_sample.h"

#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "camera/com/object.h"

namespace vantora::com {
namespace {

class MemoryBuffer final : public Object<IMF2DBuffer2, IMFMediaBuffer> {
 public:
  MemoryBuffer(DWORD length, bool two_d, DWORD first_line_offset, LONG pitch)
      : bytes_(length), two_d_(two_d), first_line_offset_(first_line_offset), pitch_(pitch),
        current_(two_d ? length : 0) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!two_d_) return answer_query(riid, out, {{&IID_IMFMediaBuffer, static_cast<IMFMediaBuffer*>(this)}});
    return answer_query(riid, out,
                        {{&IID_IMFMediaBuffer, static_cast<IMFMediaBuffer*>(this)},
                         {&IID_IMF2DBuffer, static_cast<IMF2DBuffer*>(static_cast<IMF2DBuffer2*>(this))},
                         {&IID_IMF2DBuffer2, static_cast<IMF2DBuffer2*>(this)}});
  }

  // IMFMediaBuffer
  HRESULT Lock(BYTE** buffer, DWORD* max_length, DWORD* current_length) override {
    if (!buffer) return E_POINTER;
    std::lock_guard lock(mutex_);
    ++locks_;
    *buffer = bytes_.data();
    if (max_length) *max_length = static_cast<DWORD>(bytes_.size());
    if (current_length) *current_length = current_;
    return S_OK;
  }
  HRESULT Unlock() override { return unlock(); }
  HRESULT GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    std::lock_guard lock(mutex_);
    *length = current_;
    return S_OK;
  }
  HRESULT SetCurrentLength(DWORD length) override {
    std::lock_guard lock(mutex_);
    if (length > bytes_.size()) return E_INVALIDARG;
    current_ = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }

  // IMF2DBuffer
  HRESULT Lock2D(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    std::lock_guard lock(mutex_);
    ++locks_;
    *scanline0 = bytes_.data() + first_line_offset_;
    *pitch = pitch_;
    return S_OK;
  }
  HRESULT Unlock2D() override { return unlock(); }
  HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (locks_ == 0) return MF_E_INVALIDREQUEST;
    *scanline0 = bytes_.data() + first_line_offset_;
    *pitch = pitch_;
    return S_OK;
  }
  HRESULT IsContiguousFormat(BOOL* contiguous) override {
    if (!contiguous) return E_POINTER;
    *contiguous = 1;
    return S_OK;
  }
  HRESULT GetContiguousLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }
  HRESULT ContiguousCopyTo(BYTE* dest, DWORD length) override {
    if (!dest) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (length < bytes_.size()) return E_INVALIDARG;
    std::memcpy(dest, bytes_.data(), bytes_.size());
    return S_OK;
  }
  HRESULT ContiguousCopyFrom(const BYTE* src, DWORD length) override {
    if (!src) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (length > bytes_.size()) return E_INVALIDARG;
    std::memcpy(bytes_.data(), src, length);
    return S_OK;
  }

  // IMF2DBuffer2
  HRESULT Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch, BYTE** buffer_start,
                     DWORD* buffer_length) override {
    if (!scanline0 || !pitch || !buffer_start || !buffer_length) return E_POINTER;
    if (flags < MF2DBuffer_LockFlags_Read || flags > MF2DBuffer_LockFlags_ReadWrite) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    ++locks_;
    *scanline0 = bytes_.data() + first_line_offset_;
    *pitch = pitch_;
    *buffer_start = bytes_.data();
    *buffer_length = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }
  HRESULT Copy2DTo(IMF2DBuffer2* dest) override {
    if (!dest) return E_POINTER;
    std::lock_guard lock(mutex_);
    return dest->ContiguousCopyFrom(bytes_.data(), static_cast<DWORD>(bytes_.size()));
  }

 private:
  HRESULT unlock() {
    std::lock_guard lock(mutex_);
    if (locks_ == 0) return MF_E_INVALIDREQUEST;
    --locks_;
    return S_OK;
  }

  std::vector<BYTE> bytes_;
  const bool two_d_;
  const DWORD first_line_offset_;
  const LONG pitch_;
  std::mutex mutex_;
  DWORD current_;
  int locks_ = 0;
};

class Sample final : public Object<IMFSample> {
 public:
  explicit Sample(IMFAttributes* store) : store_(ComPtr<IMFAttributes>::adopt(store)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFSample, this}, {&IID_IMFAttributes, this}});
  }
  VCAM_FORWARD_ATTRIBUTES(store_)

  HRESULT GetSampleFlags(DWORD* flags) override {
    if (!flags) return E_POINTER;
    std::lock_guard lock(mutex_);
    *flags = flags_;
    return S_OK;
  }
  HRESULT SetSampleFlags(DWORD flags) override {
    std::lock_guard lock(mutex_);
    flags_ = flags;
    return S_OK;
  }
  HRESULT GetSampleTime(LONGLONG* time) override { return get(time_, time, MF_E_NO_SAMPLE_TIMESTAMP); }
  HRESULT SetSampleTime(LONGLONG time) override { return set(time_, time); }
  HRESULT GetSampleDuration(LONGLONG* duration) override {
    return get(duration_, duration, MF_E_NO_SAMPLE_DURATION);
  }
  HRESULT SetSampleDuration(LONGLONG duration) override { return set(duration_, duration); }
  HRESULT GetBufferCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }
  HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard lock(mutex_);
    *buffer = nullptr;
    if (index >= buffers_.size()) return E_INVALIDARG;
    *buffer = ComPtr<IMFMediaBuffer>(buffers_[index]).detach();
    return S_OK;
  }
  HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard lock(mutex_);
    *buffer = nullptr;
    if (buffers_.empty()) return E_UNEXPECTED;
    if (buffers_.size() > 1) return E_NOTIMPL;
    *buffer = ComPtr<IMFMediaBuffer>(buffers_[0]).detach();
    return S_OK;
  }
  HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    buffers_.emplace_back(buffer);
    return S_OK;
  }
  HRESULT RemoveBufferByIndex(DWORD index) override {
    std::lock_guard lock(mutex_);
    if (index >= buffers_.size()) return E_INVALIDARG;
    buffers_.erase(buffers_.begin() + index);
    return S_OK;
  }
  HRESULT RemoveAllBuffers() override {
    std::lock_guard lock(mutex_);
    buffers_.clear();
    return S_OK;
  }
  HRESULT GetTotalLength(DWORD* length) override {
    if (!length) return E_POINTER;
    std::lock_guard lock(mutex_);
    DWORD total = 0;
    for (const ComPtr<IMFMediaBuffer>& b : buffers_) {
      DWORD n = 0;
      b->GetCurrentLength(&n);
      total += n;
    }
    *length = total;
    return S_OK;
  }
  HRESULT CopyToBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }

 private:
  HRESULT get(const std::optional<LONGLONG>& field, LONGLONG* out, HRESULT missing) {
    if (!out) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!field) return missing;
    *out = *field;
    return S_OK;
  }
  HRESULT set(std::optional<LONGLONG>& field, LONGLONG value) {
    std::lock_guard lock(mutex_);
    field = value;
    return S_OK;
  }

  ComPtr<IMFAttributes> store_;
  std::mutex mutex_;
  DWORD flags_ = 0;
  std::optional<LONGLONG> time_, duration_;
  std::vector<ComPtr<IMFMediaBuffer>> buffers_;
};

}  // namespace

HRESULT MFCreateSample(IMFSample** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IMFAttributes* store = nullptr;
  if (HRESULT h = MFCreateAttributes(&store, 4); FAILED(h)) return h;
  *out = new (std::nothrow) Sample(store);
  if (!*out) {
    store->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  auto* b = new (std::nothrow) MemoryBuffer(max_length, false, 0, 0);
  *out = b ? static_cast<IMFMediaBuffer*>(b) : nullptr;
  return b ? S_OK : E_OUTOFMEMORY;
}

HRESULT create_2d_buffer(DWORD length, DWORD first_line_offset, LONG pitch, IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (first_line_offset > length) return E_INVALIDARG;
  auto* b = new (std::nothrow) MemoryBuffer(length, true, first_line_offset, pitch);
  *out = b ? static_cast<IMFMediaBuffer*>(b) : nullptr;
  return b ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vantora::com
