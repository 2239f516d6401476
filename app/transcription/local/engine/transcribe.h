/* The on-device speech engine's C interface: one shared library loaded by
 * name, with compute back-end modules registered from folders. Every call
 * answers a status, 0 for success; transcribe_status_string names the
 * others. Texts go in as NUL-terminated UTF-8; texts handed out stay valid
 * until the next call on the same object (copy them). Times are
 * milliseconds from the start of the audio given. */
#ifndef VANTORA_TRANSCRIBE_H
#define VANTORA_TRANSCRIBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRANSCRIBE_EXPORT __attribute__((visibility("default")))

typedef int32_t transcribe_status;

enum {
  TRANSCRIBE_OK = 0,
  TRANSCRIBE_ERR_INVALID_ARGUMENT = 1,
  TRANSCRIBE_ERR_FOLDER = 2,         /* a back-end folder cannot be read */
  TRANSCRIBE_ERR_MODULE = 3,         /* a back-end module cannot be loaded */
  TRANSCRIBE_ERR_BACKEND_INIT = 4,   /* a back-end failed to start */
  TRANSCRIBE_ERR_NO_BACKEND = 5,     /* no registered back-end serves the request */
  TRANSCRIBE_ERR_MODEL_READ = 6,     /* the model file cannot be opened or read */
  TRANSCRIBE_ERR_MODEL_DAMAGED = 7,  /* the model file is not a model or is damaged */
  TRANSCRIBE_ERR_OUT_OF_MEMORY = 8,
  TRANSCRIBE_ERR_STREAM_BUSY = 9,    /* the model already has a stream */
  TRANSCRIBE_ERR_STREAM_ENDED = 10,
  TRANSCRIBE_ERR_UNSUPPORTED = 11,
  TRANSCRIBE_ERR_COMPUTE = 12,       /* the back-end failed while computing */
  TRANSCRIBE_ABORTED = 13,           /* stopped by the abort callback; partial results */
  TRANSCRIBE_ERR_DEVICE = 14,        /* the device is gone or cannot be used */
  TRANSCRIBE_ERR_NO_SUCH_ITEM = 15,  /* an index past the end */
  TRANSCRIBE_ERR_INTERNAL = 16,
  TRANSCRIBE_ERR_TOO_MUCH_AUDIO = 17,
  TRANSCRIBE_CUT_SHORT = 18,         /* audio past the model's window was left out; partial results */
  TRANSCRIBE_DECODE_STOPPED = 19,    /* decoding stopped early; partial results */
  TRANSCRIBE_ERR_WRITE = 20,         /* a file cannot be written */
};

typedef struct transcribe_device transcribe_device;
typedef struct transcribe_model transcribe_model;
typedef struct transcribe_session transcribe_session;
typedef struct transcribe_stream transcribe_stream;

/* Set-up. */
typedef void (*transcribe_log_fn)(int32_t level, const char* text, void* user);
TRANSCRIBE_EXPORT void transcribe_log_set(transcribe_log_fn fn, void* user);
TRANSCRIBE_EXPORT transcribe_status transcribe_init_backends(const char* folder);
TRANSCRIBE_EXPORT transcribe_status transcribe_init_backends_default(void);
TRANSCRIBE_EXPORT int32_t transcribe_device_count(void);
TRANSCRIBE_EXPORT transcribe_status transcribe_device_get(int32_t index, transcribe_device** out);

typedef struct {
  uint32_t size;
  const char* name;
  const char* description;
  const char* backend;
  const char* id; /* null when none */
  uint64_t memory;
  uint64_t memory_2;
  uint32_t type; /* 0 processor, 1 dedicated graphics card, 2 integrated, 3 other */
} transcribe_device_info;
TRANSCRIBE_EXPORT void transcribe_device_info_init(transcribe_device_info* info);
TRANSCRIBE_EXPORT transcribe_status transcribe_device_get_info(transcribe_device* device,
                                                               transcribe_device_info* info);
TRANSCRIBE_EXPORT const char* transcribe_version(void);
TRANSCRIBE_EXPORT const char* transcribe_status_string(transcribe_status status);

