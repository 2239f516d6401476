/*
 * Collects drawing operators, fonts and images in memory and turns them into the bytes of a PDF
 * file. A PdfDocument owns the shared Doc, and its layers append operators to one page of it.
 * Drawing text also records which glyphs each face needs, so save must come after the drawing it
 * is meant to contain. save first fixes all object numbers, then writes the objects and the table
 * of their offsets. It changes nothing in the Doc, so more can be drawn and saved again
 * afterwards.
 */
#include "app/studio/documents/pdf_writer.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <new>
#include <optional>

#include "app/shell/text.h"
#include "app/studio/text/ttf.h"

namespace vantora::studio {

namespace {

// Big-endian reads from font data. A read past the end gives 0 instead of failing, so a caller
// that must tell a missing field from a zero one checks the length first.
struct Be {
  std::string_view s;
  uint16_t u16(uint64_t at) const {
    if (at + 2 > s.size()) return 0;
    // Without the unsigned casts a byte above 0x7F would sign-extend and spoil the high bits.
    // Bytes FF 38 give 0xFF38, which i16 reads as -200.
    return static_cast<uint16_t>((static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]));
  }
  int16_t i16(uint64_t at) const { return static_cast<int16_t>(u16(at)); }
  uint32_t u32(uint64_t at) const { return (static_cast<uint32_t>(u16(at)) << 16) | u16(at + 2); }
};

// The offset and length of a table, when it lies inside the file.
std::optional<std::pair<uint32_t, uint32_t>> find_table(std::string_view file, std::string_view tag) {
  const Be r{file};
  if (file.size() < 12) return std::nullopt;
  const uint16_t tables = r.u16(4);
  for (uint16_t i = 0; i < tables; ++i) {
    // Records of 16 bytes follow the 12-byte header: tag, checksum, offset, length.
    const uint64_t rec = 12 + uint64_t{i} * 16;
    if (rec + 16 > file.size()) break;
    if (file.substr(rec, 4) != tag) continue;
    const uint32_t off = r.u32(rec + 8), len = r.u32(rec + 12);
    // Summed in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
    if (uint64_t{off} + len > file.size()) return std::nullopt;
    return std::make_pair(off, len);
  }
  return std::nullopt;
}

// Shortest fixed text of a number, at most four decimals ("0.8", "595.2756").
std::string num(float v) {
  // PDF has no spelling for infinity or NaN.
  if (!std::isfinite(v)) return "0";
  // Fixed notation, because PDF numbers have no exponent form. The point also stops the trimming
  // below: 100 becomes "100.0000", then "100." and then "100", keeping its own zeros.
  std::string s = fmt::format("{:.4f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  // A tiny negative such as -0.00001 rounds to "-0.0000" and is trimmed to "-0".
  if (s == "-0") s = "0";
  return s;
}

Result<std::string> deflate(std::string_view data) {
  // The bound covers the worst case, so one compress2 call is enough; it then sets out_len to the
  // size really used.
  uLongf out_len = compressBound(static_cast<uLong>(data.size()));
  std::string out(out_len, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &out_len,
                           reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
  if (rc != Z_OK) return fail(AppError::msg(fmt::format("deflate failed ({})", rc)));
  out.resize(out_len);
  return out;
}

// Overwrites two bytes that must already exist; it never grows the string.
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xFF);
}
void append32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}
// Adds the table up as big-endian 32-bit words, wrapping on overflow, with a short last word
// filled up with zeros. Bytes 00 00 00 01 02 give 1 + 0x02000000 = 0x02000001.
uint32_t table_checksum(std::string_view t) {
  uint32_t sum = 0;
  for (size_t i = 0; i < t.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | (i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u);
    sum += v;
  }
  return sum;
}

