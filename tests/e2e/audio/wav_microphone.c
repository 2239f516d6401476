/* A capture device for tests that plays a WAV file at its own rate, as a
 * microphone would: ALSA's built-in `file` plugin over a `null` slave hands
 * the whole file over at once, and this machine has neither a loopback card
 * nor a sound server. The device's clock is the monotonic clock from
 * snd_pcm_start; its poll descriptor is a timer firing once a period. After
 * the clip it goes on with silence, as a quiet room does.
 *
 * Configuration (ALSA_CONFIG_PATH):
 *   pcm_type.vantora_wav { lib "<path of this library>" }
 *   pcm.NAME { type vantora_wav file "<clip.wav>" hint { show on description "…" } }
 * The clip must be 16-bit PCM; the device offers exactly its rate and
 * channel count. With VANTORA_WAV_MICROPHONE_STARTED naming a file, each
 * start writes the monotonic clock's time (ns) of the clip's start there. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  int timer_fd;
  int16_t *clip; /* interleaved frames */
  size_t frames;
  unsigned channels, rate;
  size_t cursor; /* frames handed over since the device was opened */
  struct timespec started;
} wav_mic;

static uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

/* Reads a 16-bit PCM WAV file; 0 or a negative errno. */
static int read_wav(const char *path, wav_mic *m) {
  FILE *f = fopen(path, "rb");
  if (!f) return -errno;
  unsigned char head[12];
  int err = -EINVAL;
  if (fread(head, 1, 12, f) != 12 || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVE", 4)) goto out;
  int have_format = 0;
  for (;;) {
    unsigned char chunk[8];
    if (fread(chunk, 1, 8, f) != 8) goto out;
    uint32_t size = le32(chunk + 4);
    if (!memcmp(chunk, "fmt ", 4)) {
      unsigned char fmt[40];
      if (size < 16 || size > sizeof fmt || fread(fmt, 1, size, f) != size) goto out;
      uint16_t tag = le16(fmt), bits = le16(fmt + 14);
      m->channels = le16(fmt + 2);
      m->rate = le32(fmt + 4);
      if ((tag != 1 && tag != 0xFFFE) || bits != 16 || m->channels == 0 || m->channels > 8 || m->rate == 0) goto out;
      have_format = 1;
    } else if (!memcmp(chunk, "data", 4)) {
      if (!have_format) goto out;
      size_t frame_bytes = 2 * (size_t)m->channels;
      m->frames = size / frame_bytes;
      m->clip = malloc(m->frames * frame_bytes + 1);
      if (!m->clip) {
        err = -ENOMEM;
        goto out;
      }
      m->frames = fread(m->clip, frame_bytes, m->frames, f);
      err = 0;
      goto out;
    } else if (fseek(f, size + (size & 1), SEEK_CUR) != 0) {
      goto out;
    }
  }
out:
  fclose(f);
  return err;
}

static int64_t elapsed_frames(const wav_mic *m) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ns = (int64_t)(now.tv_sec - m->started.tv_sec) * 1000000000 + (now.tv_nsec - m->started.tv_nsec);
  return ns * (int64_t)m->rate / 1000000000;
}

static int arm(wav_mic *m, snd_pcm_uframes_t period) {
  struct itimerspec t;
  memset(&t, 0, sizeof t);
  if (period) {
    int64_t ns = (int64_t)period * 1000000000 / m->rate;
    t.it_interval.tv_sec = t.it_value.tv_sec = ns / 1000000000;
    t.it_interval.tv_nsec = t.it_value.tv_nsec = ns % 1000000000;
  }
  return timerfd_settime(m->timer_fd, 0, &t, NULL) == 0 ? 0 : -errno;
}

static int wm_start(snd_pcm_ioplug_t *io) {
  wav_mic *m = io->private_data;
  clock_gettime(CLOCK_MONOTONIC, &m->started);
  /* A benchmark places what the program heard on the clip's time line. */
  const char *say = getenv("VANTORA_WAV_MICROPHONE_STARTED");
  if (say && *say) {
    FILE *f = fopen(say, "w");
    if (f) {
      fprintf(f, "%lld\n", (long long)m->started.tv_sec * 1000000000LL + m->started.tv_nsec);
      fclose(f);
    }
  }
  return arm(m, io->period_size);
}

static int wm_stop(snd_pcm_ioplug_t *io) { return arm(io->private_data, 0); }

/* The hardware position in the ring: the frames the clock says have been
 * captured since the start. */
static snd_pcm_sframes_t wm_pointer(snd_pcm_ioplug_t *io) {
  wav_mic *m = io->private_data;
  if (io->state != SND_PCM_STATE_RUNNING) return 0;
  return (snd_pcm_sframes_t)(elapsed_frames(m) % (int64_t)io->buffer_size);
}

static snd_pcm_sframes_t wm_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  wav_mic *m = io->private_data;
  char *dst = (char *)areas->addr + (areas->first + areas->step * offset) / 8;
  size_t frame_bytes = 2 * (size_t)m->channels;
  size_t from_clip = m->cursor < m->frames ? m->frames - m->cursor : 0;
  if (from_clip > size) from_clip = size;
  memcpy(dst, m->clip + m->cursor * m->channels, from_clip * frame_bytes);
  memset(dst + from_clip * frame_bytes, 0, (size - from_clip) * frame_bytes);
  m->cursor += size;
  return (snd_pcm_sframes_t)size;
}

static int wm_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents) {
  wav_mic *m = io->private_data;
  uint64_t ticks;
  (void)nfds;
  while (read(m->timer_fd, &ticks, sizeof ticks) == (ssize_t)sizeof ticks) {
  }
  *revents = (pfd[0].revents & POLLIN) ? POLLIN : 0;
  return 0;
}

static int wm_close(snd_pcm_ioplug_t *io) {
  wav_mic *m = io->private_data;
  close(m->timer_fd);
  free(m->clip);
  free(m);
  return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = wm_start,
    .stop = wm_stop,
    .pointer = wm_pointer,
    .transfer = wm_transfer,
    .poll_revents = wm_poll_revents,
    .close = wm_close,
};

SND_PCM_PLUGIN_DEFINE_FUNC(vantora_wav) {
  const char *file = NULL;
  snd_config_iterator_t i, next;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "file") && snd_config_get_string(n, &file) >= 0) continue;
    SNDERR("vantora_wav: unknown field %s", id);
    return -EINVAL;
  }
  if (!file) {
    SNDERR("vantora_wav: no file");
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
  wav_mic *m = calloc(1, sizeof *m);
  if (!m) return -ENOMEM;
  int err = read_wav(file, m);
  if (err < 0) {
    SNDERR("vantora_wav: %s is not a 16-bit PCM WAV file", file);
    free(m);
    return err;
  }
  m->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m->timer_fd < 0) {
    err = -errno;
    free(m->clip);
    free(m);
    return err;
  }
  m->io.version = SND_PCM_IOPLUG_VERSION;
  m->io.name = "Vantora WAV microphone";
  m->io.callback = &callbacks;
  m->io.private_data = m;
  m->io.poll_fd = m->timer_fd;
  m->io.poll_events = POLLIN;
  err = snd_pcm_ioplug_create(&m->io, name, stream, mode);
  if (err < 0) {
    close(m->timer_fd);
    free(m->clip);
    free(m);
    return err;
  }
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int format[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&m->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&m->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_CHANNELS, m->channels, m->channels)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_RATE, m->rate, m->rate)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&m->io);
    return err;
  }
  *pcmp = m->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(vantora_wav);
