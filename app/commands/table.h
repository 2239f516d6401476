#pragma once
// The fixed command table: every name a page may call, how it runs, and an
// allocation-free exact lookup.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantora::commands {

enum class Route : uint8_t { AtOnce, Task };

struct CommandName {
  std::string_view name;
  Route route;
  bool raw_body;  // takes a byte body with x- headers
};

inline constexpr size_t COMMAND_COUNT = 351;

// Sorted by length, then bytes.
std::span<const CommandName> command_table();

// Index into command_table() of an exact (byte-for-byte) match, or nothing.
// No allocation, no hashing.
std::optional<size_t> find_command(std::string_view name) noexcept;

}  // namespace vantora::commands