// The face cut down to the glyphs a document draws, renumbered in the order
// drawn (`order[k]` is the face's glyph shown as character id k, glyph 0
// first); the parts of composite glyphs are added at the end and their
// references renumbered. The tables a PDF viewer reads from a CID-keyed
// TrueType face are kept, each cut to the glyphs held; the character maps,
// names and layout tables are left out (the PDF maps character ids itself).
// Nothing when the file is not laid out as expected; the caller then
// embeds it whole.
std::optional<std::string> subset_truetype(std::string_view file, std::vector<uint16_t>& order) {
  const Be r{file};
  const auto head = find_table(file, "head"), maxp = find_table(file, "maxp"), hhea = find_table(file, "hhea");
  const auto loca = find_table(file, "loca"), glyf = find_table(file, "glyf"), hmtx = find_table(file, "hmtx");
  // The minimum lengths cover the header fields read or patched below. Glyph 0 has to come first
  // because character id 0 is the missing glyph.
  if (!head || !maxp || !hhea || !loca || !glyf || !hmtx || head->second < 54 || maxp->second < 6 ||
      hhea->second < 36 || order.empty() || order[0] != 0)
    return std::nullopt;
  const uint16_t glyphs = r.u16(maxp->first + 4);
  const uint16_t metrics = r.u16(hhea->first + 34);
  const bool long_loca = r.i16(head->first + 50) == 1;
  // The offsets number one more than the glyphs, since the end of a glyph is the start of the
  // next.
  if (loca->second < (uint64_t{glyphs} + 1) * (long_loca ? 4 : 2)) return std::nullopt;
  // The first `metrics` glyphs have 4 bytes each, advance and bearing; the others have a 2-byte
  // bearing only. Ten glyphs with 4 metrics need 16 + 12 = 28 bytes.
  if (metrics == 0 || hmtx->second < uint64_t{metrics} * 4 + (uint64_t{glyphs} - std::min(glyphs, metrics)) * 2)
    return std::nullopt;
  // The short form stores half the byte offset, hence the doubling.
  auto offset = [&](uint32_t g) -> uint32_t {
    return long_loca ? r.u32(loca->first + g * 4) : uint32_t{r.u16(loca->first + g * 2)} * 2;
  };
  auto outline = [&](uint32_t g) -> std::optional<std::string_view> {
    const uint32_t a = offset(g), b = offset(g + 1);
    // Equal offsets are valid: a glyph without an outline, such as a space, gives an empty view.
    if (b < a || b > glyf->second) return std::nullopt;
    return file.substr(glyf->first + a, b - a);
  };
  // All drawn glyphs get their ids before any composite is opened, so a part that is also drawn
  // itself keeps the id the page text already uses.
  std::map<uint16_t, uint16_t> new_id;
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] >= glyphs) return std::nullopt;
    new_id.emplace(order[k], static_cast<uint16_t>(k));
  }
  std::string new_glyf, new_loca, new_hmtx;
  // `order` grows while it is walked: a composite's parts join it.
  for (size_t k = 0; k < order.size(); ++k) {
    const uint16_t g = order[k];
    const auto data = outline(g);
    if (!data) return std::nullopt;
    // The start offset is noted before the outline is appended; the end of the last glyph follows
    // after the loop.
    append32(new_loca, static_cast<uint32_t>(new_glyf.size()));
    const size_t at_start = new_glyf.size();
    new_glyf += *data;
    const Be d{*data};
    // A negative contour count marks a composite, whose part records begin after the 10-byte glyph
    // header.
    if (data->size() >= 10 && d.i16(0) < 0) {
      size_t at = 10;
      for (;;) {
        if (at + 4 > data->size()) return std::nullopt;
        const uint16_t flags = d.u16(at), part = d.u16(at + 2);
        if (part >= glyphs) return std::nullopt;
        // The id offered is the slot push_back fills next. A part seen before keeps its id and is
        // not queued again, so the walk ends even when composites share or repeat parts. Nested
        // composites are opened when the walk reaches them.
        auto [it, added] = new_id.emplace(part, static_cast<uint16_t>(order.size()));
        if (added) {
          if (order.size() >= 0xFFFF) return std::nullopt;
          order.push_back(part);
        }
        // Only the copy is patched; `data` still views the source file, and `at` is the same
        // distance into both.
        put16(new_glyf, at_start + at + 2, it->second);
        // The record's length depends on its flags: 4 bytes of arguments if they are words, else
        // 2, then 2, 4 or 8 bytes of scaling if present. Flags 0x0021 mean word arguments and
        // another record to follow, 8 bytes further on.
        at += 4 + ((flags & 0x0001) ? 4 : 2);
        if (flags & 0x0008) at += 2;
        else if (flags & 0x0040) at += 4;
        else if (flags & 0x0080) at += 8;
        if (!(flags & 0x0020)) break;
      }
    }
    while (new_glyf.size() % 4) new_glyf += '\0';
    // Each glyph its own full metric: its advance and left side bearing.
    const uint16_t m = std::min<uint16_t>(g, static_cast<uint16_t>(metrics - 1));
    // Glyphs beyond the full metrics share the last advance. With 4 metrics, glyph 6 takes its
    // advance from record 3 and its bearing from byte 4 * 4 + (6 - 4) * 2 = 20.
    const uint16_t advance = r.u16(hmtx->first + uint64_t{m} * 4);
    const uint16_t lsb = g < metrics ? r.u16(hmtx->first + uint64_t{g} * 4 + 2)
                                     : r.u16(hmtx->first + uint64_t{metrics} * 4 + uint64_t{g - metrics} * 2);
    new_hmtx += std::string(4, '\0');
    put16(new_hmtx, new_hmtx.size() - 4, advance);
    put16(new_hmtx, new_hmtx.size() - 2, lsb);
  }
  // The closing offset, without which the last glyph would have no end.
  append32(new_loca, static_cast<uint32_t>(new_glyf.size()));
  const auto count = static_cast<uint16_t>(order.size());

  std::string new_head(file.substr(head->first, head->second));
  put16(new_head, 50, 1);                           // long offsets
  new_head.replace(8, 4, std::string(4, '\0'));    // checkSumAdjustment, not kept up
  std::string new_hhea(file.substr(hhea->first, hhea->second));
  // Every glyph held now has a full metric, so both counts are the number of glyphs.
  put16(new_hhea, 34, count);
  std::string new_maxp(file.substr(maxp->first, maxp->second));
  put16(new_maxp, 4, count);
  // In the directory's order (sorted by tag).
  static constexpr std::array<std::string_view, 10> KEPT = {"OS/2", "cvt ", "fpgm", "glyf", "head",
                                                            "hhea", "hmtx", "loca", "maxp", "prep"};
  std::vector<std::pair<std::string_view, std::string>> tables;
  for (std::string_view tag : KEPT) {
    if (tag == "glyf") tables.emplace_back(tag, new_glyf);
    else if (tag == "loca") tables.emplace_back(tag, new_loca);
    else if (tag == "head") tables.emplace_back(tag, new_head);
    else if (tag == "hhea") tables.emplace_back(tag, new_hhea);
    else if (tag == "hmtx") tables.emplace_back(tag, new_hmtx);
    else if (tag == "maxp") tables.emplace_back(tag, new_maxp);
    else if (const auto t = find_table(file, tag)) tables.emplace_back(tag, std::string(file.substr(t->first, t->second)));
  }
  std::string out;
  const uint16_t n = static_cast<uint16_t>(tables.size());
  // The directory's search fields rest on the largest power of two not above n. Ten tables give
  // power 8 and log2 3, so the fields hold 128, 3 and 160 - 128 = 32.
  uint16_t power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, ++log2;
  append32(out, 0x00010000);
  out += std::string(8, '\0');
  put16(out, 4, n);
  put16(out, 6, static_cast<uint16_t>(power * 16));
  put16(out, 8, log2);
  put16(out, 10, static_cast<uint16_t>(n * 16 - power * 16));
  // Offsets count from the start of the file, so the first table follows the whole directory: at
  // byte 172 for ten tables.
  uint32_t at = 12 + 16u * n;
  std::string body;
  for (const auto& [tag, data] : tables) {
    out += tag;
    append32(out, table_checksum(data));
    append32(out, at + static_cast<uint32_t>(body.size()));
    // The length without padding; the zeros added below only align the next table.
    append32(out, static_cast<uint32_t>(data.size()));
    body += data;
    while (body.size() % 4) body += '\0';
  }
  return out + body;
}

