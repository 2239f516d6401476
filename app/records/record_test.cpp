/*
 * Pins down how records are read and written, including the exact wording of errors, through small
 * records declared here. Each record supplies a descriptor of its fields, and the tests take such
 * records through parsed values, raw text, written text and back. The shapes cover required,
 * optional, defaulted and omitted fields, and two enumerations cover text tables. Whole error
 * strings and whole outputs are compared, so a changed word, key order or number form fails a
 * test.
 */
#include "app/records/record.h"

#include <cmath>

#include "app/records/answers.h"

#include <gtest/gtest.h>

namespace vantora::records::testing {

struct TextRun {
  std::string text;
  bool italic = false;
  // Differs from what a zeroed bool would hold, so a test that leaves out the key can tell this
  // initialiser from plain zero.
  bool underline = true;
};
VANTORA_RECORD(TextRun);

struct Block {
  std::string kind;
  std::vector<TextRun> runs;
  // Optional but not marked as defaulted: in the object form a null or absent key leaves it unset,
  // yet the array form must still hold its position.
  std::optional<uint32_t> ordinal;
  int64_t when = 0;
  std::pair<int32_t, double> span{0, 0.0};
  uint16_t width = 7;
  Json extra;
  std::optional<std::string> note;
};
VANTORA_RECORD(Block);

struct Keys {
  std::optional<std::string> deepgram;
  std::optional<std::string> gladia;
};
VANTORA_RECORD(Keys);

VANTORA_RECORD(TextRun) {
  // Built once, on the first call, then returned by reference. The order here is the order of keys
  // in written text, of positions in the array form and of the search for missing keys.
  static const RecordDesc<TextRun> d("TextRun", {
                                            field<&TextRun::text>("text"),
                                            field<&TextRun::italic>("italic", Presence::Defaulted),
                                            field<&TextRun::underline>("underline", Presence::Defaulted),
                                        });
  return d;
}

VANTORA_RECORD(Block) {
  // The three defaulted fields stand last, so an array may stop after `span`: five elements read,
  // four give `invalid length 4`.
  static const RecordDesc<Block> d("Block", {
                                                field<&Block::kind>("kind"),
                                                field<&Block::runs>("runs"),
                                                field<&Block::ordinal>("ordinal"),
                                                field<&Block::when>("when"),
                                                field<&Block::span>("span"),
                                                field<&Block::width>("width", Presence::Defaulted),
                                                field<&Block::extra>("extra", Presence::Defaulted),
                                                field<&Block::note>("note", Presence::Defaulted),
                                            });
  return d;
}

VANTORA_RECORD(Keys) {
  // `omit_if_unset` is chosen per field: without it an unset optional is written as null, as
  // `note` in Block is.
  static const RecordDesc<Keys> d("Keys", {
                                              field<&Keys::deepgram>("deepgram").omit_if_unset(),
                                              field<&Keys::gladia>("gladia").omit_if_unset(),
                                          });
  return d;
}

enum class Mode { Online, Offline, Hybrid };
VANTORA_TEXT_ENUM(Mode) {
  // The table alone decides the text, so an enumerator and its text may differ, as Hybrid's do.
  // Its order is also the order in which the unknown-variant message lists the choices.
  static constexpr EnumText<Mode> t[] = {
      {Mode::Online, "online"}, {Mode::Offline, "offline"}, {Mode::Hybrid, "not_in_build"}};
  return t;
}
enum class Pair { A, B };
VANTORA_TEXT_ENUM(Pair) {
  static constexpr EnumText<Pair> t[] = {{Pair::A, "a"}, {Pair::B, "b"}};
  return t;
}

namespace {

// Leaves out `width`, `extra` and `note`, and two keys of its run, so it also serves the test of
// defaults.
const char* GOOD = R"({"kind":"p","runs":[{"text":"a"}],"ordinal":null,"when":-5,"span":[1,2]})";

struct Case {
  const char* json;
  const char* error;  // empty: reads
};

// Present keys are checked before missing ones are looked for, so `{"when":1.5}` reports the bad
// number and not the absent `kind`. Integers must be written as integers, since 48.0 is refused,
// and must fit: 70000 exceeds the 65535 of u16, and 4294967296 is one past u32. The array form
// goes by position and excuses only defaulted fields, so `["p",[]]` fails with length 2 although
// the missing third element is optional.
TEST(RecordReader, RefusesWithTheFirstFailureOnly) {
  const Case cases[] = {
      {GOOD, ""},
      // extra keys and a key in another case are skipped
      {R"({"kind":"p","Kind":1,"runs":[],"ordinal":3,"when":0,"span":[0,0],"zzz":{}})", ""},
      {R"({"runs":[],"ordinal":3,"when":0,"span":[0,0]})", "missing field `kind`"},
      {R"({"Kind":"p","runs":[],"ordinal":3,"when":0,"span":[0,0]})", "missing field `kind`"},
      // absent optional is unset; absent required is reported in declaration order
      {R"({"kind":"p","runs":[]})", "missing field `when`"},
      {R"({"kind":null,"runs":[],"when":0,"span":[0,0]})",
       "invalid type: null, expected a string"},
      // a bad value is reported before a missing key, in key order
      {R"({"when":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"kind":"p","runs":[],"when":48.0,"span":[0,0]})",
       "invalid type: floating point `48.0`, expected i64"},
      {R"({"kind":"p","runs":[],"ordinal":3.0,"when":0,"span":[0,0]})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"kind":"p","runs":[],"ordinal":-1,"when":0,"span":[0,0]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"p","runs":[],"ordinal":"3","when":0,"span":[0,0]})",
       "invalid type: string \"3\", expected u32"},
      {R"({"kind":"p","runs":[],"ordinal":4294967296,"when":0,"span":[0,0]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"p","runs":[],"when":9223372036854775808,"span":[0,0]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"p","runs":[],"when":0,"span":[0,0],"width":70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"p","runs":[],"when":0,"span":[0,0],"width":null})",
       "invalid type: null, expected u16"},
      {R"({"kind":"p","runs":{},"when":0,"span":[0,0]})", "invalid type: map, expected a sequence"},
      {R"({"kind":"p","runs":[{"italic":true}],"when":0,"span":[0,0]})", "missing field `text`"},
      {R"({"kind":"p","runs":["x"],"when":0,"span":[0,0]})",
       "invalid type: string \"x\", expected struct TextRun"},
      {R"({"kind":"p","runs":[],"when":0,"span":[2147483648,0]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"kind":"p","runs":[],"when":0,"span":[1]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"kind":"p","runs":[],"when":0,"span":[1,2,3]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"kind":"p","runs":[],"when":0,"span":{"a":1}})",
       "invalid type: map, expected a tuple of size 2"},
      {R"({"kind":"p","runs":[],"when":0,"span":[1,true]})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"kind":"p","runs":[],"when":0,"span":[1,2],"note":null})", ""},
      // the array form
      {R"(["p",[],null,0,[0,0]])", ""},
      {R"(["p",[["a",true]],7,0,[0,0],1,null,"n"])", ""},
      {R"(["p",[],7,0])", "invalid length 4, expected struct Block with 8 elements"},
      {R"(["p",[]])", "invalid length 2, expected struct Block with 8 elements"},
      {R"(["p",[],7,0,[0,0],1,null,"n",9])", "invalid length 9, expected fewer elements in array"},
      {R"("p")", "invalid type: string \"p\", expected struct Block"},
      {R"(5)", "invalid type: integer `5`, expected struct Block"},
      {R"(null)", "invalid type: null, expected struct Block"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.json);
    // The inputs are all well-formed JSON, so a refusal below comes from the record reader and not
    // from the parser.
    ASSERT_TRUE(v.has_value()) << c.json;
    auto r = from_json<Block>(*v);
    if (*c.error == 0) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

TEST(RecordReader, DefaultsApplyToAbsentKeysOnly) {
  auto r = from_json<Block>(*parse_json(GOOD));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->width, 7);
  EXPECT_FALSE(r->ordinal.has_value());
  ASSERT_EQ(r->runs.size(), 1u);
  EXPECT_TRUE(r->runs[0].underline);
  // An integer is accepted for a double, so 2 becomes 2.0, while integer fields refuse a number
  // such as 48.0.
  EXPECT_EQ(r->span, (std::pair<int32_t, double>{1, 2.0}));

  // One element fills `text` and the other two keep their initialisers; the empty array lacks the
  // required `text` and fails.
  auto a = from_json<TextRun>(*parse_json(R"(["x"])"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->text, "x");
  EXPECT_TRUE(a->underline);
  EXPECT_EQ(from_json<TextRun>(*parse_json(R"([])")).error(),
            "invalid length 0, expected struct TextRun with 3 elements");
}

// The path joins field names with dots and carries no positions: the failure in the second run
// gives `runs.text`, and one in the second half of the pair gives just `span`. In the array form
// the name comes from the descriptor, so index 1 of a run is still `italic`.
TEST(RecordReader, FailuresKnowTheirFieldPath) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"p","runs":[{"text":"a"},{"text":1}],"when":0,"span":[0,0]})", "runs.text"},
      {R"({"kind":"p","runs":[],"when":0,"span":[0,"x"]})", "span"},
      {R"({"kind":"p","runs":[]})", ""},  // a missing key names no field
      {R"(["p",[["a",5]],null,0,[0,0]])", "runs.italic"},
  };
  for (const auto& [json, path] : cases) {
    auto r = from_json_detailed<Block>(*parse_json(json));
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_EQ(r.error().path, path) << json;
  }
}

