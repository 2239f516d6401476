/*
 * Turns H.264 pictures and AAC frames into a fragmented MP4 written through a byte sink. Pushed
 * samples gather in two queues of the writer, and a video push first writes the queues out as a
 * fragment when its picture is a key frame or a second has passed. The first fragment is preceded
 * by the initialization segment, which needs the video configuration and may wait for the sound's.
 * Both tracks count time from one shared base, so that base has to be set before any sample is
 * kept. Finishing writes what is still queued, closes the sink and decides whether the file stays.
 */
#include "app/broadcast/fmp4/writer.h"

#include <algorithm>
#include <system_error>

#include "app/broadcast/mp4/boxes.h"
#include "app/recordings/index.h"

namespace vantora::broadcast::fmp4 {

namespace fs = std::filesystem;
using namespace vantora::broadcast::mp4;

Result<void> MemorySink::append(std::span<const uint8_t> bytes) {
  // Fails once, then works again: after fail_after(2) the counter is 3, two appends pass, and the
  // third brings it to 0 and fails without storing a byte.
  if (fail_in_ > 0 && --fail_in_ == 0) return fail(AppError::io("No space left on device"));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> MemorySink::cut_to(uint64_t size) {
  // A size beyond the end changes nothing; the memory is never padded.
  if (size < bytes_.size()) bytes_.resize(static_cast<size_t>(size));
  return {};
}


Fmp4Writer fmp4_create(std::unique_ptr<ByteSink> sink, fs::path path, uint16_t width, uint16_t height, uint32_t fps) {
  Fmp4Writer w;
  w.sink = std::move(sink);
  w.path = std::move(path);
  w.width = width;
  w.height = height;
  // The rate is used as a divisor later, so a 0 must not get through.
  w.fps = fps >= 1 && fps <= 120 ? fps : DEFAULT_FPS;
  return w;
}

// Reads the 4-bit rate index, which straddles the first two bytes, and the 4-bit channel field
// after it. For 0x11 0x90 the index is (1 << 1) | 1 = 3, so 48000 Hz, and the channels are 0x12 &
// 0x0F = 2. Fewer than two bytes give the defaults, an index above 12 gives 48000 Hz, and a
// channel field of 0 counts as mono.
AacFormat aac_rate_and_channels(std::span<const uint8_t> asc) {
  static constexpr uint32_t RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
  if (asc.size() < 2) return {};
  const unsigned index = ((asc[0] & 0x07u) << 1) | (asc[1] >> 7);
  const unsigned config = (asc[1] >> 3) & 0x0Fu;
  return {index <= 12 ? RATES[index] : 48000, static_cast<uint16_t>(config == 0 ? 1 : config)};
}

void fmp4_set_video_config(Fmp4Writer& w, std::span<const uint8_t> avc_config) {
  if (!w.video_config) w.video_config = Bytes(avc_config.begin(), avc_config.end());
}

// The rate and channels are set together with the configuration, since the sound track's timescale
// and the decode times of its fragments both come from that rate.
void fmp4_set_audio_config(Fmp4Writer& w, std::span<const uint8_t> asc) {
  if (w.audio_config) return;
  const AacFormat f = aac_rate_and_channels(asc);
  w.sample_rate = f.sample_rate;
  w.channels = f.channels;
  w.audio_config = Bytes(asc.begin(), asc.end());
}

namespace {

// Before the first video configuration nothing can be written, so samples
// wait; a page that never sends one must not fill the memory. The oldest
// group of pictures goes, with the audio of its span.
void cap_waiting_samples(Fmp4Writer& w) {
  // Called only while there is no video configuration, so no fragment has been written and no
  // audio frame counted. That is why the start of the sound can still be moved here.
  while (w.queued_bytes > MAX_QUEUED_BYTES && w.video_queue.size() > 1) {
    // The search starts at the second picture because the first one is the key frame of the group
    // to be dropped.
    auto next_key = std::find_if(w.video_queue.begin() + 1, w.video_queue.end(),
                                 [](const Fmp4Sample& s) { return s.key; });
    if (next_key == w.video_queue.end()) break;  // one group of pictures only: keep it
    const uint64_t keep_from = next_key->ts_us;
    for (auto it = w.video_queue.begin(); it != next_key; ++it) w.queued_bytes -= it->bytes.size();
    w.video_queue.erase(w.video_queue.begin(), next_key);
    // Sound before the next group's key frame goes with the dropped pictures. The offset is then
    // taken again from the first frame kept, against the unchanged base, so sound and pictures
    // stay in step.
    auto first_kept = std::find_if(w.audio_queue.begin(), w.audio_queue.end(),
                                   [&](const Fmp4Sample& s) { return s.ts_us >= keep_from; });
    for (auto it = w.audio_queue.begin(); it != first_kept; ++it) w.queued_bytes -= it->bytes.size();
    w.audio_queue.erase(w.audio_queue.begin(), first_kept);
    if (w.audio_queue.empty()) w.audio_start_offset_us.reset();
    else w.audio_start_offset_us = w.audio_queue.front().ts_us - *w.base_time_us;
  }
  // Sound kept from the recording's start while no picture has come yet.
  if (w.queued_bytes > MAX_QUEUED_BYTES && w.video_queue.empty() && !w.audio_queue.empty()) {
    // Drops just enough of the oldest frames to get back under the limit.
    size_t n = 0;
    while (n < w.audio_queue.size() && w.queued_bytes > MAX_QUEUED_BYTES) w.queued_bytes -= w.audio_queue[n++].bytes.size();
    w.audio_queue.erase(w.audio_queue.begin(), w.audio_queue.begin() + static_cast<std::ptrdiff_t>(n));
    if (w.audio_queue.empty()) w.audio_start_offset_us.reset();
    else w.audio_start_offset_us = w.audio_queue.front().ts_us - *w.base_time_us;
  }
}

// Builds one track's description. The configuration of the kind asked for must be present, as it
// is dereferenced here.
Bytes trak(uint32_t id, bool audio, const Fmp4Writer& w) {
  Bytes minf;
  if (audio) {
    Bytes smhd;
    put_zeros(smhd, 4);
    put_bytes(minf, mp4_full_box("smhd", 0, 0, smhd));
  } else {
    Bytes vmhd;
    put_zeros(vmhd, 8);
    put_bytes(minf, mp4_full_box("vmhd", 0, 1, vmhd));
  }
  put_bytes(minf, mp4_dinf_box());
  put_bytes(minf, mp4_stbl_box(audio ? mp4_mp4a_box(w.sample_rate, w.channels, *w.audio_config)
                                     : mp4_avc1_box(w.width, w.height, *w.video_config)));
  Bytes mdia;
  // The sound counts time in samples, so an AAC frame is exactly 1024 units long; the video counts
  // in 90 kHz ticks.
  put_bytes(mdia, mp4_mdhd_box(audio ? w.sample_rate : VIDEO_TIMESCALE));
  put_bytes(mdia, audio ? mp4_hdlr_box("soun", "Vantora Audio") : mp4_hdlr_box("vide", "Vantora Video"));
  put_bytes(mdia, mp4_box("minf", minf));
  Bytes t;
  put_bytes(t, audio ? mp4_tkhd_box(id, 0, 0, true) : mp4_tkhd_box(id, w.width, w.height, false));
  put_bytes(t, mp4_box("mdia", mdia));
  return mp4_box("trak", t);
}

// Defaults for a track's fragments: the first sample description, and zero for duration, size and
// flags, because the fragments state what they need themselves.
Bytes trex(uint32_t id) {
  Bytes p;
  put_u32(p, id);
  put_u32(p, 1);
  put_u32(p, 0);
  put_u32(p, 0);
  put_u32(p, 0);
  return mp4_full_box("trex", 0, 0, p);
}

}  // namespace

Result<void> fmp4_write_init_segment(Fmp4Writer& w) {
  Bytes ftyp_payload;
  // A brand is exactly four characters; the terminating zero is not copied.
  for (const char* b : {"iso5"}) put_bytes(ftyp_payload, std::span(reinterpret_cast<const uint8_t*>(b), 4));
  put_u32(ftyp_payload, 512);
  for (const char* b : {"iso5", "iso6", "mp41"}) put_bytes(ftyp_payload, std::span(reinterpret_cast<const uint8_t*>(b), 4));
  Bytes mvhd;
  put_u32(mvhd, 0);
  put_u32(mvhd, 0);
  put_u32(mvhd, 1000);
  // The duration is 0 because the samples come in later fragments and the length is not known yet.
  put_u32(mvhd, 0);
  put_u32(mvhd, 0x00010000);
  put_u16(mvhd, 0x0100);
  put_zeros(mvhd, 10);
  put_unity_matrix(mvhd);
  put_zeros(mvhd, 24);
  put_u32(mvhd, 3);
  const bool audio = w.audio_config.has_value();
  Bytes moov;
  put_bytes(moov, mp4_full_box("mvhd", 0, 0, mvhd));
  put_bytes(moov, trak(1, false, w));
  if (audio) put_bytes(moov, trak(2, true, w));
  Bytes mvex = trex(1);
  if (audio) put_bytes(mvex, trex(2));
  put_bytes(moov, mp4_box("mvex", mvex));
  Bytes init = mp4_box("ftyp", ftyp_payload);
  put_bytes(init, mp4_box("moov", moov));
  // On failure the file is cut back and `init_written` stays false. The queues are untouched, so a
  // later fragment tries the segment again.
  const uint64_t before = w.sink->size();
  if (auto written = w.sink->append(init); !written) {
    (void)w.sink->cut_to(before);
    return written;
  }
  w.init_written = true;
  // Fixed for the whole file: a sound configuration that comes later can't add a track.
  w.audio_track = audio;
  if (!audio) {
    // No track declares them: frames gathered so far would be undeclared.
    for (const auto& s : w.audio_queue) w.queued_bytes -= s.bytes.size();
    w.audio_queue.clear();
  }
  return {};
}

std::vector<uint32_t> fmp4_video_durations(const std::vector<Fmp4Sample>& v, uint32_t frame_ticks) {
  std::vector<uint32_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // With ticks 0, 3000 and 9000 and a frame of 3000, the durations are 3000, 6000 and 3000: the
    // second picture is held over the empty place.
    uint64_t d = i + 1 < v.size() && v[i + 1].tick > v[i].tick ? v[i + 1].tick - v[i].tick : frame_ticks;
    out[i] = static_cast<uint32_t>(std::clamp<uint64_t>(d, 1, VIDEO_TIMESCALE));
  }
  return out;
}

// Builds the description of one fragment, with the video as track 1 and the sound as track 2. A
// track without samples gets no entry, and `durations` needs one value for each picture.
Bytes fmp4_build_moof(const MoofInput& in, const std::vector<Fmp4Sample>& video,
                      const std::vector<uint32_t>& durations, const std::vector<Fmp4Sample>& audio) {
  Bytes mfhd;
  put_u32(mfhd, in.sequence);
  Bytes moof = mp4_full_box("mfhd", 0, 0, mfhd);
  if (!video.empty()) {
    Bytes tfhd, tfdt, trun;
    put_u32(tfhd, 1);
    put_u64(tfdt, in.video_base_decode_time);
    put_u32(trun, static_cast<uint32_t>(video.size()));
    put_u32(trun, in.video_data_offset);
    for (size_t i = 0; i < video.size(); ++i) {
      put_u32(trun, durations[i]);
      put_u32(trun, static_cast<uint32_t>(video[i].bytes.size()));
      // The first value marks a picture that depends on no other, where a player can start; the
      // second marks one that depends on others and is no sync sample.
      put_u32(trun, video[i].key ? 0x02000000u : 0x01010000u);
    }
    // This flag makes the data offsets count from the start of this "moof", so a fragment does not
    // depend on its position in the file.
    Bytes traf = mp4_full_box("tfhd", 0, 0x020000, tfhd);
    put_bytes(traf, mp4_full_box("tfdt", 1, 0, tfdt));
    put_bytes(traf, mp4_full_box("trun", 0, 0x000701, trun));
    put_bytes(moof, mp4_box("traf", traf));
  }
  if (!audio.empty()) {
    Bytes tfhd, tfdt, trun;
    put_u32(tfhd, 2);
    put_u32(tfhd, 1024);
    // Only the first sound frame's time places the track; after that each frame written adds 1024.
    // An offset of 500000 µs at 48000 Hz with 10 frames before gives 24000 + 10240 = 34240. The
    // product is taken in 128 bits so that it can't overflow.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(in.sample_rate) * in.audio_start_offset_us;
    put_u64(tfdt, static_cast<uint64_t>(scaled / 1'000'000) + 1024 * in.audio_frames_before);
    put_u32(trun, static_cast<uint32_t>(audio.size()));
    put_u32(trun, in.audio_data_offset);
    for (const auto& s : audio) put_u32(trun, static_cast<uint32_t>(s.bytes.size()));
    Bytes traf = mp4_full_box("tfhd", 0, 0x020008, tfhd);
    put_bytes(traf, mp4_full_box("tfdt", 1, 0, tfdt));
    put_bytes(traf, mp4_full_box("trun", 0, 0x000201, trun));
    put_bytes(moof, mp4_box("traf", traf));
  }
  return mp4_box("moof", moof);
}

namespace {

// Whether the initialization segment may go out without sound: none may
// come any more, or it has been waited for long enough.
bool done_waiting_for_sound(const Fmp4Writer& w) {
  if (!w.expect_audio || w.audio_config || w.finishing || w.video_queue.empty() || !w.base_time_us) return true;
  // Measured on the newest queued picture, not on a clock, so the wait moves on only as pictures
  // come.
  return w.video_queue.back().ts_us >= *w.base_time_us + AUDIO_CONFIG_WAIT_US;
}

}  // namespace

Result<void> fmp4_write_fragment(Fmp4Writer& w) {
  if (!w.init_written) {
    // Not an error: the samples stay queued and the next call tries again, so the first fragment
    // may hold several seconds.
    if (!w.video_config || !done_waiting_for_sound(w)) return {};
    TRY(fmp4_write_init_segment(w));
  }
  // Checked after the initialization segment, which may just have emptied the sound queue.
  if (w.video_queue.empty() && w.audio_queue.empty()) return {};
  // A fragment that fails still uses up its number, so the numbers keep rising.
  w.sequence += 1;
  // The queues are emptied before the write, so a failed fragment's samples are gone and are not
  // tried again.
  std::vector<Fmp4Sample> video = std::move(w.video_queue);
  std::vector<Fmp4Sample> audio = std::move(w.audio_queue);
  w.video_queue.clear();
  w.audio_queue.clear();
  w.queued_bytes = 0;
  const auto durations = fmp4_video_durations(video, VIDEO_TIMESCALE / w.fps);
  uint64_t v_bytes = 0, a_bytes = 0;
  for (const auto& s : video) v_bytes += s.bytes.size();
  for (const auto& s : audio) a_bytes += s.bytes.size();
  MoofInput in;
  in.sequence = w.sequence;
  in.sample_rate = w.sample_rate;
  in.audio_start_offset_us = w.audio_start_offset_us.value_or(0);
  in.audio_frames_before = w.audio_frames_written;
  // The decode time comes from the picture's place on the grid, not from a sum of durations, so a
  // last duration that was only assumed does not shift later fragments.
  if (!video.empty()) in.video_base_decode_time = video.front().tick;
  // Every field is of fixed width: the size does not depend on the offsets.
  const size_t moof_size = fmp4_build_moof(in, video, durations, audio).size();
  // The 8 is the header of "mdat". With a "moof" of 200 bytes and 5000 bytes of video, the
  // pictures start at 208 and the sound at 5208.
  in.video_data_offset = static_cast<uint32_t>(moof_size + 8);
  in.audio_data_offset = static_cast<uint32_t>(moof_size + 8 + v_bytes);
  Bytes head = fmp4_build_moof(in, video, durations, audio);
  put_u32(head, static_cast<uint32_t>(8 + v_bytes + a_bytes));
  put_bytes(head, std::span(reinterpret_cast<const uint8_t*>("mdat"), 4));

  // A fragment is written whole or not at all: a failure cuts the file back
  // to the end of the fragment before.
  const uint64_t before = w.sink->size();
  auto write_all = [&]() -> Result<void> {
    // The order must match the offsets above: head, then all pictures, then all sound.
    TRY(w.sink->append(head));
    for (const auto& s : video) TRY(w.sink->append(s.bytes));
    for (const auto& s : audio) TRY(w.sink->append(s.bytes));
    return {};
  };
  if (auto written = write_all(); !written) {
    (void)w.sink->cut_to(before);
    // The pictures after the lost ones would be drawn from pictures the
    // file no longer has.
    w.need_key = true;
    return written;
  }
  w.audio_frames_written += audio.size();
  // On disk now, so a recording read while it runs (or cut off) has it. A
  // failed flush keeps the bytes buffered for the next write, whose failure
  // is then the one answered.
  (void)w.sink->flush();
  return {};
}

namespace {

// The picture's place on the stated rate's grid, counted: never the place of
// the picture before or earlier, and the places skipped held by it.
uint64_t grid_tick(Fmp4Writer& w, uint64_t ts_us) {
  // A picture from before the base counts as time 0, which keeps the unsigned subtraction from
  // wrapping.
  const uint64_t since = ts_us > *w.base_time_us ? ts_us - *w.base_time_us : 0;
  // Half a place is added so that the division rounds to the nearest one: 33333 µs at 30 frames
  // per second gives 1499990 / 1000000, which is place 1.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(since) * w.fps + 500'000;
  uint64_t slot = static_cast<uint64_t>(scaled / 1'000'000);
  // When the time counts from the recording's start, the first picture is moved to place 0,
  // however late it came.
  if (!w.last_slot && w.picture_from_start) {
    w.counts.held += slot;
    slot = 0;
  } else if (w.last_slot) {
    if (slot <= *w.last_slot) {
      // With the newest picture on place 4, another that also rounds to 4 goes to 5, so two
      // pictures never share a decode time.
      slot = *w.last_slot + 1;
      ++w.counts.retimed;
    } else {
      w.counts.held += slot - *w.last_slot - 1;
    }
  }
  w.last_slot = slot;
  // Worked out from the place itself, so rounding never adds up. At 7 frames per second place 7 is
  // exactly 90000 ticks, while seven steps of 12857 would give 89999.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(slot) * VIDEO_TIMESCALE / w.fps);
}

}  // namespace

Result<void> fmp4_push_video_sample(Fmp4Writer& w, uint64_t ts_us, bool key, std::span<const uint8_t> bytes) {
  if (!w.base_time_us) {
    // Without a start set beforehand, the first key frame sets the base, and anything before it is
    // left out.
    if (!key) return {};
    w.base_time_us = ts_us;
  }
  if (!w.last_slot && !key) return {};  // the file's pictures start with a key frame
  if (w.need_key && !key) {
    ++w.counts.dropped;
    return {};
  }
  // The cut comes before the new picture is queued, so a key frame always opens the next fragment.
  // Without a video configuration nothing could be written, and the queue is capped below instead.
  if (!w.video_queue.empty() && w.video_config &&
      (key || ts_us >= w.video_queue.front().ts_us + FRAGMENT_MAX_US))
    TRY(fmp4_write_fragment(w));
  // Reached only by a key frame or when no fragment was lost, as deltas after a loss have returned
  // above.
  w.need_key = false;
  const uint64_t tick = grid_tick(w, ts_us);
  w.video_queue.push_back(Fmp4Sample{Bytes(bytes.begin(), bytes.end()), ts_us, key, tick});
  w.queued_bytes += bytes.size();
  ++w.counts.frames;
  if (!w.video_config) cap_waiting_samples(w);
  return {};
}

void fmp4_count_from(Fmp4Writer& w, uint64_t start_us) {
  w.base_time_us = start_us;
  w.picture_from_start = true;
}

void fmp4_push_audio_sample(Fmp4Writer& w, uint64_t ts_us, std::span<const uint8_t> bytes) {
  // Sound needs the base to be placed, and a frame from before it would make the offset wrap
  // around.
  if (!w.base_time_us || ts_us < *w.base_time_us) return;
  // The file declares no track for this frame, and queueing it would put undeclared data into a
  // fragment.
  if (w.init_written && !w.audio_track) return;
  if (!w.audio_start_offset_us) w.audio_start_offset_us = ts_us - *w.base_time_us;
  w.audio_queue.push_back(Fmp4Sample{Bytes(bytes.begin(), bytes.end()), ts_us, true});
  w.queued_bytes += bytes.size();
  if (!w.video_config) cap_waiting_samples(w);
}

Result<fs::path> fmp4_finish(Fmp4Writer&& w) {
  // Set before the last fragment, so a sound configuration that never came no longer holds back
  // the pictures.
  w.finishing = true;
  if (!w.video_queue.empty() || !w.audio_queue.empty()) {
    // If the last fragment fails, the sink is still closed, and the file stays with the fragments
    // written before.
    if (auto last = fmp4_write_fragment(w); !last) {
      (void)w.sink->close();
      return fail(std::move(last).error());
    }
  }
  // Closed before the removal below, since some systems refuse to delete a file that is still
  // open.
  TRY(w.sink->close());
  if (w.init_written) return w.path;
  (void)recordings::recording_index_forget(recordings::recording_key_path(w.path));
  std::error_code ignored;
  // The error code overload doesn't throw; a file that can't be removed doesn't change the answer.
  fs::remove(w.path, ignored);
  return fail(AppError::msg("nothing was recorded: no video reached the file"));
}

}  // namespace vantora::broadcast::fmp4