// A subset's name tag: six capitals from the glyphs it holds.
std::string subset_tag(const std::vector<uint16_t>& glyphs) {
  // Hashes the ids in order, so the same list of glyphs gives the same tag on every save.
  uint64_t h = 1469598103934665603ull;
  for (uint16_t gid : glyphs) h = (h ^ gid) * 1099511628211ull;
  std::string tag;
  for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
  return tag + "+";
}

// The WinAnsi byte for a character of a standard font. Most of Latin-1 maps to itself, a few
// typographic marks have their own codes, and the rest, control characters included, becomes a
// question mark. U+00E9 gives E9, while U+03B1 gives '?'.
uint8_t win_ansi(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  switch (c) {
    case 0x20AC: return 0x80;
    case 0x2026: return 0x85;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    default: return '?';
  }
}

// A PDF text string: literal for printable ASCII, else UTF-16BE with its mark.
std::string text_string(std::string_view utf8) {
  // True for empty text as well, which then comes out as "()".
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (ascii) {
    std::string s = "(";
    for (char c : utf8) {
      // A bare parenthesis could end the string early, and a bare backslash would start an escape.
      if (c == '(' || c == ')' || c == '\\') s += '\\';
      s += c;
    }
    return s + ")";
  }
  std::string s = "<FEFF";
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = utf8_next(utf8, i);
    if (c >= 0x10000) {
      // Characters above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
      // give D83D and whose low ten bits give DE00.
      c -= 0x10000;
      s += fmt::format("{:04X}{:04X}", 0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF));
    } else {
      s += fmt::format("{:04X}", static_cast<uint32_t>(c));
    }
  }
  return s + ">";
}

