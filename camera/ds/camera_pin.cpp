#include "camera/ds/camera_pin.h"

#include <cstring>

#include "camera/ds/camera_filter.h"
#include "camera/ds/pixels.h"

namespace vantora::ds {

const VIDEOINFOHEADER* MatchSupportedFormat(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_RGB24 || mt.formattype != FORMAT_VideoInfo)
    return nullptr;
  if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
  const BITMAPINFOHEADER& b = vih->bmiHeader;
  if (b.biBitCount != 24 || b.biCompression != BI_RGB || b.biPlanes > 1) return nullptr;
  for (const auto& s : SupportedSizes) {
    // Exact: a negative (top-down) height never matches.
    if (b.biWidth == s.width && b.biHeight == s.height) return vih;
  }
  return nullptr;
}

HRESULT BuildMediaType(MediaType& mt, const SupportedSize& size) {
  free_media_type(mt.get());
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  *vih = VIDEOINFOHEADER{};
  vih->dwBitRate = size.bit_rate();
  vih->AvgTimePerFrame = DEFAULT_FRAME_TIME;
  BITMAPINFOHEADER& b = vih->bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = size.width;
  b.biHeight = size.height;  // positive: bottom-up rows
  b.biPlanes = 1;
  b.biBitCount = 24;
  b.biCompression = BI_RGB;
  b.biSizeImage = size.image_size();
  AM_MEDIA_TYPE& m = mt.get();
  m.majortype = MEDIATYPE_Video;
  m.subtype = MEDIASUBTYPE_RGB24;
  m.formattype = FORMAT_VideoInfo;
  m.bFixedSizeSamples = 1;
  m.bTemporalCompression = 0;
  m.lSampleSize = size.image_size();
  m.cbFormat = sizeof(VIDEOINFOHEADER);
  m.pbFormat = reinterpret_cast<BYTE*>(vih);
  return S_OK;
}

int64_t ClockNow() {
  auto& s = com::system();
  const int64_t count = s.performance_counter();
  const int64_t freq = s.performance_frequency();
  return (count / freq) * 10'000'000 + ((count % freq) * 10'000'000) / freq;
}

CameraPin::CameraPin(HRESULT* result, CameraFilter* filter, StateLock*)
    : SourceStream(u"Capture", result, filter), generator_(camera::FrameAreaAccess::OpenLocalReadOnly) {}

CameraPin::~CameraPin() { StopThread(); }

HRESULT CameraPin::NonDelegatingQueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IAMStreamConfig) return get_interface(static_cast<IAMStreamConfig*>(this), out);
  if (riid == IID_IKsPropertySet) return get_interface(static_cast<IKsPropertySet*>(this), out);
  return SourceStream::NonDelegatingQueryInterface(riid, out);
}