/* Models. */
enum { TRANSCRIBE_BACKEND_PROCESSOR = 1, TRANSCRIBE_BACKEND_GRAPHICS = 3 };
typedef struct {
  uint32_t size;
  int32_t backend;            /* TRANSCRIBE_BACKEND_* */
  transcribe_device* device;  /* with TRANSCRIBE_BACKEND_GRAPHICS */
  int32_t n_threads;          /* 0: the back-end's choice */
} transcribe_model_load_params;
TRANSCRIBE_EXPORT void transcribe_model_load_params_init(transcribe_model_load_params* p);
TRANSCRIBE_EXPORT transcribe_status transcribe_model_load_file(const char* path,
                                                               const transcribe_model_load_params* p,
                                                               transcribe_model** out);
TRANSCRIBE_EXPORT const char* transcribe_model_backend(const transcribe_model* model);
TRANSCRIBE_EXPORT transcribe_device* transcribe_model_device(const transcribe_model* model);
typedef struct {
  uint32_t size;
  int32_t can_stream;
  int32_t sample_rate;
} transcribe_capabilities;
TRANSCRIBE_EXPORT void transcribe_capabilities_init(transcribe_capabilities* c);
TRANSCRIBE_EXPORT transcribe_status transcribe_model_get_capabilities(const transcribe_model* model,
                                                                      transcribe_capabilities* c);
TRANSCRIBE_EXPORT void transcribe_model_free(transcribe_model* model);

/* Sessions. */
typedef struct {
  uint32_t size;
  int32_t n_threads; /* 0: the model's */
} transcribe_session_params;
TRANSCRIBE_EXPORT void transcribe_session_params_init(transcribe_session_params* p);
TRANSCRIBE_EXPORT transcribe_status transcribe_session_init(transcribe_model* model,
                                                            const transcribe_session_params* p,
                                                            transcribe_session** out);
/* Polled during long work; answering non-zero makes the work return early
 * with TRANSCRIBE_ABORTED. */
typedef int32_t (*transcribe_abort_fn)(void* user);
TRANSCRIBE_EXPORT void transcribe_set_abort_callback(transcribe_session* session, transcribe_abort_fn fn,
                                                     void* user);
TRANSCRIBE_EXPORT void transcribe_session_free(transcribe_session* session);

/* Streaming, one stream per model at a time. */
typedef struct {
  uint32_t size;
  int32_t word_timings;
  int32_t max_tokens; /* 0: no limit */
} transcribe_run_params;
TRANSCRIBE_EXPORT void transcribe_run_params_init(transcribe_run_params* p);
typedef struct {
  uint32_t size;
  int32_t chunk_ms;        /* audio decoded per step */
  int32_t right_context_ms; /* audio kept unsettled at the end */
} transcribe_stream_params;
TRANSCRIBE_EXPORT void transcribe_stream_params_init(transcribe_stream_params* p);
/* Presets of the buffered stream: 0 low latency, 1 balanced, 2 steady. */
TRANSCRIBE_EXPORT void transcribe_parakeet_buffered_stream_ext_init(transcribe_stream_params* p, int32_t preset,
                                                                    int32_t right_context_ms);
TRANSCRIBE_EXPORT transcribe_status transcribe_stream_begin(transcribe_session* session,
                                                            const transcribe_run_params* run,
                                                            const transcribe_stream_params* p,
                                                            transcribe_stream** out);
typedef struct {
  uint32_t size;
  int32_t text_changed;
  int32_t settled_changed;
  /* After a feed in which the speaker stopped: how long they had been quiet
     at the end of its audio, in ms, before the final of what they said is
     decoded (at the next feed or the finalize); 0 otherwise. */
  int32_t quiet_ms;
} transcribe_stream_update;
TRANSCRIBE_EXPORT void transcribe_stream_update_init(transcribe_stream_update* u);
/* Mono float samples at 16 kHz, count below 2^31. */
TRANSCRIBE_EXPORT transcribe_status transcribe_stream_feed(transcribe_stream* stream, const float* samples,
                                                           int64_t count, transcribe_stream_update* out);