// The same code units as in text_string, but without mark or brackets, as the entries of the
// ToUnicode map need them.
std::string utf16_hex(char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    return fmt::format("{:04X}{:04X}", 0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF));
  }
  return fmt::format("{:04X}", static_cast<uint32_t>(c));
}

// Output in 8 KiB pieces into a growing buffer, counting the offset.
class BufferedWriter {
 public:
  explicit BufferedWriter(std::string& out) : out_(out) {}
  // The last partial piece reaches the string only here or by an explicit flush, so the writer
  // must go out of scope before the string is used.
  ~BufferedWriter() { flush(); }
  void write(std::string_view s) {
    // Counts bytes accepted, buffered ones included, so offset() is the position in the finished
    // file without a flush.
    offset_ += s.size();
    while (!s.empty()) {
      // Never zero here, because a full buffer is emptied at once; each round therefore makes
      // progress.
      const size_t n = std::min(s.size(), buf_.size() - used_);
      std::copy_n(s.data(), n, buf_.data() + used_);
      used_ += n;
      s.remove_prefix(n);
      if (used_ == buf_.size()) flush();
    }
  }
  void flush() {
    out_.append(buf_.data(), used_);
    used_ = 0;
  }
  size_t offset() const { return offset_; }

 private:
  std::string& out_;
  std::array<char, 8192> buf_{};
  size_t used_ = 0;
  size_t offset_ = 0;
};

}  // namespace

struct PdfLayer::Doc {
  struct Font {
    bool standard = false;
    std::string name;
    std::shared_ptr<const std::string> file;
    std::optional<TtfMetrics> metrics;
    // The glyphs drawn, by the character id the text shows them with: the
    // face's glyph and the first character drawn with it. Id 0 is the
    // missing glyph; `char_of[0]` stays 0 until it is drawn.
    std::vector<uint16_t> glyph_of_id{0};
    std::vector<char32_t> char_of{0};
    std::map<uint16_t, uint16_t> id_of_glyph{{0, 0}};
    bool referenced = false;  // named by some text; the fallback face is embedded only then
    // Gives a glyph its character id, adding it on first use; ids run in the order drawn, so the
    // first new glyph gets 1. If two characters share a glyph, the first one stays as its text for
    // copying. The two lists and the map must grow together.
    uint16_t id_for(uint16_t gid, char32_t c) {
      auto [it, added] = id_of_glyph.emplace(gid, static_cast<uint16_t>(glyph_of_id.size()));
      if (added) {
        glyph_of_id.push_back(gid);
        char_of.push_back(c);
      } else if (char_of[it->second] == 0) {
        char_of[it->second] = c;
      }
      return it->second;
    }
    float scale = 1;                    // font units → glyph space (1000 per em)
    std::array<int16_t, 4> bbox{};
    int16_t ascent = 0, descent = 0, cap_height = 0;
    float italic_angle = 0;
  };
  // Pixels as three bytes each; image() admits only data of exactly width * height * 3 bytes.
  struct Image {
    std::string rgb;
    uint32_t width = 0, height = 0;
  };
  // The operators are kept uncompressed until save; `images` holds indexes into Doc::images.
  struct Page {
    std::string content;
    std::vector<size_t> images;
  };
  std::string title;
  float width = 0, height = 0;
  // A PdfFont is an index into this list and also the number in the /F name used by page text, so
  // entries must not be moved or removed.
  std::vector<Font> fonts;
  std::optional<PdfFont> fallback;  // draws what a face does not have
  std::vector<Image> images;
  std::vector<Page> pages;
};

// The rg operator sets the fill colour and RG the stroke colour. Either one holds for what is
// drawn later on the page, until it is changed.
void PdfLayer::set_fill(PdfRgb c) {
  doc_->pages[page_].content += fmt::format("{} {} {} rg\n", num(c.r), num(c.g), num(c.b));
}

void PdfLayer::set_outline(PdfRgb c) {
  doc_->pages[page_].content += fmt::format("{} {} {} RG\n", num(c.r), num(c.g), num(c.b));
}