HRESULT CameraPin::CheckMediaType(const MediaType& mt) {
  const VIDEOINFOHEADER* vih = MatchSupportedFormat(mt.get());
  if (!vih) return VFW_E_TYPE_NOT_ACCEPTED;
  std::lock_guard<std::mutex> g(format_lock_);
  if (format_set_) {
    const auto* set = reinterpret_cast<const VIDEOINFOHEADER*>(set_format_->pbFormat);
    if (vih->bmiHeader.biWidth != set->bmiHeader.biWidth || vih->bmiHeader.biHeight != set->bmiHeader.biHeight)
      return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CameraPin::GetMediaType(int position, MediaType* mt) {
  if (!mt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  {
    // The chosen format comes first, then the two sizes as before; a
    // connection tries them in order and CheckMediaType passes only the
    // chosen one.
    std::lock_guard<std::mutex> g(format_lock_);
    if (format_set_) {
      if (position == 0) return copy_media_type(mt->get(), set_format_.get());
      --position;
    }
  }
  if (position >= static_cast<int>(SupportedSizes.size())) return VFW_S_NO_MORE_ITEMS;
  return BuildMediaType(*mt, SupportedSizes[static_cast<size_t>(position)]);
}

HRESULT CameraPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  Guard g(*lock_);
  const VIDEOINFOHEADER* vih = MatchSupportedFormat(mt_.get());
  if (!vih) return E_UNEXPECTED;
  // The size FillBuffer needs, whatever image size the client's type states:
  // a stated size too small would end the stream at its first picture.
  const LONG image =
      static_cast<LONG>(SupportedSize{vih->bmiHeader.biWidth, vih->bmiHeader.biHeight}.image_size());
  if (request->cBuffers < 1) request->cBuffers = 1;
  request->cbBuffer = image;
  if (request->cbAlign < 1) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  if (HRESULT h = allocator->SetProperties(request, &actual); FAILED(h)) return h;
  return actual.cbBuffer < image ? E_FAIL : S_OK;
}

HRESULT CameraPin::SetFormat(AM_MEDIA_TYPE* mt) {
  if (!mt) {
    std::lock_guard<std::mutex> g(format_lock_);
    if (format_set_) {
      free_media_type(set_format_.get());
      format_set_ = false;
      IncrementTypeVersion();
    }
    return S_OK;
  }
  if (!MatchSupportedFormat(*mt)) return VFW_E_INVALIDMEDIATYPE;
  MediaType copy;
  if (HRESULT h = copy_media_type(copy.get(), *mt); FAILED(h)) return h;
  ComPtr<IPin> reconnect_to;
  {
    Guard g(*lock_);
    if (!filter_->is_stopped()) return VFW_E_NOT_STOPPED;
    if (is_connected() && !media_types_equal(copy.get(), mt_.get())) reconnect_to = ComPtr<IPin>(connected());
  }
  const bool reconnect = static_cast<bool>(reconnect_to);
  // No lock while another pin and the graph are asked.
  if (reconnect_to) {
    HRESULT accepted = reconnect_to->QueryAccept(&copy.get());
    reconnect_to.reset();
    if (accepted != S_OK) return VFW_E_INVALIDMEDIATYPE;
  }
  {
    std::lock_guard<std::mutex> g(format_lock_);
    set_format_ = copy;
    format_set_ = true;
    IncrementTypeVersion();
  }
  if (reconnect) {
    IFilterGraph* graph = filter_->graph();
    if (!graph) return VFW_E_NOT_IN_GRAPH;
    return graph->Reconnect(this);
  }
  return S_OK;
}

HRESULT CameraPin::GetFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  MediaType chosen;
  bool have = false;
  {
    Guard g(*lock_);
    if (is_connected()) {
      if (HRESULT h = copy_media_type(chosen.get(), mt_.get()); FAILED(h)) {
        *out = nullptr;
        return h;
      }
      have = true;
    }
  }
  if (!have) {
    std::lock_guard<std::mutex> g(format_lock_);
    if (format_set_) {
      if (HRESULT h = copy_media_type(chosen.get(), set_format_.get()); FAILED(h)) {
        *out = nullptr;
        return h;
      }
      have = true;
    }
  }
  if (!have) {
    if (HRESULT h = BuildMediaType(chosen, SupportedSizes[0]); FAILED(h)) {
      *out = nullptr;
      return h;
    }
  }
  *out = create_media_type(chosen.get());
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CameraPin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = static_cast<int>(SupportedSizes.size());
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT CameraPin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
  if (!mt || !caps) return E_POINTER;
  if (static_cast<unsigned>(index) >= SupportedSizes.size()) return S_FALSE;
  const SupportedSize& s = SupportedSizes[static_cast<size_t>(index)];
  MediaType built;
  if (HRESULT h = BuildMediaType(built, s); FAILED(h)) {
    *mt = nullptr;
    return h;
  }
  *mt = create_media_type(built.get());
  if (!*mt) return E_OUTOFMEMORY;
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.guid = FORMAT_VideoInfo;
  c.VideoStandard = 0;
  c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = SIZE{s.width, s.height};
  c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
  c.OutputGranularityX = c.OutputGranularityY = 1;
  c.MinFrameInterval = c.MaxFrameInterval = DEFAULT_FRAME_TIME;
  c.MinBitsPerSecond = c.MaxBitsPerSecond = static_cast<LONG>(s.bit_rate());
  std::memcpy(caps, &c, sizeof c);
  return S_OK;
}

HRESULT CameraPin::Notify(IBaseFilter*, Quality) { return S_OK; }

HRESULT CameraPin::Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) { return E_NOTIMPL; }

