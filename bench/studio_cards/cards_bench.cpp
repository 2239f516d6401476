// The offline card renderer and the devotional page against librsvg (the
// library behind rsvg-convert) drawing the same markup with the same five faces (a
// fontconfig set made of the vendored files only), text widths against
// HarfBuzz shaping of the same text, and the resident size over 200 cards.
#include <benchmark/benchmark.h>
#include <hb.h>
#include <librsvg/rsvg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/studio/cards/markup.h"
#include "app/studio/cards/raster.h"
#include "app/studio/cards/test_png.h"
#include "app/studio/documents/devotional_page.h"
#include "app/studio/text/fonts.h"
#include "app/studio/text/text.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace vb = vantora::bench;
using namespace vantora::studio;

const std::string CONTENT =
    "Grace is not earned; it is given. When we walk in the light we find each other again.\n\n"
    "Love one another as I have loved you. Hope does not disappoint, because the love of God has been poured out.";

// librsvg finds fonts through fontconfig: point it at the vendored faces only.
void use_vendored_fonts_only() {
  static bool done = false;
  if (done) return;
  done = true;
  const auto conf = std::filesystem::temp_directory_path() / "vantora-bench-fonts.conf";
  std::ofstream(conf) << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig><dir>"
                      << VANTORA_FONTS_DIR << "</dir><cachedir>"
                      << (std::filesystem::temp_directory_path() / "vantora-bench-fc").string()
                      << "</cachedir></fontconfig>";
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
}

std::string librsvg_png(const std::string& svg, int width = 1080, int height = 1080) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  if (!h) {
    if (err) g_error_free(err);
    return {};
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  RsvgRectangle vp{0, 0, static_cast<double>(width), static_cast<double>(height)};
  rsvg_handle_render_document(h, cr, &vp, nullptr);
  cairo_destroy(cr);
  std::string png = vantora::studio::testing::encode_png(s);
  cairo_surface_destroy(s);
  g_object_unref(h);
  return png;
}

// Our rasteriser against librsvg on the same markup, in interleaved pairs.
void against_librsvg(benchmark::State& state, const std::string& svg, uint32_t width, uint32_t height, size_t pairs_n) {
  use_vendored_fonts_only();
  std::vector<vb::PairTimes> pairs;
  for (auto _ : state) {
    std::string ours, theirs;
    pairs = vb::interleaved_pairs(
        pairs_n, [&] { return vb::seconds_of([&] { ours = rasterize_svg(svg, width, height).value_or(""); }); },
        [&] {
          return vb::seconds_of([&] { theirs = librsvg_png(svg, static_cast<int>(width), static_cast<int>(height)); });
        });
    if (ours.size() < 10'000 || theirs.size() < 10'000) {
      state.SkipWithError("a picture was not drawn");
      return;
    }
  }
  const auto ratio = vb::time_ratios(pairs);
  vb::set_spread(state, "time_vs_librsvg", ratio);
  vb::set_target(state, "not slower than librsvg", ratio.median <= 1.0);
}

void BM_PostCardAgainstLibrsvg(benchmark::State& state) {
  against_librsvg(state, post_card_markup("Key Takeaways", CONTENT, "Grace Church", 1), 1080, 1080, 10);
}
BENCHMARK(BM_PostCardAgainstLibrsvg)->Iterations(1)->Unit(benchmark::kMillisecond);

// The devotional page (1240 × 1754).
void BM_DevotionalPageAgainstLibrsvg(benchmark::State& state) {
  ChurchBranding b;
  b.church_name = "Grace Chapel";
  b.church_abbreviation = "GCC";
  b.website = "grace.org";
  const std::string svg =
      devotional_markup({"Friday", "June 6, 2025", "Walking in the Light", "Pastor Ann"},
                        "**Reflection**\n" + CONTENT + "\n\n**Prayer**\n" + CONTENT + "\n\n" + CONTENT, b);
  against_librsvg(state, svg, DEVOTIONAL_PAGE_WIDTH, DEVOTIONAL_PAGE_HEIGHT, 6);
}
BENCHMARK(BM_DevotionalPageAgainstLibrsvg)->Iterations(1)->Unit(benchmark::kMillisecond);

double harfbuzz_width(hb_font_t* font, unsigned upem, const std::string& text, float size) {
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buf);
  hb_shape(font, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  int64_t sum = 0;
  for (unsigned i = 0; i < n; ++i) sum += pos[i].x_advance;
  hb_buffer_destroy(buf);
  return static_cast<double>(sum) / upem * size / POINTS_PER_MM;
}

void BM_MeasureAgainstHarfBuzz(benchmark::State& state) {
  const auto file = font_file(FontRole::Serif);
  hb_blob_t* blob = hb_blob_create(file.data(), static_cast<unsigned>(file.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  const unsigned upem = hb_face_get_upem(face);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
  std::vector<std::string> lines;
  for (const auto& l : wrap_text(CONTENT + " " + CONTENT, 60)) lines.push_back(l);
  std::vector<vb::PairTimes> pairs;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    pairs = vb::interleaved_pairs(
        20,
        [&] {
          return vb::seconds_of([&] {
            ours = 0;
            for (int k = 0; k < 50; ++k)
              for (const auto& l : lines) ours += measure_text_width(file, l, 11);
          });
        },
        [&] {
          return vb::seconds_of([&] {
            theirs = 0;
            for (int k = 0; k < 50; ++k)
              for (const auto& l : lines) theirs += harfbuzz_width(font, upem, l, 11);
          });
        });
  }
  // The same widths up to kerning.
  if (ours <= 0 || std::abs(ours - theirs) > 0.03 * theirs) state.SkipWithError("the widths disagree");
  const auto ratio = vb::time_ratios(pairs);
  vb::set_spread(state, "time_vs_harfbuzz", ratio);
  vb::set_target(state, "not slower than shaping", ratio.median <= 1.0);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_MeasureAgainstHarfBuzz)->Iterations(1)->Unit(benchmark::kMillisecond);

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096 / (1024.0 * 1024.0);
}

void BM_ResidentSizeOver200Cards(benchmark::State& state) {
  double after_20 = 0, after_200 = 0;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      auto png = i % 2 ? post_card_svg("Key Takeaways", CONTENT, "Grace Church", i)
                       : verse_card_svg("For God so loved the world", "John 3:16", "KJV", "Grace", "Ann", i);
      if (!png || png->size() < 10'000) {
        state.SkipWithError("a card was not drawn");
        return;
      }
      if (i == 19) after_20 = resident_mb();
    }
    after_200 = resident_mb();
  }
  state.counters["rss_after_20_mb"] = after_20;
  state.counters["rss_growth_mb"] = after_200 - after_20;
  vb::set_target(state, "resident size flat (under 4 MB growth over 180 cards)", after_200 - after_20 < 4);
}
BENCHMARK(BM_ResidentSizeOver200Cards)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