// PDF puts operands before the operator: name "m" with 10 and 20.5 appends "10 20.5 m".
void PdfLayer::op(std::string_view name, std::initializer_list<float> operands) {
  std::string& s = doc_->pages[page_].content;
  for (float v : operands) s += num(v) + " ";
  s += name;
  s += '\n';
}

// Takes two corners, while the re operator wants a corner and a size: (10, 20) to (110, 70)
// becomes "10 20 100 50 re".
void PdfLayer::rect(float x1, float y1, float x2, float y2, bool filled) {
  doc_->pages[page_].content +=
      fmt::format("{} {} {} {} re {}\n", num(x1), num(y1), num(x2 - x1), num(y2 - y1), filled ? "f" : "S");
}

// Breaks the text into runs by face and shows them in one text object, so each run starts where
// the one before it ended. An unknown font draws nothing.
void PdfLayer::text(PdfFont font, float size_pt, float x_pt, float y_pt, std::string_view utf8) {
  if (font >= doc_->fonts.size()) return;
  auto& f = doc_->fonts[font];
  // A character the face does not have is shown in the fallback face (its
  // missing-glyph box when that lacks it too), so none is silently lost.
  Doc::Font* fb = nullptr;
  // Only a TrueType face can use the fallback or be it: standard fonts take one-byte codes and
  // have no metrics here to look glyphs up in.
  if (!f.standard && doc_->fallback && *doc_->fallback != font && *doc_->fallback < doc_->fonts.size() &&
      !doc_->fonts[*doc_->fallback].standard)
    fb = &doc_->fonts[*doc_->fallback];
  std::string shown;
  PdfFont current = font;
  std::string hex;
  // Names the run by `current`, so it has to be called before `current` changes.
  auto flush = [&] {
    if (hex.empty()) return;
    shown += fmt::format("/F{} {} Tf <{}> Tj ", current, num(size_pt), hex);
    hex.clear();
  };
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = utf8_next(utf8, i);
    if (f.standard) {
      hex += fmt::format("{:02X}", win_ansi(c));
      continue;
    }
    uint16_t gid = f.metrics->glyph_of(c);
    Doc::Font* in = &f;
    PdfFont which = font;
    if (gid == 0) {
      if (fb == nullptr) continue;  // no fallback: drawn as nothing, as it is measured
      in = fb;
      which = *doc_->fallback;
      gid = fb->metrics->glyph_of(c);
    }
    if (which != current) {
      flush();
      current = which;
    }
    // save reads this mark to decide whether the fallback is embedded.
    in->referenced = true;
    const uint16_t id = in->id_for(gid, c);
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Identity-H reads two bytes per character, so an id is always four digits: 31 becomes 001F.
    for (int shift = 12; shift >= 0; shift -= 4) hex += HEX[(id >> shift) & 0xF];
  }
  flush();
  // With nothing to show, an empty string is still drawn, so the text object is complete and names
  // its font.
  if (shown.empty()) shown = fmt::format("/F{} {} Tf <> Tj ", font, num(size_pt));
  f.referenced = true;
  // Both ways of filling `shown` end in a space, so there is always one to drop.
  shown.pop_back();
  doc_->pages[page_].content += fmt::format("BT {} Td {} ET\n", num(x_pt) + " " + num(y_pt), shown);
}

void PdfLayer::image(std::string rgb, uint32_t width, uint32_t height, float x_pt, float y_pt, float dpi) {
  // The product is taken in 64 bits, as large dimensions would overflow 32. Unusable input is
  // ignored without an error.
  if (width == 0 || height == 0 || dpi <= 0 || rgb.size() != uint64_t{width} * height * 3) return;
  doc_->images.push_back({std::move(rgb), width, height});
  const size_t id = doc_->images.size() - 1;
  doc_->pages[page_].images.push_back(id);
  // Pixels to points: 300 pixels at 150 dpi are 144 points wide.
  const float w = static_cast<float>(width) * 72.0f / dpi, h = static_cast<float>(height) * 72.0f / dpi;
  // An image fills a unit square, which cm scales and moves to its lower left corner. The q and Q
  // pair keeps that matrix from affecting later drawing.
  doc_->pages[page_].content +=
      fmt::format("q {} 0 0 {} {} {} cm /Im{} Do Q\n", num(w), num(h), num(x_pt), num(y_pt), id);
}

