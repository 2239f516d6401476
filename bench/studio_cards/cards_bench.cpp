// The offline card renderer and the devotional page against librsvg (the
// library behind rsvg-convert) drawing the same markup with the same five faces (a
// fontconfig set made of the vendored files only); the devotional image as
// the program makes it against the `rsvg-convert` command drawing the same
// page to a PNG file; text widths against HarfBuzz shaping of the same text,
// and the resident size over 200 cards.
#include <benchmark/benchmark.h>
#include <hb.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/studio/cards/markup.h"
#include "app/studio/cards/raster.h"
#include "app/studio/cards/test_png.h"
#include "app/studio/documents/devotional_page.h"
#include "app/studio/text/fonts.h"
#include "app/studio/text/text.h"
#include "bench/common/paired.h"
#include "bench/common/peer_process.h"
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

// A small round logo, as a church's would be.
std::string logo_png() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 96, 96);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 96, 96);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.1, 0.3, 0.7);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.9, 0.6, 0.1);
  cairo_arc(cr, 48, 48, 44, 0, 6.2832);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  cairo_destroy(cr);
  std::string png = vantora::studio::testing::encode_png(s);
  cairo_surface_destroy(s);
  return png;
}

struct Devotional {
  DevotionalFields fields;
  std::string content;
  ChurchBranding branding;
};

// Devotionals as the writer makes them: other days (other accents), one
// short block or several, one long enough to be scaled down to fit, text
// beyond ASCII, and a logo.
std::vector<Devotional> devotionals() {
  ChurchBranding plain;
  plain.church_name = "Grace Chapel";
  plain.church_abbreviation = "GCC";
  plain.website = "grace.org";
  ChurchBranding full = plain;
  full.church_name = "Iglesia San José";
  full.church_abbreviation = "ISJ";
  full.social_youtube = "youtube.com/@sanjose";
  full.social_instagram = "@sanjose";
  full.logo_bytes = logo_png();
  std::string long_text;
  for (int i = 0; i < 6; ++i) long_text += "**Day " + std::to_string(i + 1) + "**\n" + CONTENT + "\n\n";
  return {
      {{"Friday", "June 6, 2025", "Walking in the Light", "Pastor Ann"}, "**Reflection**\n" + CONTENT, plain},
      {{"Monday", "June 9, 2025", "Rest for the Weary", "Pastor Ann"},
       "**Reflection**\n" + CONTENT + "\n\n**Prayer**\n" + CONTENT + "\n\n" + CONTENT, plain},
      {{"Sunday", "June 15, 2025", "A Week of Grace: Seven Short Readings for the Whole Family", ""}, long_text,
       plain},
      {{"Wednesday", "11 juin 2025", "«Café» with the Saints — naïve faith, José’s hope", "Élodie Müller"},
       "**Réflexion**\n“Grâce” is not earned; it is given — façade, cœur, señor.\n\n**Prière**\n" + CONTENT, full},
  };
}

// Two drawings of the same devotional: both the page's size, ink (not
// white) on a fair share of the page, and the same picture but for the
// edges of glyphs (few pixels far apart).
struct Agreement {
  bool sized = false;
  double inked = 0;      // share of our pixels that are not white
  double differing = 0;  // share of pixels more than 64 apart in a channel
};
Agreement agreement(const std::string& ours, const std::string& theirs) {
  using vantora::studio::testing::Png;
  const Png a(ours), b(theirs);
  Agreement g;
  const int w = static_cast<int>(DEVOTIONAL_PAGE_WIDTH), h = static_cast<int>(DEVOTIONAL_PAGE_HEIGHT);
  g.sized = a.ok() && b.ok() && a.width() == w && a.height() == h && b.width() == w && b.height() == h;
  if (!g.sized) return g;
  size_t inked = 0, differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto p = a.at(x, y), q = b.at(x, y);
      inked += !Png::close(p, {255, 255, 255, 255}, 8);
      differing += !Png::close(p, q, 64);
    }
  g.inked = static_cast<double>(inked) / (w * h);
  g.differing = static_cast<double>(differing) / (w * h);
  return g;
}

// The program's devotional image (its markup and its rasteriser, to the PNG)
// against the rsvg-convert program drawing the same markup from a file to a
// PNG file of the same size, its process start included; a pair a
// devotional in turn. Both pictures have the page's size and agree.
void BM_DevotionalImageAgainstRsvgConvert(benchmark::State& state) {
  use_vendored_fonts_only();
  const auto dir = std::filesystem::temp_directory_path() / ("vantora-bench-devotional-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto inputs = devotionals();
  std::vector<std::string> svgs;
  for (size_t i = 0; i < inputs.size(); ++i) {
    svgs.push_back((dir / ("devotional-" + std::to_string(i) + ".svg")).string());
    std::ofstream(svgs.back()) << devotional_markup(inputs[i].fields, inputs[i].content, inputs[i].branding);
  }
  const std::string out = (dir / "rsvg.png").string();
  auto rsvg = [&](size_t i) {
    return vb::run_program_timed({"rsvg-convert", "-w", std::to_string(DEVOTIONAL_PAGE_WIDTH), "-h",
                                  std::to_string(DEVOTIONAL_PAGE_HEIGHT), "-f", "png", "-o", out, svgs[i]});
  };
  auto read_out = [&] {
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The first run fills fontconfig's cache; that is not a turn.
  if (const auto warm = rsvg(0); !warm.ok()) {
    std::filesystem::remove_all(dir);
    return state.SkipWithError(("rsvg-convert failed: " + warm.output).c_str());
  }
  vb::Checks checks;
  std::vector<vb::PairTimes> pairs;
  std::vector<double> ours_ms, theirs_ms;
  double differing = 0;
  for (auto _ : state) {
    pairs.clear();
    for (size_t k = 0; k < 12; ++k) {
      const size_t i = k % inputs.size();
      const auto& d = inputs[i];
      std::string ours, theirs;
      pairs.push_back(vb::timed_pair(
          k % 2 == 0,
          [&] {
            return vb::seconds_of([&] { ours = devotional_svg(d.fields, d.content, d.branding).value_or(""); });
          },
          [&] {
            std::filesystem::remove(out);
            const auto run = rsvg(i);
            theirs = run.ok() ? read_out() : "";
            return run.wall_s;
          }));
      const auto g = agreement(ours, theirs);
      checks.expect(g.sized && g.inked > 0.05 && g.differing < 0.01);
      differing = std::max(differing, g.differing);
      ours_ms.push_back(pairs.back().program_s * 1e3);
      theirs_ms.push_back(pairs.back().peer_s * 1e3);
    }
  }
  std::filesystem::remove_all(dir);
  if (!checks.report(state)) return;
  const auto ratio = vb::time_ratios(pairs);
  vb::set_spread(state, "time_vs_rsvg_convert", ratio);
  state.counters["ours_ms"] = vb::quantile(ours_ms, 0.5);
  state.counters["rsvg_convert_ms"] = vb::quantile(theirs_ms, 0.5);
  state.counters["devotionals"] = static_cast<double>(inputs.size());
  vb::set_target(state, "not slower than rsvg-convert", ratio.median <= 1.0);
}
BENCHMARK(BM_DevotionalImageAgainstRsvgConvert)->Iterations(1)->Unit(benchmark::kMillisecond);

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
