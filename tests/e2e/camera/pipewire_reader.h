#pragma once
// For tests and benchmarks: a program that takes a PipeWire camera's
// pictures, as a video-call program does (a capture stream linked to the
// node by the session manager), in BGRx at the size asked. It keeps when
// each picture came and looks at a few points of every one, so a count of
// frames is also a count of right pictures.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantora::e2e {

class PipeWireReader {
 public:
  // A point of the picture and the colour it must have (within `tolerance`
  // on each channel).
  struct Point {
    uint32_t x = 0, y = 0;
    uint8_t r = 0, g = 0, b = 0;
  };
  struct Seen {
    uint64_t frames = 0;  // pictures taken, right or wrong
    uint64_t wrong = 0;   // of which a point had another colour, or the size was not the one asked
    std::string first_wrong;
    uint64_t new_pictures = 0;  // pictures unlike the one before (every 16th pixel of every 8th row compared)
  };

  // Connects in this process (the environment names the PipeWire: see
  // PipeWireSession::enter) and asks for `node`, as pw-dump lists it.
  static std::expected<std::unique_ptr<PipeWireReader>, std::string> open(const nlohmann::json& node, uint32_t width,
                                                                          uint32_t height, std::vector<Point> points,
                                                                          int tolerance);
  virtual ~PipeWireReader() = default;
  virtual Seen seen() const = 0;
  // When each picture came, in order.
  virtual std::vector<std::chrono::steady_clock::time_point> arrivals() const = 0;
};

}  // namespace vantora::e2e