PdfDocument::PdfDocument(std::string title, float width_pt, float height_pt) : doc_(std::make_unique<PdfLayer::Doc>()) {
  doc_->title = std::move(title);
  doc_->width = width_pt;
  doc_->height = height_pt;
  // There is always at least one page, which layer() relies on when it takes the last index.
  doc_->pages.emplace_back();
}

// Defined here because destroying the Doc needs its full type, which this source provides.
PdfDocument::~PdfDocument() = default;

// The index is not checked until text() uses it. Text drawn earlier is not revisited, so this
// belongs before the drawing.
void PdfDocument::set_fallback_font(PdfFont font) { doc_->fallback = font; }

Result<PdfFont> PdfDocument::add_truetype_font(std::string_view file, std::string_view postscript_name) {
  // The font owns its bytes from here on, shared so that copying the entry does not copy the file;
  // the caller's buffer is not needed after the call.
  auto copy = std::make_shared<const std::string>(file);
  auto metrics = TtfMetrics::parse(*copy);
  if (!metrics || metrics->units_per_em() == 0) return fail(AppError::msg("not a TrueType font"));
  if (!metrics->has_cmap()) return fail(AppError::msg("font has no Unicode character map"));
  // Faces with other kinds of outline lack these tables, and neither the subset nor the embedding
  // below could use them.
  if (!find_table(*copy, "glyf") || !find_table(*copy, "loca")) {
    return fail(AppError::msg("font has no TrueType outlines"));
  }
  PdfLayer::Doc::Font f;
  f.file = copy;
  f.metrics = std::move(metrics);
  // Keeps characters that need no escape in a PDF name: "My Font_2" becomes "MyFont2".
  for (char c : postscript_name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') f.name += c;
  }
  if (f.name.empty()) f.name = "Font" + std::to_string(doc_->fonts.size());
  // At 2048 units per em an advance of 1024 becomes 500.
  f.scale = 1000.0f / static_cast<float>(f.metrics->units_per_em());
  const Be r{*copy};
  const auto head = find_table(*copy, "head");
  if (head) f.bbox = {r.i16(head->first + 36), r.i16(head->first + 38), r.i16(head->first + 40), r.i16(head->first + 42)};
  if (const auto hhea = find_table(*copy, "hhea")) {
    f.ascent = r.i16(hhea->first + 4);
    f.descent = r.i16(hhea->first + 6);
  }
  // The ascent stands in unless OS/2 is at least version 2, where the cap height was added, and
  // long enough to hold it at byte 88.
  f.cap_height = f.ascent;
  if (const auto os2 = find_table(*copy, "OS/2"); os2 && os2->second >= 90 && r.u16(os2->first) >= 2) {
    f.cap_height = r.i16(os2->first + 88);
  }
  if (const auto post = find_table(*copy, "post"); post && post->second >= 8) {
    // A signed 16.16 fixed-point number: 0xFFF40000 is -12 degrees.
    f.italic_angle = static_cast<float>(static_cast<int32_t>(r.u32(post->first + 4))) / 65536.0f;
  }
  doc_->fonts.push_back(std::move(f));
  return doc_->fonts.size() - 1;
}

// Registers one of the fonts a viewer supplies itself. The name must match exactly, case included.
// No file or metrics are set, so other code tests `standard` before using either.
Result<PdfFont> PdfDocument::add_standard_font(std::string_view base_name) {
  static constexpr std::array<std::string_view, 14> STANDARD = {
      "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Helvetica", "Helvetica-Bold",
      "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier", "Courier-Bold", "Courier-Oblique",
      "Courier-BoldOblique", "Symbol", "ZapfDingbats"};
  if (std::find(STANDARD.begin(), STANDARD.end(), base_name) == STANDARD.end()) {
    return fail(AppError::msg(fmt::format("{} is not a standard font", base_name)));
  }
  PdfLayer::Doc::Font f;
  f.standard = true;
  f.name = base_name;
  doc_->fonts.push_back(std::move(f));
  return doc_->fonts.size() - 1;
}

size_t PdfDocument::page_count() const { return doc_->pages.size(); }

size_t PdfDocument::add_page() {
  doc_->pages.emplace_back();
  return doc_->pages.size() - 1;
}

// An index past the end gives the last page. The layer works on this document's own state, not on
// a copy, so it must not outlive the document.
PdfLayer PdfDocument::layer(size_t page) { return PdfLayer(doc_.get(), std::min(page, doc_->pages.size() - 1)); }