HRESULT CameraPin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD data_length, DWORD* returned) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!data && !returned) return E_POINTER;
  if (returned) *returned = sizeof(GUID);
  if (!data) return S_OK;
  if (data_length < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
  return S_OK;
}

HRESULT CameraPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

HRESULT CameraPin::OnThreadCreate() {
  if (!timer_) {
    timer_ = com::system().create_timer(true);
    if (!timer_) timer_ = com::system().create_timer(false);
  }
  // Without a timer, pacing sleeps.
  return S_OK;
}

HRESULT CameraPin::OnThreadStartPlay() {
  next_due_ = 0;
  stream_start_ = ClockNow();
  discontinuity_ = true;
  return S_OK;
}

HRESULT CameraPin::OnThreadDestroy() {
  generator_.ReleaseDrawing();
  return S_OK;
}

HRESULT CameraPin::FillBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  const VIDEOINFOHEADER* vih = MatchSupportedFormat(mt_.get());
  if (!vih) return E_UNEXPECTED;
  const LONG width = vih->bmiHeader.biWidth, height = vih->bmiHeader.biHeight;
  REFERENCE_TIME frame_time = vih->AvgTimePerFrame;
  if (frame_time <= 0) frame_time = DEFAULT_FRAME_TIME;
  else if (frame_time < MIN_FRAME_TIME) frame_time = MIN_FRAME_TIME;
  else if (frame_time > MAX_FRAME_TIME) frame_time = MAX_FRAME_TIME;

  // Pacing: wait for the slot, or take a late picture at once and start the
  // schedule again from it (no burst of pictures to catch up).
  if (next_due_ != 0) {
    const int64_t wait = next_due_ - ClockNow();
    if (wait > 0) {
      if (timer_ && timer_->set_relative(wait)) {
        timer_->wait(static_cast<uint32_t>(wait / 10'000 + 50));
      } else {
        com::system().sleep_ms(static_cast<uint32_t>(wait / 10'000));
      }
    }
  }
  const int64_t now = ClockNow();
  const int64_t stamp = next_due_ != 0 && now - next_due_ < frame_time ? next_due_ : now;
  next_due_ = stamp + frame_time;

  BYTE* buffer = nullptr;
  if (HRESULT h = sample->GetPointer(&buffer); FAILED(h)) return h;
  const LONG size = sample->GetSize();
  if (!buffer || size < 0 || width <= 0 || width > 65'536 || height <= 0 || height > 65'536) return E_UNEXPECTED;
  const int64_t stride = (3 * int64_t{width} + 3) & ~int64_t{3};
  if (!PlaneFitsBuffer(stride * (height - 1), -stride, 3 * int64_t{width}, height, size) ||
      stride * height > size)
    return E_UNEXPECTED;
  const size_t bytes = static_cast<size_t>(stride * height);

  bool drawn = false;
  camera::RenderedFrame frame;
  const bool resize = generator_.width != static_cast<uint32_t>(width) ||
                      generator_.height != static_cast<uint32_t>(height);
  HRESULT h = S_OK;
  if (!generator_.has_render_target() || resize) {
    generator_.width = static_cast<uint32_t>(width);
    generator_.height = static_cast<uint32_t>(height);
    generator_.ReleaseTarget();
    h = generator_.InitRenderer();
  }
  if (SUCCEEDED(h) && SUCCEEDED(generator_.RenderFrame(frame))) {
    const int64_t row = int64_t{width} * 4;
    if (row <= 2'147'483'647 && frame.stride <= 2'147'483'647 && frame.stride >= row &&
        row + int64_t{height - 1} * frame.stride <= frame.size) {
      bgra_to_rgb24_bottom_up(frame.data, frame.stride, buffer, static_cast<size_t>(stride),
                              static_cast<uint32_t>(width), static_cast<uint32_t>(height));
      drawn = true;
    }
  }
  frame.reset();
  // A rendering problem never fails the picture: it goes out black.
  if (!drawn) std::memset(buffer, 0, bytes);

  sample->SetActualDataLength(static_cast<LONG>(bytes));
  REFERENCE_TIME start = stamp - stream_start_, end = start + frame_time;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(1);
  sample->SetDiscontinuity(discontinuity_ ? 1 : 0);
  discontinuity_ = false;
  return S_OK;
}

}  // namespace vantora::ds
