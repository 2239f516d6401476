#pragma once
// Spoken navigation while a passage is on screen: "next verse", "go back",
// "verse twelve", "next chapter", "turn with me to chapter 4", "back to 13".
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/scripture/finder.h"

namespace vantora::scripture {

struct NavigationCommand {
  enum class Kind { NextVerse, PreviousVerse, GoToVerse, NextChapter, PreviousChapter, GoToChapter };
  Kind kind = Kind::NextVerse;
  int64_t number = 0;  // GoToVerse and GoToChapter only, at least 1
  bool operator==(const NavigationCommand&) const = default;
};

struct NavigationMatch {
  NavigationCommand command;
  size_t start = 0;  // offsets into the normalised text
  size_t end = 0;
};

// Every command of an already normalised text, in scan order.
std::vector<NavigationMatch> scan_navigation_commands(std::string_view normalized);

// The commands that come after the references heard, ordered by start;
// `wider`, when given, is a longer text that ends with this one.
std::vector<NavigationMatch> find_navigation_command(std::string_view text, std::optional<std::string_view> wider,
                                                     const ReferenceContext& context);

std::optional<NavigationMatch> find_last_navigation_command(std::string_view text);

// The last command comes after every reference of the text.
bool is_trailing_navigation(std::string_view text, const ReferenceContext& context);

// The speaker may still be in the middle of the command ending at `end`.
bool navigation_may_continue(std::string_view text, size_t end);

// A verse list, a chapter phrase or a reference completed without a heard
// book, which navigation words would misread.
bool has_chapter_or_list_reference(std::string_view text, const ReferenceContext& context);

}  // namespace vantora::scripture
