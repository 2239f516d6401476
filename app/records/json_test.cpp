#include "app/records/json.h"
#include "app/records/json_check.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace vantora::records {
namespace {

struct SyntaxCase {
  const char* text;
  const char* error;  // full text with position
};

TEST(JsonReader, SyntaxErrorsCarryTheirTextAndPosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12xy\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[\n  1,\n  }", "expected value at line 3 column 3"},
      {"{\"a\":\n\n  tx}", "expected ident at line 3 column 4"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(JsonReader, NestingStopsAtTheRecursionLimit) {
  std::string ok(JSON_RECURSION_LIMIT - 1, '[');
  ok += std::string(JSON_RECURSION_LIMIT - 1, ']');
  EXPECT_TRUE(parse_json(ok).has_value());

  std::string deep(JSON_RECURSION_LIMIT, '[');
  deep += std::string(JSON_RECURSION_LIMIT, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");

  // A very deep document fails the same way instead of exhausting the stack.
  std::string huge(1'000'000, '[');
  EXPECT_EQ(parse_json(huge).error().message, "recursion limit exceeded");
}

TEST(JsonReader, NumbersKeepTheirThreeKinds) {
  struct Case {
    const char* text;
    Json::value_t kind;
    std::string written;
  };
  const Case cases[] = {
      {"0", Json::value_t::number_unsigned, "0"},
      {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e19"},
      {"-1", Json::value_t::number_integer, "-1"},
      {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e18"},
      {"-0", Json::value_t::number_float, "-0.0"},
      {"3.0", Json::value_t::number_float, "3.0"},
      {"1e3", Json::value_t::number_float, "1000.0"},
      {"1E-2", Json::value_t::number_float, "0.01"},
      {"1e-400", Json::value_t::number_float, "0.0"},
      {"-1e-400", Json::value_t::number_float, "-0.0"},
      {"4.9e-324", Json::value_t::number_float, "5e-324"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->type(), c.kind) << c.text;
    EXPECT_EQ(write_json(*r), c.written) << c.text;
  }
}

TEST(JsonReader, LaterKeyWinsAndEscapesDecode) {
  auto r = parse_json(R"({"a":1,"b":[true,false,null],"a":"x\n\u00e9\ud83d\ude00\/"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["a"], "x\n\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_EQ(r->size(), 2u);
}

// `count` random insertions, deletions and replacements from `alphabet`.
void mutate(std::string& text, int count, std::string_view alphabet, std::mt19937_64& rng) {
  for (int m = 0; m < count; ++m) {
    size_t at = rng() % (text.size() + 1);
    char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0: text.insert(at, 1, c); break;
      case 1: if (at < text.size()) text.erase(at, 1); break;
      default: if (at < text.size()) text[at] = c;
    }
  }
}

// Mutated documents: our reader and the library's accept and refuse the same
// texts and, when both accept, read the same values.
TEST(JsonReader, AgreesWithTheLibraryOnMutatedDocuments) {
  const std::string seeds[] = {
      R"({"a":[1,2.5,-3,true,false,null],"b":{"c":"d\u00e9\n"},"e":1e5})",
      R"([{"k":"v"},[],{},"x",0,-0.0,12345678901234567890])",
      R"({"t":"tab\tquote\"slash\/","n":[0.1,1E-3,-2e+2]})",
  };
  const char alphabet[] = "{}[],:\"\\0123456789.eE+-truefalsnl \t\nx\xc3\xa9\xff";
  std::mt19937_64 rng(5);
  int both = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[rng() % std::size(seeds)];
    mutate(text, 1 + static_cast<int>(rng() % 3), alphabet, rng);
    auto ours = parse_json(text);
    Json theirs;
    bool they_accept = true;
    try {
      theirs = Json::parse(text);
    } catch (const std::exception&) {
      they_accept = false;
    }
    ASSERT_EQ(ours.has_value(), they_accept) << text << (ours ? "" : " ours: " + ours.error().text());
    if (ours) {
      EXPECT_EQ(*ours, theirs) << text;
      ++both;
    }
  }
  EXPECT_GT(both, 1000);
}

// The check of a payload before it is sent answers as the library's accept
// on the same mutated documents, and on the forms it leaves to the library.
TEST(JsonCheck, AnswersAsTheLibrarysAccept) {
  const std::string forms[] = {
      "", " ", "{}", "[]", "[ ]", "{ }", "1", "-0", "01", "-", "1.", ".5", "1.5e3", "1E400", "-1e-400",
      "123456789012345678", "1234567890123456789012", "-12345678901234567.5", "tru", "true ", "nul", "[1,]",
      R"({"a":1,})", R"({"a" 1})", R"({1:2})", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00x")", R"("\u00e9\u0000")",
      "\"\xc3\xa9\"", "\"\xe2\x80\x99\"", "\"\xf0\x9f\x98\x80\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"\xe2\x80\"", "\"\x7f\"", "\"\x1f\"", "\xef\xbb\xbf{}", "\xef\xbb{}", "[[[[[[[[1]]]]]]]]", "[[[1]]", "{}x",
      std::string("\"a\0b\"", 5), std::string("1\0", 2), std::string("[1]\0x", 5), std::string("[1\0]", 4),
      std::string("\0", 1),
  };
  for (const auto& f : forms) EXPECT_EQ(is_json(f), Json::accept(f)) << f;
  const std::string seeds[] = {
      R"({"id":"det_3_1767","reference":{"book":"John","chapter":3,"verseStart":16,"confidence":0.95},"text":"For God so loved"})",
      R"([{"k":"v"},[],{},"x",0,-0.0,12345678901234567890,"caf\u00e9 \ud83d\ude00"])",
      "{\"t\":\"tab\\tquote\\\"slash\\/ \xe2\x80\x9cquoted\xe2\x80\x9d\",\"n\":[0.1,1E-3,-2e+2,true,false,null]}",
  };
  const char alphabet[] = "{}[],:\"\\0123456789.eE+-truefalsnlu \t\nx\xc3\xa9\xe2\x80\xff";
  std::mt19937_64 rng(11);
  int accepted = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string text = seeds[rng() % std::size(seeds)];
    mutate(text, static_cast<int>(rng() % 3), alphabet, rng);
    const bool theirs = Json::accept(text);
    ASSERT_EQ(is_json(text), theirs) << text;
    accepted += theirs;
  }
  EXPECT_GT(accepted, 5000);
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {1.5, "1.5"},
      {2, "2.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e300, "-2.5e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.v), c.text) << c.v;
}

TEST(JsonWriter, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"tab\there\x01", "\"tab\\there\\u0001\""},
      {"\"\\\b\f\n\r", "\"\\\"\\\\\\b\\f\\n\\r\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f\x7f/\xc3\xa9", "\"\\u001f\x7f/\xc3\xa9\""},
  };
  for (const auto& [in, out] : cases) {
    std::string s;
    write_string(in, s);
    EXPECT_EQ(s, out);
  }
}