// The try covers the whole body, so running out of memory anywhere in it becomes an ordinary
// error.
Result<std::string> PdfDocument::save() const try {
  const auto& d = *doc_;
  std::string out;
  std::vector<size_t> offsets{0};  // by object number; 0 is the free head
  {
    BufferedWriter w(out);
    w.write("%PDF-1.3\n%\xE2\xE3\xCF\xD3\n");
    auto begin = [&](size_t number) {
      // Objects need not be written in numeric order, so the table grows to whatever number comes.
      if (offsets.size() <= number) offsets.resize(number + 1, 0);
      offsets[number] = w.offset();
      w.write(fmt::format("{} 0 obj\n", number));
    };
    auto object = [&](size_t number, std::string_view body) {
      begin(number);
      w.write(body);
      w.write("\nendobj\n");
    };
    auto stream = [&](size_t number, std::string_view dict_extra, std::string_view data) -> Result<void> {
      // Packed before the object is begun, both because the dictionary needs the length and so
      // that a failure leaves no half-written object.
      const auto packed = TRY(deflate(data));
      begin(number);
      w.write(fmt::format("<< /Length {} /Filter /FlateDecode{} >>\nstream\n", packed.size(), dict_extra));
      w.write(packed);
      w.write("\nendstream\nendobj\n");
      return {};
    };

    // Each embedded face as it goes in: cut to the glyphs drawn, or whole
    // (its character ids then mapped to its own glyphs).
    std::vector<std::string> font_files(d.fonts.size()), font_names(d.fonts.size());
    std::vector<bool> cut_down(d.fonts.size(), false), written(d.fonts.size(), true);
    for (size_t i = 0; i < d.fonts.size(); ++i) {
      const auto& f = d.fonts[i];
      font_names[i] = f.name;
      // Every face the document added goes in, but the fallback only for
      // the characters it drew.
      written[i] = f.referenced || !d.fallback || *d.fallback != i;
      if (f.standard || !written[i]) continue;
      // A copy, because the cut appends composite parts to it; the original list must keep
      // matching the ids in the page text and the widths.
      std::vector<uint16_t> glyphs = f.glyph_of_id;
      if (auto cut = subset_truetype(*f.file, glyphs)) {
        font_files[i] = std::move(*cut);
        font_names[i] = subset_tag(f.glyph_of_id) + f.name;
        cut_down[i] = true;
      } else {
        font_files[i] = *f.file;
      }
    }
    // Numbers: 1 catalogue, 2 page tree, 3 information, then fonts, images,
    // pages.
    size_t next = 4;
    std::vector<size_t> font_obj;
    for (size_t i = 0; i < d.fonts.size(); ++i) {
      const auto& f = d.fonts[i];
      // The 0 is only a placeholder; every use of the number is guarded by `written`.
      font_obj.push_back(written[i] ? next : 0);
      // An embedded face takes, from n on: the font, its descendant, the descriptor, the file, the
      // ToUnicode map and, when whole, the glyph map. This count must agree with the n + 1 to n +
      // 5 used below. A standard font followed by a cut face takes 4 and then 5 to 9, so the first
      // image is 10.
      if (written[i]) next += f.standard ? 1 : cut_down[i] ? 5 : 6;
    }
    std::vector<size_t> image_obj;
    for (size_t i = 0; i < d.images.size(); ++i) image_obj.push_back(next++);
    std::vector<size_t> page_obj;
    for (size_t i = 0; i < d.pages.size(); ++i) {
      // The page, then its content stream at the next number.
      page_obj.push_back(next);
      next += 2;
    }

    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t p : page_obj) kids += fmt::format("{} 0 R ", p);
    if (!kids.empty()) kids.pop_back();
    object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_obj.size()));
    object(3, fmt::format("<< /Title {} /Producer (Vantora) >>", text_string(d.title)));

    for (size_t i = 0; i < d.fonts.size(); ++i) {
      const auto& f = d.fonts[i];
      const size_t n = font_obj[i];
      if (!written[i]) continue;
      if (f.standard) {
        // These two have their own built-in encoding, which WinAnsi would override with letters
        // they do not contain.
        const bool symbolic = f.name == "Symbol" || f.name == "ZapfDingbats";
        object(n, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{}{} >>", f.name,
                              symbolic ? "" : " /Encoding /WinAnsiEncoding"));
        continue;
      }
      object(n, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H "
                            "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                            font_names[i], n + 1, n + 4));
      // One run of widths from id 0 on.
      std::string widths;
      for (uint16_t gid : f.glyph_of_id) {
        const float adv = static_cast<float>(f.metrics->advance_of(gid).value_or(0)) * f.scale;
        widths += num(std::round(adv)) + " ";
      }
      // Id 0 is in every face's list, so there is always a trailing space to remove.
      widths.pop_back();
      object(n + 1, fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} "
                                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                                "/FontDescriptor {} 0 R /DW 0 /W [0 [{}]] /CIDToGIDMap {} >>",
                                font_names[i], n + 2, widths,
                                cut_down[i] ? std::string("/Identity") : fmt::format("{} 0 R", n + 5)));
      // Two bytes per character id lead to the whole face's own glyph numbers; id 3 is found at
      // bytes 6 and 7. A cut face is already numbered by id and needs no map.
      if (!cut_down[i]) {
        std::string map;
        for (uint16_t gid : f.glyph_of_id) map += {static_cast<char>(gid >> 8), static_cast<char>(gid & 0xFF)};
        TRY(stream(n + 5, "", map));
      }
      const auto sc = [&](int16_t v) { return num(std::round(static_cast<float>(v) * f.scale)); };
      object(n + 2, fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags {} /FontBBox [{} {} {} {}] "
                                "/ItalicAngle {} /Ascent {} /Descent {} /CapHeight {} /StemV 80 /FontFile2 {} 0 R >>",
                                font_names[i], f.italic_angle != 0 ? 96 : 32, sc(f.bbox[0]), sc(f.bbox[1]), sc(f.bbox[2]),
                                sc(f.bbox[3]), num(f.italic_angle), sc(f.ascent), sc(f.descent), sc(f.cap_height),
                                n + 3));
      // Length1 is the size of the font unpacked, while Length in the same dictionary is the
      // packed size.
      TRY(stream(n + 3, fmt::format(" /Length1 {}", font_files[i].size()), font_files[i]));
      std::string cmap =
          "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
      // Ids with no character recorded are left out, such as id 0 when no missing glyph was drawn.
      std::vector<std::pair<uint16_t, char32_t>> used;
      for (size_t id = 0; id < f.char_of.size(); ++id)
        if (f.char_of[id] != 0) used.emplace_back(static_cast<uint16_t>(id), f.char_of[id]);
      // A CMap block may hold at most 100 entries, so 250 characters become blocks of 100, 100 and
      // 50.
      for (size_t at = 0; at < used.size(); at += 100) {
        const size_t count = std::min<size_t>(100, used.size() - at);
        cmap += fmt::format("{} beginbfchar\n", count);
        for (size_t k = at; k < at + count; ++k) cmap += fmt::format("<{:04X}> <{}>\n", used[k].first, utf16_hex(used[k].second));
        cmap += "endbfchar\n";
      }
      cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
      TRY(stream(n + 4, "", cmap));
    }

    for (size_t i = 0; i < d.images.size(); ++i) {
      const auto& im = d.images[i];
      TRY(stream(image_obj[i],
                 fmt::format(" /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8",
                             im.width, im.height),
                 im.rgb));
    }

    // Every page lists all the fonts written, whether it uses them or not; images are listed only
    // on the pages that draw them.
    std::string fonts;
    for (size_t i = 0; i < d.fonts.size(); ++i)
      if (written[i]) fonts += fmt::format("/F{} {} 0 R ", i, font_obj[i]);
    for (size_t p = 0; p < d.pages.size(); ++p) {
      std::string xobjects;
      // The name must match the one image() put into the page's content.
      for (size_t id : d.pages[p].images) xobjects += fmt::format("/Im{} {} 0 R ", id, image_obj[id]);
      object(page_obj[p],
             fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R "
                         "/Resources << /ProcSet [/PDF /Text /ImageC] /Font << {}>>{} >> >>",
                         num(d.width), num(d.height), page_obj[p] + 1, fonts,
                         xobjects.empty() ? "" : " /XObject << " + xobjects + ">>"));
      TRY(stream(page_obj[p] + 1, "", d.pages[p].content));
    }

    // Taken before the table is written, since startxref has to point at the word xref itself.
    const size_t xref = w.offset();
    w.write(fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size()));
    // Readers find an entry by its position, so each must be exactly 20 bytes, the space before
    // the newline included.
    for (size_t i = 1; i < offsets.size(); ++i) w.write(fmt::format("{:010} 00000 n \n", offsets[i]));
    w.write(fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size(), xref));
  }
  return out;
} catch (const std::bad_alloc&) {
  return fail(AppError::msg("out of memory"));
}

}  // namespace vantora::studio
