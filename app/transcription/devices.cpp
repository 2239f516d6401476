/*
 * Reads the audio layer's device list afresh on each call and turns it into positions, stable ids
 * and display names. Nothing is cached, so a position holds only for the list it was read from,
 * while an id can find its device again after the order has changed. Both list builders collect
 * entries first and then pass them through tell_equal_names_apart, which needs them in list order
 * because the numbers follow that order.
 */
#include "app/transcription/devices.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <string>

namespace vantora::transcription {

namespace {

// The name with Unicode white space trimmed at both ends.
std::string unicode_trim(const std::string& name) {
  // Steps by whole code points, so a character stored as two UTF-16 units is never cut. A name of
  // white space only brings start up to end, and the result is empty.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    // `end` is exclusive, so the character to test is the one that begins just before it.
    const int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  std::string out;
  u.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

// What two names are compared by: trimmed and in lower case.
std::string name_key(const std::string& name) {
  // The key serves for comparison only and is not shown: " USB Mic " and "usb mic" both give "usb
  // mic".
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(unicode_trim(name));
  u.toLower();
  std::string out;
  u.toUTF8String(out);
  return out;
}

struct Listed {
  size_t index;
  std::string id;
  std::string name;
  bool monitor;
};

// The devices of the layer with a readable or made-up name, in order.
std::optional<std::vector<Listed>> listed_devices(platform::AudioHost& host) {
  // A failed listing gives nullopt, which stays distinct from a list with no devices.
  auto devices = host.input_devices();
  if (!devices) return std::nullopt;
  std::vector<Listed> out;
  for (size_t i = 0; i < devices->size(); ++i) {
    const auto& d = (*devices)[i];
    auto name = d->name();
    out.push_back({i, d->id(), name ? *name : fmt::format("Device {}", i), d->is_monitor()});
  }
  return out;
}

// Two different devices of the same name (two microphones of one make) stay
// two entries: the later ones get " (2)", " (3)", ... after the trimmed name.
// Entries of one device (the same id twice) share its name.
void tell_equal_names_apart(std::vector<AudioDevice>& entries) {
  // For each name key, the ids met so far in order; an id's place there decides its number. "Mic"
  // of a, "mic " of b and "Mic" of a again get places 0, 1, 0 and become "Mic", "mic (2)", "Mic".
  std::map<std::string, std::vector<std::string>> ids_by_key;
  for (auto& e : entries) {
    const std::string key = name_key(e.name);
    auto& ids = ids_by_key[key];
    auto at = std::find(ids.begin(), ids.end(), e.id);
    const size_t n = static_cast<size_t>(at - ids.begin());
    if (at == ids.end()) ids.push_back(e.id);
    if (n > 0) e.name = fmt::format("{} ({})", unicode_trim(e.name), n + 1);
  }
}

}  // namespace

std::shared_ptr<platform::InputDevice> input_device_by_index(platform::AudioHost& host,
                                                             std::optional<int64_t> index) {
  if (!index || *index < 0) return host.default_input_device();
  auto devices = host.input_devices();
  // Equal counts as past the end: with two devices, position 2 gives the default.
  if (!devices || devices->size() <= static_cast<uint64_t>(*index)) return host.default_input_device();
  return (*devices)[static_cast<size_t>(*index)];
}

std::optional<int64_t> chosen_device_index(platform::AudioHost& host, std::optional<int64_t> index,
                                           const std::optional<std::string>& id) {
  if (!id || id->empty()) return index;
  auto devices = host.input_devices();
  if (!devices) return index;
  // With "b" stored at position 0 and a list that now reads a, b, the answer is 1. The fallback
  // position is returned unchecked; input_device_by_index deals with one out of range.
  for (size_t i = 0; i < devices->size(); ++i)
    if ((*devices)[i]->id() == *id) return static_cast<int64_t>(i);
  return index;
}

std::optional<std::string> device_id_at(platform::AudioHost& host, int64_t index) {
  // No fallback to the default device here: its id stored beside such a position would tie the
  // choice to that one device.
  if (index < 0) return std::nullopt;
  auto devices = host.input_devices();
  if (!devices || devices->size() <= static_cast<uint64_t>(index)) return std::nullopt;
  return (*devices)[static_cast<size_t>(index)]->id();
}

std::vector<AudioDevice> audio_devices_list(platform::AudioHost& host) {
  std::optional<std::string> default_id;
  if (auto d = host.default_input_device(); d && d->name()) default_id = d->id();
  auto listed = listed_devices(host);
  if (!listed) return {};

  std::vector<AudioDevice> entries;
  std::map<std::string, size_t> place_of_id;
  for (const Listed& l : *listed) {
    AudioDevice e{l.index, l.name, default_id && *default_id == l.id, l.id, l.monitor};
    // Dropped before its id is noted, so a blank entry does not hold the place of a later readable
    // one of the same device. The others keep their layer positions, so the indexes shown can have
    // gaps.
    if (name_key(e.name).empty()) continue;
    auto [it, fresh] = place_of_id.try_emplace(l.id, entries.size());
    if (fresh) {
      entries.push_back(std::move(e));
    } else if (e.is_default && !entries[it->second].is_default) {
      // The same device listed twice: the default entry wins, in the first one's place.
      entries[it->second] = std::move(e);
    }
  }
  // Runs after repeated ids are merged and changes names only; each index still points into the
  // layer's list.
  tell_equal_names_apart(entries);
  return entries;
}

std::vector<InputDeviceChannels> input_channel_list(platform::AudioHost& host) {
  auto devices = host.input_devices();
  if (!devices) return {};
  std::vector<AudioDevice> named;  // for the same naming as the operator's list
  std::vector<uint16_t> counts;
  for (size_t i = 0; i < devices->size(); ++i) {
    const auto& d = (*devices)[i];
    auto name = d->name();
    if (!name) continue;
    auto configs = d->supported_input_configs();
    if (!configs || configs->empty()) continue;
    uint16_t most = 0;
    for (const auto& c : *configs) most = std::max(most, c.channels);
    // `named` and `counts` grow together, so one index serves both below.
    named.push_back({i, *name, false, d->id(), d->is_monitor()});
    counts.push_back(most);
  }
  tell_equal_names_apart(named);
  std::vector<InputDeviceChannels> out;
  for (size_t i = 0; i < named.size(); ++i) {
    // Entries of one device and name still stand apart here and are joined by that name. Different
    // devices were given different numbers above, so their counts are not mixed.
    auto at = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.name == named[i].name; });
    if (at == out.end()) out.push_back({named[i].name, counts[i]});
    else at->channels = std::max(at->channels, counts[i]);
  }
  return out;
}

}  // namespace vantora::transcription