TEST(JsonWriter, CompactAndPrettyForms) {
  auto v = parse_json(R"({"b":[1,{"z":null,"a":[]}],"a":{},"c":-0.0,"d":"x"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write_json(*v), R"({"a":{},"b":[1,{"a":[],"z":null}],"c":-0.0,"d":"x"})");
  EXPECT_EQ(write_json_pretty(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": [],\n"
            "      \"z\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": -0.0,\n"
            "  \"d\": \"x\"\n"
            "}");
}

TEST(JsonWriter, IndentingCompactTextMatchesThePrettyWriter) {
  auto v = parse_json(R"({"b":[1,{"z":null,"a":[]}],"a":{},"s":"x,y:{[\"]}\\","c":-0.0})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(indent_json(write_json(*v)), write_json_pretty(*v));
  OrderedJson o;
  o["z"] = OrderedJson::array({1, OrderedJson::object()});
  o["a"] = "q";
  EXPECT_EQ(indent_json(write_json(o)), "{\n  \"z\": [\n    1,\n    {}\n  ],\n  \"a\": \"q\"\n}");
}

TEST(JsonWriter, OrderedValuesKeepTheirKeyOrder) {
  OrderedJson o;
  o["z"] = 2.0;
  o["a"] = OrderedJson::array({-0.0, 1e16, "\t"});
  EXPECT_EQ(write_json(o), R"({"z":2.0,"a":[-0.0,1e16,"\t"]})");
}

TEST(JsonWriter, FoundDescriptions) {
  EXPECT_EQ(describe_found(Json(nullptr)), "null");
  EXPECT_EQ(describe_found(Json(true)), "boolean `true`");
  EXPECT_EQ(describe_found(Json(-5)), "integer `-5`");
  EXPECT_EQ(describe_found(Json(uint64_t{5})), "integer `5`");
  EXPECT_EQ(describe_found(Json(3.0)), "floating point `3.0`");
  EXPECT_EQ(describe_found(Json("a\"b\\c\n")), "string \"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(describe_found(Json::array()), "sequence");
  EXPECT_EQ(describe_found(Json::object()), "map");
}

TEST(JsonMessages, LongStringsAreQuotedCutAtACharacterBoundary) {
  const std::string long_text = std::string(199, 'a') + "\u00e9" + std::string(5000, 'b');
  EXPECT_EQ(describe_found(Json(long_text)), "string \"" + std::string(199, 'a') + "\u2026\" (5201 bytes)");
  EXPECT_EQ(describe_found(Json(std::string(200, 'c'))), "string \"" + std::string(200, 'c') + "\"");
  EXPECT_EQ(cut_for_message("short"), "short");
  EXPECT_EQ(cut_for_message(std::string(10, 'x'), 4), "xxxx\u2026");
}

TEST(JsonWriter, RandomDoublesReadBackBitIdentical) {
  std::mt19937_64 rng(20261216);
  std::string text;
  for (int i = 0; i < 100'000; ++i) {
    double d;
    uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    text.clear();
    write_f64(d, text);
    auto back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(back->is_number_float()) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(back->get<double>()), bits) << text;
  }
}

bool same_kinds(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_kinds(a[i], b[i])) return false;
  }
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!same_kinds(it.value(), b.at(it.key()))) return false;
  }
  return true;
}

