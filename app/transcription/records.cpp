/*
 * Lists the fields of each record with the names under which they are written as JSON. A
 * descriptor is built once, on the first call for its type, and returned by reference from then
 * on. The quoted names are what the windows and the settings go by, so they have to stay as they
 * are even when a C++ member is renamed.
 */
#include "app/transcription/records.h"

namespace vantora::transcription {

using records::field;

VANTORA_RECORD(SttStatus) {
  // Keys come out in the order listed here, and an unset `source` leaves no key at all rather than
  // a null.
  static const records::RecordDesc<SttStatus> d("SttStatus", {
      field<&SttStatus::mode>("mode"),
      field<&SttStatus::engine>("engine"),
      field<&SttStatus::message>("message"),
      field<&SttStatus::source>("source").omit_if_unset(),
  });
  return d;
}

VANTORA_RECORD(AudioDevice) {
  static const records::RecordDesc<AudioDevice> d("AudioDevice", {
      field<&AudioDevice::index>("index"),
      field<&AudioDevice::name>("name"),
      field<&AudioDevice::is_default>("isDefault"),
      field<&AudioDevice::id>("id"),
      field<&AudioDevice::monitor>("monitor"),
  });
  return d;
}

VANTORA_RECORD(InputDeviceChannels) {
  static const records::RecordDesc<InputDeviceChannels> d("InputDeviceChannels", {
      field<&InputDeviceChannels::name>("name"),
      field<&InputDeviceChannels::channels>("channels"),
  });
  return d;
}

VANTORA_RECORD(TranscriptionOptions) {
  static const records::RecordDesc<TranscriptionOptions> d("TranscriptionOptions", {
      field<&TranscriptionOptions::language>("language"),
      field<&TranscriptionOptions::punctuate>("punctuate"),
      field<&TranscriptionOptions::smart_format>("smartFormat"),
      field<&TranscriptionOptions::interim_results>("interimResults"),
      field<&TranscriptionOptions::profanity_filter>("profanityFilter"),
  });
  return d;
}

VANTORA_RECORD(TranscriptUpdate) {
  static const records::RecordDesc<TranscriptUpdate> d("TranscriptUpdate", {
      field<&TranscriptUpdate::text>("text"),
      field<&TranscriptUpdate::timestamp>("timestamp"),
      field<&TranscriptUpdate::isFinal>("isFinal"),
  });
  return d;
}

}  // namespace vantora::transcription
