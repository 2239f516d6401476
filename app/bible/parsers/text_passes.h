#pragma once
// Text passes shared by the file readers.
#include <string>
#include <string_view>

namespace vantora::bible {

// Every tag becomes one space; '>' outside a tag is dropped.
std::string strip_tags(std::string_view raw);
// "&#65;" → "A" (decimal, ASCII digits); a reference to no Unicode scalar
// value, or beyond 32 bits, is removed; "&#x41;" stays as written.
std::string decode_numeric_references(std::string_view text);
// The tag-free text of an XML element: numeric references, then &nbsp;
// &amp; &lt; &gt; &quot; in that order, then white space collapsed.
std::string finish_markup_text(std::string_view text);
// Replaces every `from` by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vantora::bible