// Documents our writer produces read the same, kinds included, in nlohmann's
// own parser; and text nlohmann accepts reads the same in ours.
TEST(JsonWriter, AgreesWithTheLibraryParser) {
  std::mt19937_64 rng(7);
  auto random_value = [&](auto&& self, int depth) -> Json {
    switch (rng() % (depth > 3 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      case 2: return static_cast<uint64_t>(rng() >> (rng() % 64));
      case 3: return -static_cast<int64_t>(rng() >> (1 + rng() % 63)) - 1;
      case 4: {
        double d;
        uint64_t b = rng();
        std::memcpy(&d, &b, sizeof d);
        return std::isfinite(d) ? Json(d) : Json(0.5);
      }
      case 5: {
        std::string s;
        for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i) {
          const char pool[] = "ab\"\\/\n\t\x01\x1f\x7f";
          s += pool[rng() % (sizeof pool - 1)];
        }
        s += "\xc3\xa9\xe2\x82\xac";
        return s;
      }
      case 6: {
        Json a = Json::array();
        for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) a.push_back(self(self, depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
          o["k" + std::to_string(rng() % 10)] = self(self, depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    Json v = random_value(random_value, 0);
    std::string text = write_json(v);
    Json theirs = Json::parse(text);
    EXPECT_EQ(theirs, v) << text;
    EXPECT_TRUE(same_kinds(theirs, v)) << text;
    auto ours = parse_json(text);
    ASSERT_TRUE(ours.has_value()) << text;
    EXPECT_EQ(*ours, theirs) << text;
    EXPECT_TRUE(same_kinds(*ours, theirs)) << text;
    EXPECT_EQ(*parse_json(write_json_pretty(v)), v);
  }
}

}  // namespace
}  // namespace vantora::records
