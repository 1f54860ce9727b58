// The protocol's JSON: strings written for the page, and messages read from it.
#include "ui/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui/json.hpp"

namespace korvanta::ui {
namespace {

TEST(Json, StringsAreWrittenSafeForJsonAndScript) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\r\x01\x1f", R"("a\nb\tc\r\u0001\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},  // line separators end script lines
      {"caf\xC3\xA9 \xF0\x9F\x97\x91", "\"caf\xC3\xA9 \xF0\x9F\x97\x91\""},
      {"bad \xFF end \xC3", "\"bad \xEF\xBF\xBD end \xEF\xBF\xBD\""},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
  };
  for (const Case& c : cases) {
    std::string out;
    json::write_string(out, c.in);
    EXPECT_EQ(out, c.out);
    // And reads back as the same text (invalid bytes as U+FFFD).
    auto back = json::parse(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(back->string(), json::parse(c.out)->string());
  }
}

TEST(Json, ParsesDocumentsAndRejectsMalformedOnes) {
  auto v =
      json::parse(R"( {"a": [1, -2.5e1, true, null], "s": "\u00e9\ud83d\ude00\ud800x", "a": 0} )");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->find("a")->items().size(), 4u);  // the first of two equal names
  EXPECT_EQ(v->find("a")->items()[1].number(0), -25);
  EXPECT_TRUE(v->find("a")->items()[3].is_null());
  EXPECT_EQ(v->find("s")->string(), "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx");
  EXPECT_EQ(v->find("missing"), nullptr);

  const char* bad[] = {
      "",    "{",   "[1,]",      "01",      "1.",        "-",     "\"\x01\"",
      "nul", "1 2", "{\"a\" 1}", "\"\\q\"", "\"\\u12\"", "1e999", "[\"unterminated"};
  for (const char* b : bad)
    EXPECT_FALSE(json::parse(b)) << b;

  EXPECT_TRUE(json::parse(std::string(64, '[') + std::string(64, ']')));
  auto deep = json::parse(std::string(65, '[') + std::string(65, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "invalid JSON at byte 64: nested too deeply");
}

TEST(Json, IndicesAreExactWholeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {{"3", true, 3},
                        {"0", true, 0},
                        {"3.5", false, 0},
                        {"-1", false, 0},
                        {"\"3\"", false, 0},
                        {"9007199254740992", true, 9007199254740992ull},
                        {"9007199254740994", false, 0}};
  for (const Case& c : cases) {
    uint64_t n = 0;
    EXPECT_EQ(json::parse(c.text)->to_index(n), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.value);
    }
  }
}

TEST(PageMessages, AreReadWithDefaultsForMissingData) {
  auto ready = protocol::parse_page_message(R"({"type":"ready"})");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(std::holds_alternative<protocol::ReadyMessage>(*ready));

  auto ev = protocol::parse_page_message(
      R"({"type":"event","seq":4,"target":12,"name":"keydown","data":{"key":"Tab","mods":512}})");
  ASSERT_TRUE(ev) << ev.error().message();
  const auto& e = std::get<protocol::EventMessage>(*ev);
  EXPECT_EQ(e.seq, 4u);
  EXPECT_EQ(e.target, 12u);
  EXPECT_EQ(std::get<KeyEvent>(e.data), (KeyEvent{"Tab", "", Modifiers{Modifiers::shift}}));

  auto reply = protocol::parse_page_message(R"({"type":"reply","req":2,"ok":true,"value":"1"})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::get<protocol::ReplyMessage>(*reply).ok);
  EXPECT_EQ(std::get<protocol::ReplyMessage>(*reply).value.string(), "1");

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {R"({"type":"event","seq":1,"target":2,"name":"mounted"})", "unknown event \"mounted\""},
      {R"({"type":"event","seq":1,"target":2,"name":"paste"})", "unknown event \"paste\""},
      {R"({"type":"event","target":2,"name":"click"})", "\"seq\" is not a whole number"},
      {R"({"type":"event","seq":1,"target":-2,"name":"click"})",
       "\"target\" is not a whole number"},
      {R"({"type":"reply","ok":true})", "\"req\" is not a whole number"},
      {R"({"type":"hello"})", "unknown message type \"hello\""},
      {R"(["ready"])", "a message from the page has no type"},
      {R"({"type":)",
       "reading a message from the page: invalid JSON at byte 8: a value is missing"},
  };
  for (const Bad& b : bad) {
    auto m = protocol::parse_page_message(b.text);
    ASSERT_FALSE(m) << b.text;
    EXPECT_EQ(m.error().message(), b.error);
  }
}

}  // namespace
}  // namespace korvanta::ui