enum { TRANSCRIBE_STREAM_IDLE = 0, TRANSCRIBE_STREAM_RUNNING = 1, TRANSCRIBE_STREAM_ENDED = 3 };
TRANSCRIBE_EXPORT transcribe_status transcribe_stream_get_state(const transcribe_stream* stream, int32_t* state);
typedef struct {
  uint32_t size;
  const char* settled; /* text that no later audio changes */
  const char* text;    /* the main running text */
  const char* tail;    /* the unsettled end of the running text */
} transcribe_stream_text;
TRANSCRIBE_EXPORT void transcribe_stream_text_init(transcribe_stream_text* t);
TRANSCRIBE_EXPORT transcribe_status transcribe_stream_get_text(transcribe_stream* stream,
                                                               transcribe_stream_text* t);
/* Commits all text; the session's tokens and words then hold the stream's. */
TRANSCRIBE_EXPORT transcribe_status transcribe_stream_finalize(transcribe_stream* stream);
/* Drops the stream (its handle is freed). */
TRANSCRIBE_EXPORT transcribe_status transcribe_stream_reset(transcribe_stream* stream);

/* One-shot. */
TRANSCRIBE_EXPORT transcribe_status transcribe_run(transcribe_session* session, const float* samples,
                                                   int64_t count, const transcribe_run_params* p);

/* Results of the session's last run or finalized stream. */
typedef struct {
  uint32_t size;
  const char* text;
  int64_t start_ms;
  int64_t end_ms;
} transcribe_token;
typedef transcribe_token transcribe_word;
TRANSCRIBE_EXPORT int32_t transcribe_n_tokens(const transcribe_session* session);
TRANSCRIBE_EXPORT void transcribe_token_init(transcribe_token* t);
TRANSCRIBE_EXPORT transcribe_status transcribe_get_token(const transcribe_session* session, int32_t index,
                                                         transcribe_token* out);
TRANSCRIBE_EXPORT int32_t transcribe_n_words(const transcribe_session* session);
TRANSCRIBE_EXPORT void transcribe_word_init(transcribe_word* w);
TRANSCRIBE_EXPORT transcribe_status transcribe_get_word(const transcribe_session* session, int32_t index,
                                                        transcribe_word* out);

/* Model conversion: a Whisper checkpoint as the Hugging Face hub serves it, a
 * folder with config.json, vocab.json, preprocessor_config.json and
 * model.safetensors, into the ggml file the whisper back-end loads. The file
 * is written beside `dest` as "<dest>.tmp", synced, checked and renamed over
 * `dest`; on any failure `dest` is left as it was and no .tmp remains. A
 * missing or unreadable input gives TRANSCRIBE_ERR_MODEL_READ, a malformed
 * one TRANSCRIBE_ERR_MODEL_DAMAGED, a checkpoint whisper.cpp cannot run
 * TRANSCRIBE_ERR_UNSUPPORTED, an unwritable destination
 * TRANSCRIBE_ERR_WRITE, a raised abort TRANSCRIBE_ABORTED. Blocking; the
 * callbacks run on the calling thread. */
enum { TRANSCRIBE_QUANT_F16 = 0, TRANSCRIBE_QUANT_Q8_0 = 1 };
typedef void (*transcribe_progress_fn)(uint64_t done, uint64_t total, void* user);
typedef struct {
  uint32_t size;
  int32_t quant;                     /* TRANSCRIBE_QUANT_* */
  transcribe_abort_fn abort_fn;      /* asked between tensors; null: never */
  void* abort_user;
  transcribe_progress_fn progress_fn; /* weight bytes read of the total; null: none */
  void* progress_user;
  char* error_text;                  /* set: a NUL-terminated sentence on failure */
  uint32_t error_text_size;
} transcribe_convert_params;
TRANSCRIBE_EXPORT void transcribe_convert_params_init(transcribe_convert_params* p);
TRANSCRIBE_EXPORT transcribe_status transcribe_convert_model(const char* checkpoint_folder, const char* dest,
                                                             const transcribe_convert_params* p);

#ifdef __cplusplus
}
#endif
#endif