// Columns count from 1. In `{"text":5}` the digit is the ninth character; a missing key is noticed
// at the closing brace, column 15 of `{"italic":true}`. An array found in place of a string is
// reported just before its bracket, hence column 10 and not 11. Unlike a parsed value, text can
// show a repeated key, which is an error for declared fields only, and an overlong array reports
// trailing characters.
TEST(RecordReader, StraightFromTextCarriesPositions) {
  const Case cases[] = {
      {R"({"text":"a","italic":true})", ""},
      {R"({"text":"a","text":"b"})", "duplicate field `text` at line 1 column 18"},
      {R"({"x":1,"x":2,"text":"a"})", ""},  // repeated extra keys are fine
      {R"({"italic":true})", "missing field `text` at line 1 column 15"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"{\n  \"text\": [1]\n}", "invalid type: sequence, expected a string at line 2 column 10"},
      {R"(["a",true,false,1])", "trailing characters at line 1 column 17"},
      {R"(["a",1])", "invalid type: integer `1`, expected a boolean at line 1 column 6"},
      {R"([])", "invalid length 0, expected struct TextRun with 3 elements at line 1 column 2"},
      {R"({"text":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"text":"a",})", "trailing comma at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = from_json_text<TextRun>(c.json);
    if (*c.error == 0) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
  }
  // Counting restarts after the newline: in `"b":70000}` the number ends in column 9.
  auto map = from_json_text<std::map<std::string, uint16_t>>("{\"a\":1,\n\"b\":70000}");
  EXPECT_EQ(map.error().text(), "invalid value: integer `70000`, expected u16 at line 2 column 9");
  // The first occurrence of a repeated key is read (and can fail) first.
  EXPECT_EQ(from_json_text<TextRun>(R"({"italic":1,"italic":true,"text":"a"})").error().text(),
            "invalid type: integer `1`, expected a boolean at line 1 column 11");
  // Read from a parsed value instead, the later occurrence simply wins.
  EXPECT_TRUE(from_json<TextRun>(*parse_json(R"({"italic":1,"italic":true,"text":"a"})")).has_value());
}

// Text written directly follows the descriptor, whereas a value keeps its keys sorted, so one
// record has two spellings. `extra` is a value already and is sorted in both.
TEST(RecordWriter, DeclarationOrderCompactAndSortedValueForm) {
  Block b;
  b.kind = "h1";
  b.runs = {TextRun{"a\tb", true, false}};
  b.when = -3;
  b.span = {4, 2.0};
  b.extra = Json::object({{"z", 1}, {"a", 1.5}});
  EXPECT_EQ(to_json(b),
            R"({"kind":"h1","runs":[{"text":"a\tb","italic":true,"underline":false}],)"
            R"("ordinal":null,"when":-3,"span":[4,2.0],"width":7,"extra":{"a":1.5,"z":1},"note":null})");
  Json v = to_value(b);
  EXPECT_EQ(write_json(v),
            R"({"extra":{"a":1.5,"z":1},"kind":"h1","note":null,"ordinal":null,)"
            R"("runs":[{"italic":true,"text":"a\tb","underline":false}],"span":[4,2.0],"when":-3,"width":7})");
  // Written and read back, the record is unchanged.
  auto back = from_json<Block>(*parse_json(to_json(b)));
  ASSERT_TRUE(back.has_value());
  // Block declares no equality operator, so the two records are compared through their texts.
  EXPECT_EQ(to_json(*back), to_json(b));
  // Positive integers take the unsigned kind in the value form, as when parsed.
  EXPECT_TRUE(to_value(int64_t{5}).is_number_unsigned());
  EXPECT_TRUE(to_value(int64_t{-5}).is_number_integer());
  // JSON has no number for NaN, so null takes its place.
  EXPECT_TRUE(to_value(std::nan("")).is_null());
}

TEST(RecordReader, EnumerationsAreTheirTexts) {
  EXPECT_EQ(from_json<Mode>(Json("not_in_build")), Mode::Hybrid);
  EXPECT_EQ(from_json<Mode>(Json("Online")).error(),
            "unknown variant `Online`, expected one of `online`, `offline`, `not_in_build`");
  EXPECT_EQ(from_json<Pair>(Json("c")).error(), "unknown variant `c`, expected `a` or `b`");
  EXPECT_EQ(from_json<Mode>(Json(1)).error(), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(to_json(std::vector<Mode>{Mode::Offline, Mode::Hybrid}), R"(["offline","not_in_build"])");
  EXPECT_EQ(to_value(Mode::Online), Json("online"));
}

TEST(RecordWriter, SmallAnswerRecords) {
  EXPECT_EQ(to_json(WhatsNew{"2.2.1", std::nullopt}), R"({"version":"2.2.1","notes":null})");
  EXPECT_EQ(to_json(WebPageBarState{"web-3", 1.25, 7}), R"({"sourceId":"web-3","zoom":1.25,"seq":7})");
  EXPECT_EQ(to_json(WebPageBarState{"web-3", std::nan(""), 0}), R"({"sourceId":"web-3","zoom":null,"seq":0})");
  EXPECT_EQ(to_json(std::optional<WebPageBarState>{}), "null");
}

TEST(RecordWriter, OmitsUnsetKeysOnlyWhereDeclared) {
  Keys k;
  EXPECT_EQ(to_json(k), "{}");
  k.gladia = "g";
  EXPECT_EQ(to_json(k), R"({"gladia":"g"})");
  EXPECT_EQ(write_json(to_value(k)), R"({"gladia":"g"})");
  // Omission belongs to a field. An optional standing alone or in a list has no key to drop, so it
  // is written as null and the list keeps its length.
  EXPECT_EQ(to_json(std::optional<Keys>{}), "null");
  EXPECT_EQ(to_json(std::vector<std::optional<double>>{1.0, std::nullopt}), "[1.0,null]");
}

}  // namespace
}  // namespace vantora::records::testing
