#include "app/scripture/warm_up.h"

#include "app/scripture/books.h"
#include "app/scripture/normalize.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/scripture_samples.h"

namespace vantora::scripture {

void warm_up_parser() {
  book_alias_lookup();
  for (const PatternCell* cell : all_pattern_cells()) cell->get();
  navigation_patterns();
  for (auto sample : SAMPLE_SENTENCES) {
    static_cast<void>(normalize_spoken_numbers(sample));
    static_cast<void>(rewrite_spoken_references(sample));
  }
}

}  // namespace vantora::scripture
