/*
 * Holds fixed lists of reference wordings as compile-time string views, with no code of their own.
 * They range from full references to fragments that name no book, such as "32" or "verse 16 of
 * chapter 4". The views point at string literals, so they stay valid for the whole run and can be
 * kept without copying.
 */
#pragma once
// Fixed sentences the parser is warmed with at start; each is a form live
// detection must read. Also used by tests and benchmarks.
#include <array>
#include <string_view>

namespace vantora::scripture {

// One sentence, joined by the compiler from adjacent literals; the space at the end of each piece
// keeps the words apart, so "thirty, " must not lose it.
inline constexpr std::string_view WARM_UP_MAIN_SAMPLE =
    "let's turn to the book of John 3:16, Romans chapter eight verse twenty eight to thirty, "
    "verses 3, 5 and 7, Psalm one hundred thirty nine, Genesis 1 and 2 and 1 John 4. Next verse. "
    "Go back. Back to 13. Go to chapter 4, the Bible says in Mark, one thirty nine";

// The size is written out: an entry too many fails to compile, but one too few leaves an empty
// view at the end, so change the number together with the list.
inline constexpr std::array<std::string_view, 16> SAMPLE_SENTENCES = {
    WARM_UP_MAIN_SAMPLE,
    "2 is where",
    "Genesis 1 and",
    "Genesis 1 and 2",
    "Daniel 11 verse",
    "32",
    "Mark 135 to 37",
    "eleven and twelve.",
    "Let us go to Daniel",
    "six verse 10",
    "Let us go to Daniel 6",
    "16:1, he said",
    "in the Gospel of John, Romans says",
    "Genesis 2 the last",
    "Genesis chapter 2.",
    "The last five verses.",
};

// Further spoken and typed forms the finder must handle.
inline constexpr std::array<std::string_view, 40> REFERENCE_EXAMPLES = {
    "John 3:16",
    "verses 3, 5 and 7 of John 3",
    "verses 7 and 3 of John 3",
    "verse 3 of John 3:16",
    "John 3 16",
    "John 151 3",
    "John 3 177",
    "the last five verses of Jude",
    "the last verse of John",
    "the second to the last verse of Jude",
    "Genesis 2 the last 5 verse",
    "Genesis 50, the first 100 verse",
    "Mark 135 to 300",
    "Obadiah 4",
    "Romans 8",
    "Eleven. Verse 3.",
    "Two. Verse 3.",
    "Psalm 139",
    "Jude 5",
    "verse 16 of chapter 4",
    "Chapter 4. Let's read verse 16.",
    "John 3:16 and later John verse 18",
    "Romans chapter eight verse twenty eight",
    "John, as we read in chapter 3 verse 16",
    "John 3 and then verse 16",
    "John three, sixteen",
    "John 3 x 16",
    "John 3 and 16",
    "turn with me to the book of Psalms, chapter one hundred thirty nine",
    "verse 12 to the end of the chapter",
    "verse 4 and 6 of chapter 2.",
    "verse 1 and 2 of Jude",
    "verse 3 and 5 in Hebrew",
    "verse 3 and 4 of the next chapter",
    "Could you please go to the next one?",
    "go back a little bit further",
    "back to 12 of John",
    "So turn with me to chapter 4",
    "Next verse, John 3:16",
    "and read verses 3 to 5 of the book of Romans chapter 8",
};

}  // namespace vantora::scripture
