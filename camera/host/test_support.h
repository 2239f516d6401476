#pragma once
// The host tests' helpers: the built driver file, media types to offer.
#include <optional>

#include "camera/host/driver.h"
#include "camera/host/media_types.h"

namespace vantora::camera_host {

inline std::optional<Driver> load_driver() {
  auto d = Driver::load(VANTORA_DS_DRIVER);
  if (!d) return std::nullopt;
  return std::optional<Driver>(std::move(*d));
}

inline std::pair<LONG, LONG> size_of(const MediaType& mt) {
  if (!mt->pbFormat) return {0, 0};
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  return {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
}

}  // namespace vantora::camera_host
