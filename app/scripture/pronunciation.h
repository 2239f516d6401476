#pragma once
// Book names recovered by their sound. A recogniser that does not know a
// book's name well writes ordinary words for it ("hose ya" for Hosea, "fill
// a man" for Philemon); the words still sound like the name. Where only a
// reference can stand (before "chapter" and its number, or before a chapter
// and "verse"), the words are compared with every book's pronunciation and
// the nearest book within a tight bound is read in their place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::scripture {

// How a book's canonical name is said: lower case, a numbered book with its
// ordinal ("first corinthians"), the usual second forms ("psalm").
std::vector<std::string> spoken_book_names(std::string_view canonical);

// The pronouncing dictionary (one "word PH1 PH2 …" a line, "word(2)" for a
// second pronunciation) and words it lacks with their phones. Read once, at
// the first comparison; until it is given (or after none is given), no book
// is recovered by sound.
void use_pronouncing_dictionary(std::optional<std::filesystem::path> dict,
                                std::vector<std::pair<std::string, std::string>> extra_words = {});
// Changes whenever another dictionary (or none) is put in use, or the one in
// use has been read: what was read before is read again.
uint64_t pronunciations_generation();

// Reads the dictionary now (the start-up warm-up), so no utterance waits.
void load_pronouncing_dictionary();

struct BookBySound {
  std::string book;  // canonical name
  size_t words = 0;  // how many of the last words it stands for
};

// The book whose name the last one to three of the lower-case words sound
// like, or none. Books with short names are left alone: their names are
// ordinary words the recogniser already knows, and short sounds match too
// much. Two books equally near give none.
std::optional<BookBySound> book_by_sound(std::span<const std::string> words);

// The ordinal (1, 2 or 3) whose word ("first", "second", "third") the
// lower-case word sounds like, at most `bound` from it and about as long,
// or none; two ordinals equally near give none.
std::optional<int> ordinal_by_sound(std::string_view word, double bound);

struct SoundAlike {
  std::string book;  // canonical name
  double distance = 0;
};

// The other books whose spoken names are at most `bound` from the named
// book's, nearest first ("john" for Job). A reference that cannot be in the
// book heard may be in one of these; none before the dictionary is read.
std::vector<SoundAlike> books_sounding_like(std::string_view canonical, double bound);

// The phone distance behind book_by_sound: edits weighted by how alike two
// phones sound, divided by the longer sequence's length.
double phone_distance(std::span<const std::string> a, std::span<const std::string> b);

}  // namespace vantora::scripture
