/*
 * Sets the binary contract between a filter and the graph that drives it: the slot order of the
 * interfaces, the structs they pass and the codes they return. Control runs from IFilterGraph
 * through IBaseFilter to IPin, where two pins agree on an AM_MEDIA_TYPE. Frames then travel as
 * IMediaSample buffers, taken from an IMemAllocator and handed to IMemInputPin::Receive. Slots
 * follow declaration order, so moving or inserting a virtual function breaks callers built against
 * the old order. Media types hold memory through raw pointers, which the helpers and MediaType at
 * the end copy and free.
 */
#pragma once
// The DirectShow side of the object model: media types and the video format
// blocks, the filter-graph interfaces in the system's slot order, their
// identifiers and status codes. The DirectShow driver implements the filter
// and its pin; the test host implements the graph and a downstream pin.
#include <cstdint>

#include "camera/com/unknown.h"

namespace vantora::com {

// Interface identifiers (the system's values).
inline constexpr IID IID_IPersist = make_guid(0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0, 0, 0, 0, 0, 0x46);
// Many of these identifiers differ only in the first group, as 0x56A86899 here and 0x56A86895 on
// the next line. One wrong digit can name another real interface, and a caller would then use the
// wrong vtable.
inline constexpr IID IID_IMediaFilter = make_guid(0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IBaseFilter = make_guid(0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IPin = make_guid(0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IEnumPins = make_guid(0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IEnumMediaTypes = make_guid(0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
inline constexpr IID IID_IMediaSample = make_guid(0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IMemAllocator = make_guid(0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IMemInputPin = make_guid(0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IFilterGraph = make_guid(0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IMediaEventSink = make_guid(0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IQualityControl = make_guid(0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IReferenceClock = make_guid(0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr IID IID_IAMStreamConfig = make_guid(0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
inline constexpr IID IID_IKsPropertySet = make_guid(0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93);
inline constexpr IID IID_IAMovieSetup = make_guid(0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20);

// Media types, formats and categories.
inline constexpr GUID MEDIATYPE_Video = make_guid(0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
inline constexpr GUID MEDIASUBTYPE_RGB24 = make_guid(0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
inline constexpr GUID MEDIASUBTYPE_RGB32 = make_guid(0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// With this format type, pbFormat points to a VIDEOINFOHEADER, so cbFormat must be at least 88
// before the block is read as one.
inline constexpr GUID FORMAT_VideoInfo = make_guid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
// The property set asked for through IKsPropertySet. With AMPROPERTY_PIN_CATEGORY as the id, Get
// yields a GUID such as PIN_CATEGORY_CAPTURE, which is how a graph builder recognises a capture
// pin.
inline constexpr GUID AMPROPSETID_Pin = make_guid(0x9B00F101, 0x1567, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
inline constexpr GUID PIN_CATEGORY_CAPTURE = make_guid(0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);

// The top bit is clear, so this is a success code and a FAILED test does not catch it. The VFW_E_
// codes below start with 0x8 and do fail.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = hr(0x00040103);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = hr(0x80040200);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = hr(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = hr(0x80040204);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = hr(0x80040207);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = hr(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = hr(0x8004020A);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = hr(0x80040211);
inline constexpr HRESULT VFW_E_NOT_FOUND = hr(0x80040216);
inline constexpr HRESULT VFW_E_NOT_STOPPED = hr(0x80040224);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = hr(0x8004022A);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = hr(0x8004025F);

inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD BI_RGB = 0;

// Copying this struct by assignment copies pbFormat and pUnk as bare pointers, leaving two holders
// of one block. Use copy_media_type when both must live on.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  // Decides how pbFormat is to be read, so it is checked together with cbFormat before any cast.
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // For uncompressed RGB the sign carries the row order: a positive height means the bottom row
  // comes first in memory, a negative one the top row. Size calculations need the absolute value.
  LONG biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  DWORD biCompression;
  // RGB rows are padded to four bytes: 638 pixels at 24 bits take 1914 bytes but occupy 1916. Zero
  // is allowed here for BI_RGB, so a reader may have to compute the size itself.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Counted in units of 100 ns, so 30 frames per second is 333333.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
// Two 16-byte rectangles, two DWORDs, an 8-byte time and the 40-byte header add up to 88 with no
// padding. The check fails if LONG is ever wider than four bytes.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // The fields above end at byte 100, so four bytes of padding put this one at 104. The shortest
  // interval stands for the highest frame rate.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// The interfaces and info structs name each other in a cycle (a filter lists pins, a pin reports
// its filter), so the names must exist before the first struct that points to them.
struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IMediaSample;
struct IMemAllocator;
struct IReferenceClock;

// QueryPinInfo returns pFilter with a reference added, which the caller must release. The name
// holds at most 127 units plus the terminator. FILTER_INFO follows the same rules for pGraph.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[128];
};
struct FILTER_INFO {
  WCHAR achName[128];
  IFilterGraph* pGraph;
};
// Used both as a request and as an answer. The allocator may settle on other values, so buffers
// are sized from the `actual` result of SetProperties.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};
struct Quality {
  int32_t Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// The destructor is protected so that outside code cannot delete an object through an interface
// pointer; its life ends through Release. It is not declared virtual, because that would add
// vtable entries the system's layout lacks. The closing `public:` restores access for anything
// declared after it.
#define VANTORA_COM_INTERFACE(name) \
 protected:                         \
  ~name() = default;                \
                                    \
 public:

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* out) = 0;
  VANTORA_COM_INTERFACE(IPersist)
};

struct IReferenceClock : IUnknown {
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  virtual HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, void* event, uintptr_t* cookie) = 0;
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, void* semaphore, uintptr_t* cookie) = 0;
  virtual HRESULT Unadvise(uintptr_t cookie) = 0;
  VANTORA_COM_INTERFACE(IReferenceClock)
};

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // `start` is the clock time at which stream time is zero. With a start of 10000000, a sample
  // stamped 333333 is due at 10333333.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
  VANTORA_COM_INTERFACE(IMediaFilter)
};

// The single chain of bases fixes the slots: IUnknown takes 0 to 2, GetClassID 3, IMediaFilter 4
// to 9, and EnumPins lands on 10.
struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** out) = 0;
  virtual HRESULT FindPin(const WCHAR* id, IPin** out) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // A null graph means the filter is leaving. The filter keeps this pointer without adding a
  // reference, since the graph already holds the filter and a cycle would keep both alive.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) = 0;
  virtual HRESULT QueryVendorInfo(WCHAR** out) = 0;
  VANTORA_COM_INTERFACE(IBaseFilter)
};

struct IPin : IUnknown {
  // Called on the output pin, which proposes a type by calling ReceiveConnection on the other pin.
  // `mt` may be null, which leaves the choice of type to the pins.
  virtual HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** out) = 0;
  // Fills a struct the caller owns, so the caller clears it with free_media_type.
  // delete_media_type would also try to free the struct.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  // The string is task memory that the caller frees. It is the same id that IBaseFilter::FindPin
  // takes.
  virtual HRESULT QueryId(WCHAR** id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** out) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT EndOfStream() = 0;
  // Comes before EndFlush and makes the downstream side reject samples and let go of a blocked
  // Receive. Until EndFlush, no new data gets through.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
  VANTORA_COM_INTERFACE(IPin)
};

struct IEnumPins : IUnknown {
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** out) = 0;
  VANTORA_COM_INTERFACE(IEnumPins)
};

struct IEnumMediaTypes : IUnknown {
  // The caller owns each type returned and frees it with delete_media_type. A short batch yields
  // S_FALSE, which is still a success code, so `fetched` tells how many entries are valid.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** out) = 0;
  VANTORA_COM_INTERFACE(IEnumMediaTypes)
};

struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // The capacity of the buffer, whereas GetActualDataLength gives the bytes that hold data. A
  // writer stays within the first and sets the second.
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // Answers yes with S_OK and no with S_FALSE. Both pass a SUCCEEDED test, so compare with S_OK;
  // IsPreroll and IsDiscontinuity work alike.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL on) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL on) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL on) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  VANTORA_COM_INTERFACE(IMediaSample)
};

// Properties are set first, then Commit makes the buffers available to GetBuffer. GetBuffer may
// wait for a free sample, and Decommit ends that wait with a failure, so a streaming thread can be
// stopped.
struct IMemAllocator : IUnknown {
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  // Called by a sample whose last reference has gone. Users of a sample call its Release instead.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
  VANTORA_COM_INTERFACE(IMemAllocator)
};

// The allocator is settled while connecting: the output pin may ask for one, reads the
// requirements, and reports its choice through NotifyAllocator before the first Receive.
struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** out) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;
  VANTORA_COM_INTERFACE(IMemInputPin)
};

struct IQualityControl : IUnknown {
  virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;
  VANTORA_COM_INTERFACE(IQualityControl)
};

// EnumFilters needs no more than a pointer to this type, so the bare name is enough to keep its
// slot in place.
struct IEnumFilters;
struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, const WCHAR* name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** out) = 0;
  virtual HRESULT FindFilterByName(const WCHAR* name, IBaseFilter** out) = 0;
  virtual HRESULT ConnectDirect(IPin* out_pin, IPin* in_pin, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
  VANTORA_COM_INTERFACE(IFilterGraph)
};

struct IMediaEventSink : IUnknown {
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
  VANTORA_COM_INTERFACE(IMediaEventSink)
};

struct IAMStreamConfig : IUnknown {
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** out) = 0;
  // `size` is the number of bytes GetStreamCaps writes to `caps`, 128 for
  // VIDEO_STREAM_CONFIG_CAPS. Valid indexes run from 0 to `count` - 1.
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) = 0;
  VANTORA_COM_INTERFACE(IAMStreamConfig)
};

struct IKsPropertySet : IUnknown {
  virtual HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instance_length, void* data,
                      DWORD data_length) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instance_length, void* data,
                      DWORD data_length, DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;
  VANTORA_COM_INTERFACE(IKsPropertySet)
};

struct IAMovieSetup : IUnknown {
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
  VANTORA_COM_INTERFACE(IAMovieSetup)
};

#undef VANTORA_COM_INTERFACE

// Media-type helpers (the format block is task memory).
// Frees what `mt` holds (format block, format object) and clears it.
void free_media_type(AM_MEDIA_TYPE& mt);
// `dst` (freed first) becomes a deep copy of `src`; E_OUTOFMEMORY leaves it
// empty.
HRESULT copy_media_type(AM_MEDIA_TYPE& dst, const AM_MEDIA_TYPE& src);
// A task-memory copy the receiver frees with `delete_media_type`; null when
// memory ran out.
AM_MEDIA_TYPE* create_media_type(const AM_MEDIA_TYPE& src);
// Frees the struct as well as its contents, so it fits only types allocated singly, as by
// create_media_type, and not a local variable or the inside of a MediaType.
void delete_media_type(AM_MEDIA_TYPE* mt);
// Same major type, subtype, format type, format size and format bytes.
bool media_types_equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// A media type owned by value: freed when it goes.
class MediaType {
 public:
  MediaType() = default;
  // copy_media_type frees its target first. The initializer of `mt_` has already zeroed it, so
  // there is nothing stale to free.
  MediaType(const MediaType& o) { copy_media_type(mt_, o.mt_); }
  MediaType& operator=(const MediaType& o) {
    // Without this check, self-assignment would free the format block before copying from it.
    if (this != &o) copy_media_type(mt_, o.mt_);
    return *this;
  }
  ~MediaType() { free_media_type(mt_); }
  // Whatever is stored through this reference is released by the destructor, so a format block put
  // here must be task memory with no other owner.
  AM_MEDIA_TYPE& get() { return mt_; }
  const AM_MEDIA_TYPE& get() const { return mt_; }
  AM_MEDIA_TYPE* operator->() { return &mt_; }
  const AM_MEDIA_TYPE* operator->() const { return &mt_; }
  bool empty() const { return mt_.majortype == GUID_NULL && mt_.pbFormat == nullptr; }

 private:
  AM_MEDIA_TYPE mt_{};
};

}  // namespace vantora::com
