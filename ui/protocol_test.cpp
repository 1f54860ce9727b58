// The protocol's JSON: strings written for the page, and messages read from it.
#include "ui/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace korvanta::ui {
namespace {

TEST(Json, StringsAreWrittenSafeForJsonAndScript) {
  struct Case {
    std::string in, out;
  };
  // The euro sign between two separators shows that other sequences starting with E2 are left
  // alone. The last case passes its length, 6, because a string built from the bare literal would
  // end at the nul.
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\r\x01\x1f", R"("a\nb\tc\r\u0001\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},  // line separators end script lines
      {"x\xE2\x80\xA8y\xE2\x82\xAC\xE2\x80\xA9", "\"x\\u2028y\xE2\x82\xAC\\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x97\x91", "\"caf\xC3\xA9 \xF0\x9F\x97\x91\""},
      {"bad \xFF end \xC3", "\"bad \xEF\xBF\xBD end \xEF\xBF\xBD\""},
      {"bad \xFF then \xE2\x80\xA8", "\"bad \xEF\xBF\xBD then \\u2028\""},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
  };
  for (const Case& c : cases) {
    // Text already in the buffer shows that write_string appends and leaves what came before; the
    // bracket is dropped again before parsing.
    std::string out = "[";
    protocol::write_string(out, c.in);
    EXPECT_EQ(out, "[" + c.out);
    // And reads back as the same text (invalid bytes as U+FFFD).
    auto back = protocol::json::parse(out.substr(1));
    ASSERT_TRUE(back) << out;
    // For valid input utf8_lossy changes nothing, so this compares with the original text.
    EXPECT_EQ(back->as_string(), utf8_lossy(c.in));
  }
}

TEST(PageMessages, AreReadWithDefaultsForMissingData) {
  auto ready = protocol::parse_page_message(R"({"type":"ready"})");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(std::holds_alternative<protocol::ReadyMessage>(*ready));

  auto ev = protocol::parse_page_message(
      R"({"type":"event","seq":4,"target":1.2e1,"name":"keydown","data":{"key":"Tab","mods":512}})");
  ASSERT_TRUE(ev) << ev.error().message();
  const auto& e = std::get<protocol::EventMessage>(*ev);
  EXPECT_EQ(e.seq, 4u);
  // Sent as 1.2e1, which takes the floating-point path of whole_number.
  EXPECT_EQ(e.target, 12u);
  // "code" is missing from the message and reads as empty.
  EXPECT_EQ(std::get<KeyEvent>(e.data), (KeyEvent{"Tab", "", Modifiers{Modifiers::shift}}));

  auto reply = protocol::parse_page_message(R"({"type":"reply","req":2,"ok":true,"value":"1"})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::get<protocol::ReplyMessage>(*reply).ok);
  EXPECT_EQ(std::get<protocol::ReplyMessage>(*reply).value.as_string(), "1");

  struct Bad {
    const char* text;
    const char* error;
  };
  // Each message breaks one rule. 9007199254740994 is 2^53 + 2, the next double above the limit;
  // 2^53 + 1 would round to 2^53 and be accepted. Its ".0" makes it a float, the kind to which the
  // limit applies. The last text stops after 8 characters, hence column 8.
  const Bad bad[] = {
      {R"({"type":"event","seq":1,"target":2,"name":"mounted"})", "unknown event \"mounted\""},
      {R"({"type":"event","seq":1,"target":2,"name":"paste"})", "unknown event \"paste\""},
      {R"({"type":"event","target":2,"name":"click"})", "\"seq\" is not a whole number"},
      {R"({"type":"event","seq":1.5,"target":2,"name":"click"})", "\"seq\" is not a whole number"},
      {R"({"type":"event","seq":"1","target":2,"name":"click"})", "\"seq\" is not a whole number"},
      {R"({"type":"event","seq":1,"target":9007199254740994.0,"name":"click"})",
       "\"target\" is not a whole number"},
      {R"({"type":"event","seq":1,"target":-2,"name":"click"})",
       "\"target\" is not a whole number"},
      {R"({"type":"reply","ok":true})", "\"req\" is not a whole number"},
      {R"({"type":"hello"})", "unknown message type \"hello\""},
      {R"(["ready"])", "a message from the page has no type"},
      {R"({"type":)",
       "reading a message from the page: EOF while parsing a value at line 1 column 8"},
  };
  for (const Bad& b : bad) {
    auto m = protocol::parse_page_message(b.text);
    // Stops the test here on an unexpected success, since there would be no error to read below.
    ASSERT_FALSE(m) << b.text;
    // Compares the whole text, so rewording an error in the parser means changing this table too.
    EXPECT_EQ(m.error().message(), b.error);
  }
}

}  // namespace
}  // namespace korvanta::ui
