#pragma once
// The program's version and the words naming the system it runs on. Every
// text that names the operating system takes the word from here.
#include <string_view>

namespace vantora {

#ifndef VANTORA_VERSION
#define VANTORA_VERSION "2.2.1"
#endif

inline constexpr std::string_view APP_VERSION = VANTORA_VERSION;

inline constexpr std::string_view OS_WORD = "linux";        // in machine texts and headers
inline constexpr std::string_view OS_DISPLAY_NAME = "Linux";  // shown to the operator
inline constexpr std::string_view ARCH_WORD = "x86_64";
inline constexpr std::string_view ARCH_SHORT = "x64";
inline constexpr std::string_view OS_ARCH_TEXT = "linux x86_64";  // "<os> <arch>"

}  // namespace vantora
