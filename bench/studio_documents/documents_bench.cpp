// A ten-page sermon-notes PDF from our writer against cairo's PDF surface
// setting the same lines at the same places in the same five faces (made
// from the same memory through FreeType): time and file size, as ratios.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "app/studio/documents/pdf_documents.h"
#include "app/studio/text/fonts.h"
#include "app/studio/text/text.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace vb = vantora::bench;
using namespace vantora::studio;

constexpr int LINES = 320;  // paragraphs of one line each: ten pages of notes

std::string line_text(int i) { return "Line " + std::to_string(i) + " of the sermon: grace, hope and love abide."; }

std::string notes_markdown() {
  std::string md;
  for (int i = 0; i < LINES; ++i) md += line_text(i) + "\n";
  return md;
}

// Moves on one character after each hit, so overlapping matches would count too.
size_t count_of(const std::string& hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Owns the FreeType library, its faces and the cairo faces built on them. Cairo does not take over
// the FT_Face, so the destructor goes from the top layer down: cairo faces, FreeType faces, then
// the library.
class CairoFaces {
 public:
  CairoFaces() {
    FT_Init_FreeType(&lib_);
    for (FontRole r : ALL_FONT_ROLES) {
      const auto file = font_file(r);
      FT_Face face = nullptr;
      // FreeType reads from these bytes in place without copying them, so they must stay put until
      // FT_Done_Face.
      FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(file.data()), static_cast<FT_Long>(file.size()), 0, &face);
      ft_.push_back(face);
      faces_.push_back(cairo_ft_font_face_create_for_ft_face(face, 0));
    }
  }
  ~CairoFaces() {
    for (auto* f : faces_) cairo_font_face_destroy(f);
    for (auto f : ft_) FT_Done_Face(f);
    FT_Done_FreeType(lib_);
  }
  // The role's enum value is the index, so ALL_FONT_ROLES must list the roles in enum order from
  // zero.
  cairo_font_face_t* operator[](FontRole r) const { return faces_[static_cast<size_t>(r)]; }

 private:
  FT_Library lib_ = nullptr;
  std::vector<FT_Face> ft_;
  std::vector<cairo_font_face_t*> faces_;
};

// The same page design's text: header name, title, body lines at 7.8 mm
// steps from 226.2 mm, a new page below 26 mm, the footer on every page.
std::string cairo_notes(const CairoFaces& faces, size_t& pages) {
  std::string out;
  const double k = 72.0 / 25.4, h = 297 * k;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out, 210 * k, h);
  cairo_pdf_surface_restrict_to_version(s, CAIRO_PDF_VERSION_1_4);
  cairo_t* cr = cairo_create(s);
  auto text = [&](FontRole role, double size, double x, double y, const std::string& t) {
    cairo_set_font_face(cr, faces[role]);
    cairo_set_font_size(cr, size);
    // Callers give millimetres up from the bottom edge, while cairo measures points down from the
    // top: y = 281 lands 16 mm, about 45.4 points, below the top.
    cairo_move_to(cr, x * k, h - y * k);
    cairo_show_text(cr, t.c_str());
  };
  auto footer = [&] { text(FontRole::Sans, 8, 156, 10.8, "Powered by Vantora"); };
  pages = 1;
  text(FontRole::SansStrong, 15, 20, 281, "GCC");
  text(FontRole::Display, 28, 80, 255, "Notes");
  double y = 228;
  // The first page takes 26 lines (226 down to 31 mm) and later ones 33 (277 down to 27.4 mm), so
  // 320 lines need ten pages, the last holding 30.
  for (int i = 0; i < LINES; ++i) {
    y -= 2;
    if (y < 26) {
      // The footer must come before cairo_show_page, which emits the page and starts a blank one.
      footer();
      cairo_show_page(cr);
      ++pages;
      y = 277;
    }
    text(FontRole::Serif, 11, 20, y, line_text(i));
    y -= 5.8;
  }
  footer();
  cairo_destroy(cr);
  // Finishing emits the last page and writes the rest of the PDF through the callback, so out is
  // complete only after this.
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out;
}

void BM_NotesPdfAgainstCairo(benchmark::State& state) {
  const CairoFaces faces;
  const std::string md = notes_markdown();
  ChurchBranding b;
  b.church_abbreviation = "GCC";
  std::vector<vb::PairTimes> pairs;
  std::string ours, theirs;
  size_t their_pages = 0;
  for (auto _ : state) {
    pairs = vb::interleaved_pairs(
        10, [&] { return vb::seconds_of([&] { ours = build_notes_pdf("Notes", md, b).value_or(""); }); },
        [&] { return vb::seconds_of([&] { theirs = cairo_notes(faces, their_pages); }); });
  }
  // The trailing space keeps the "/Type /Pages" tree node out of the count.
  const size_t our_pages = count_of(ours, "/Type /Page ");
  if (our_pages < 10 || their_pages != our_pages) {
    state.SkipWithError("the documents do not have the same ten or more pages");
    return;
  }
  const auto ratio = vb::time_ratios(pairs);
  vb::set_spread(state, "time_vs_cairo", ratio);
  state.counters["pages"] = static_cast<double>(our_pages);
  state.counters["size_kb"] = static_cast<double>(ours.size()) / 1024.0;
  state.counters["size_vs_cairo"] = static_cast<double>(ours.size()) / static_cast<double>(theirs.size());
  vb::set_target(state, "not slower than cairo", ratio.median <= 1.0);
}
// One iteration is enough because it runs ten pairs itself; a further one would overwrite pairs.
BENCHMARK(BM_NotesPdfAgainstCairo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
