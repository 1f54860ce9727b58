/*
 * Tests the update check from its pure parts up to a whole run. Version parsing, manifest reading,
 * the choice of link and the comparison with the running version are driven by tables of literal
 * inputs. The fixture's tests let `fetch_manifest` or `run` ask a test host that records each
 * request. Full runs go through `Check`, which turns the main loop until the end callback fires,
 * so they wait out the real delay.
 */
#include "app/downloads/update_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/env.hpp"
#include "tests/support/release_host.hpp"
#include "tests/ui_host/main_loop.hpp"

namespace korvanta::update_check {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvanta::testing::Env;
using korvanta::testing::ReleaseHost;
using korvanta::testing::run_until;

// A manifest with `version` and one "linux" entry whose url is `url`.
std::string manifest(std::string_view version, std::string_view url = "https://x.test/get") {
  // Doubled braces come out of fmt as single ones. Both texts go in without JSON escaping, so a
  // quote or backslash in an argument would change the manifest's structure.
  return fmt::format(R"({{"version": "{}", "platforms": {{"macos": {{}}, "windows": {{}},
                         "linux": {{"x86_64": {{"url": "{}"}}}}}}}})",
                     version, url);
}

TEST(UpdateCheck, ParseVersion) {
  struct Case {
    std::string_view text;
    std::optional<Version> version;
  };
  // 4294967295 is the largest 32-bit value and parses; one more overflows and gives nothing. In
  // "1.2.-rc" the cut before "-" leaves an empty patch, which fails, while "+1.+2.3" passes
  // because only the third piece is cut at a "+".
  const Case cases[] = {
      {"0.1.10", Version{0, 1, 10}},
      {"v0.2.0-beta.1", Version{0, 2, 0}},
      {"vv1.2.3", Version{1, 2, 3}},
      {"1.2.3.4", Version{1, 2, 3}},
      {"1.2.3+build", Version{1, 2, 3}},
      {"+1.+2.3", Version{1, 2, 3}},
      {"007.0.4294967295", Version{7, 0, 4294967295u}},
      {"1.2", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"V1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"1.2.-rc", std::nullopt},
      {"1.2.+3", std::nullopt},  // the patch is cut before its "+"
      {"-1.2.3", std::nullopt},
      {"1.2.4294967296", std::nullopt},
      {"1.2a.3", std::nullopt},
      {"1.2.3x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
  // Ties the tests to the build's version: the table in NewerVersionsOnly and the literal user
  // agent in FetchManifest assume 0.1.9 and must change with it.
  EXPECT_EQ(parse_version(running_version()), (Version{0, 1, 9}));
}

TEST(UpdateCheck, ReadManifest) {
  // The unknown keys "notes" and "size" must be skipped, an empty platform map is allowed, and an
  // empty url still reads as text; turning it down is left to `download_page`.
  const std::string good = R"({"version": "v1.0.0", "notes": [1, 2],
      "platforms": {"macos": {"m": {"url": "https://m"}}, "windows": {},
                    "linux": {"a": {"url": "https://a", "size": 3}, "b": {"url": ""}}}})";
  const auto read = read_manifest(good);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "v1.0.0");
  ASSERT_EQ(read->platforms.linux_.size(), 2u);
  EXPECT_EQ(read->platforms.linux_[0].first, "a");
  EXPECT_EQ(read->platforms.linux_[0].second.url, "https://a");
  EXPECT_EQ(read->platforms.linux_[1].second.url, "");
  EXPECT_EQ(read->platforms.macos.size(), 1u);
  EXPECT_TRUE(read->platforms.windows.empty());

  // Each of these is not a manifest.
  const std::string_view invalid[] = {
      R"({"version": "1.0.0", "version": "2.0.0", "platforms": {"macos": {}, "windows": {}, "linux": {}}})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "windows": {}, "linux": {"a": {"url": "https://a"}, "a": {"url": "https://b"}}}})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "windows": {}}})",
      R"({"version": "1.0.0", "platforms": {"windows": {}, "linux": {}}})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "linux": {}}})",
      R"({"platforms": {"macos": {}, "windows": {}, "linux": {}}})",
      R"({"version": 2, "platforms": {"macos": {}, "windows": {}, "linux": {}}})",
      R"({"version": "1.0.0"})",
      R"({"version": "1.0.0", "platforms": []})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "windows": {}, "linux": []}})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "windows": {}, "linux": {"a": "https://a"}}})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "windows": {}, "linux": {"a": {}}}})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "windows": {}, "linux": {"a": {"url": 7}}}})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "windows": {"w": {"url": null}}, "linux": {}}})",
      R"({"version": "1.0.0", "platforms": {"macos": {}, "windows": {}, "linux": {}}} {})",
      R"(["1.0.0"])",
      "",
  };
  for (std::string_view text : invalid) EXPECT_FALSE(read_manifest(text)) << text;
}

TEST(UpdateCheck, TheLink) {
  const std::string host = "https://maker.test";
  struct Case {
    std::string linux_map;
    std::string link;
  };
  // Raw strings keep the backslash, so the "\n" row is valid JSON and the newline appears only in
  // the decoded url. The javascript row needs the delimiter j because its text contains )" and
  // would end a plain raw string early. An empty first url leads to the apps page, not on to entry
  // "y".
  const Case cases[] = {
      {R"({"x": {"url": "https://maker.test/dl/korvanta"}})",
       "https://maker.test/dl/korvanta?src=updater"},
      // The first entry counts, whatever its key; another platform's entries never do.
      {R"({"z": {"url": "https://a.test/1"}, "a": {"url": "https://a.test/2"}})",
       "https://a.test/1?src=updater"},
      {"{}", "https://maker.test/en/apps"},
      {R"({"x": {"url": ""}, "y": {"url": "https://a.test/2"}})", "https://maker.test/en/apps"},
      // Only an https link is handed on.
      {R"({"x": {"url": "http://maker.test/dl"}})", "https://maker.test/en/apps"},
      {R"({"x": {"url": "HTTPS://maker.test/dl"}})", "https://maker.test/en/apps"},
      {R"j({"x": {"url": "javascript:alert(1)"}})j", "https://maker.test/en/apps"},
      {R"({"x": {"url": "file:///etc/passwd"}})", "https://maker.test/en/apps"},
      {R"({"x": {"url": "https://"}})", "https://maker.test/en/apps"},
      {R"({"x": {"url": "https://a.test/x y"}})", "https://maker.test/en/apps"},
      {R"({"x": {"url": "https://a.test/\n--x"}})", "https://maker.test/en/apps"},
  };
  for (const Case& c : cases) {
    // The windows map has an entry in every row, so a link taken from the wrong platform would
    // show as w.test.
    const auto m = read_manifest(fmt::format(R"({{"version": "1.0.0", "platforms": {{"macos": {{}},
                    "windows": {{"w": {{"url": "https://w.test"}}}}, "linux": {}}}}})",
                                             c.linux_map));
    ASSERT_TRUE(m) << c.linux_map;
    EXPECT_EQ(download_page(*m, host), c.link) << c.linux_map;
  }
}

// Which manifest versions make a notice against the running 0.1.9; the notice keeps the text.
TEST(UpdateCheck, NewerVersionsOnly) {
  struct Case {
    std::string_view version;
    bool newer;
  };
  // Numbers are compared, not text, so 0.1.10 is above 0.1.9. A suffix is dropped first:
  // "0.1.9-rc1" equals the running version and gives no notice, while "0.1.10-rc" counts as 0.1.10
  // and does. "0.2" and "V1.0.0" do not parse.
  const Case cases[] = {
      {"0.1.9", false},  {"0.1.9-rc1", false}, {"v0.1.9", false},   {"0.1.8", false},
      {"0.0.99", false}, {"0.2", false},       {"V1.0.0", false},   {"0.1.10", true},
      {"0.2.0.1", true}, {"v1.0.0", true},     {"0.1.10-rc", true}, {"4294967295.0.0", true},
  };
  for (const Case& c : cases) {
    const auto notice = notice_for(manifest(c.version), "https://maker.test");
    if (!c.newer) {
      EXPECT_FALSE(notice) << c.version;
      continue;
    }
    ASSERT_TRUE(notice) << c.version;
    EXPECT_EQ(*notice, (UpdateNotice{std::string(c.version), "https://x.test/get?src=updater"}));
  }
  // 9.0.0 would be newer, but without "platforms" the manifest is invalid, so there is no notice.
  EXPECT_FALSE(notice_for(R"({"version": "9.0.0"})", "https://maker.test"));
}

// GoogleTest builds a new fixture for each test, so every test has its own host and request log.
// `source` names that host's certificate file as the trust anchor.
class UpdateCheckHost : public ::testing::Test {
 protected:
  Source source() const { return Source{host.url(), host.ca_file()}; }
  ReleaseHost host;
};

TEST_F(UpdateCheckHost, FetchManifest) {
  const std::string path(kManifestPath);
  struct Case {
    std::string body;
    std::string mode;  // how the host answers the manifest's path; empty: plainly
    bool text;
  };
  // The limit is inclusive: 10485760 spaces are returned, although they are no manifest, because
  // fetching does not parse. One byte more fails both with and without the chunked mode. The byte
  // e9 opens a three-byte UTF-8 sequence, which the quote after it breaks.
  const Case cases[] = {
      {manifest("1.0.0"), "", true},
      {std::string(kBodyLimit, ' '), R"({"chunked": true})", true},
      {std::string(kBodyLimit + 1, ' '), R"({"chunked": true})", false},
      {std::string(kBodyLimit + 1, ' '), "", false},  // refused by its length
      {"{\"version\": \"caf\xe9\"}", "", false},
      {manifest("1.0.0"), R"({"status": 500})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.body.size()));
    host.put(path, c.body);
    host.set_modes(c.mode.empty() ? "{}" : fmt::format(R"({{"{}": {}}})", path, c.mode));
    const size_t before = host.requests().size();
    const auto got = fetch_manifest(source());
    EXPECT_EQ(got.has_value(), c.text);
    if (got && c.text) {
      EXPECT_EQ(*got, c.body);
    }
    const auto seen = host.requests();
    // The log grows over the rows, so it is compared with its earlier size; a retry after a
    // refused answer would add two.
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().path, path);
    EXPECT_EQ(seen.back().user_agent, "korvanta/0.1.9 (updater)");
  }

  // A host that is not https, or none, is never asked.
  for (const std::string& h : {"http" + host.url().substr(5), std::string()}) {
    // Replacing the first five characters, "https", with "http" keeps the host and port, so only
    // the scheme differs.
    const size_t before = host.requests().size();
    EXPECT_FALSE(fetch_manifest(Source{h, host.ca_file()})) << h;
    EXPECT_EQ(host.requests().size(), before) << h;
  }
}

// An answer later than the time-out gives nothing, about 5 s after the request.
TEST_F(UpdateCheckHost, FetchGivesUpAfterFiveSeconds) {
  host.put(std::string(kManifestPath), manifest("1.0.0"));
  // The answer is held back for 8 s, past the 5 s limit. The upper bound of 6.5 s lies below that,
  // so waiting for the answer would fail the test; the lower bound allows 100 ms of timer slack.
  host.set_modes(fmt::format(R"({{"{}": {{"delay": 8}}}})", kManifestPath));
  const auto start = Clock::now();
  EXPECT_FALSE(fetch_manifest(source()));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 6500ms);
}

// One check started now, with the moment it ended.
struct Check {
  ui::Signal<std::optional<UpdateNotice>> update;
  std::optional<Clock::time_point> ended;
  Clock::time_point started = Clock::now();

  explicit Check(Source source) {
    // The callback keeps a pointer to this object, which must therefore stay at its address until
    // the check has ended.
    run(update, std::move(source), [this] { ended = Clock::now(); });
  }
  bool wait() {
    // The delay and the time-out add up to 8 s, so 20 s leaves ample room before a missing end
    // callback counts as a failure.
    return run_until([&] { return ended.has_value(); }, 20s);
  }
};

TEST_F(UpdateCheckHost, ANewerReleaseAfterThreeSeconds) {
  Env env;
  // No value at all, as opposed to "", which would switch the check off. The variable is read
  // after the delay, so this must still hold then.
  env.set("DISABLE_UPDATE_CHECK", nullptr);
  host.put(std::string(kManifestPath), manifest("v0.2.0", "https://maker.test/linux"));
  Check check(source());
  // The loop runs meanwhile: nothing is asked before the delay has passed.
  ASSERT_TRUE(run_until([&] { return Clock::now() - check.started > 2800ms; }));
  EXPECT_TRUE(host.requests().empty());
  ASSERT_TRUE(check.wait());
  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GE(seen[0].at - check.started, kDelay);
  EXPECT_EQ(seen[0].path, kManifestPath);
  EXPECT_EQ(seen[0].user_agent, user_agent());
  EXPECT_EQ(check.update.peek(), (UpdateNotice{"v0.2.0", "https://maker.test/linux?src=updater"}));
}

TEST_F(UpdateCheckHost, ALateAnswerShowsNothing) {
  Env env;
  env.set("DISABLE_UPDATE_CHECK", nullptr);
  host.put(std::string(kManifestPath), manifest("1.0.0"));
  host.set_modes(fmt::format(R"({{"{}": {{"delay": 8}}}})", kManifestPath));
  Check check(source());
  ASSERT_TRUE(check.wait());
  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GE(*check.ended - seen[0].at, 4900ms);
  EXPECT_LT(*check.ended - seen[0].at, 6500ms);
  // 1.0.0 is above 0.1.9, so the time-out alone keeps the notice away.
  EXPECT_FALSE(check.update.peek());
}

// The variable, even empty, ends the check before any request; so does a missing or plain-http
// host. Each check still ends after the delay.
TEST_F(UpdateCheckHost, NoRequest) {
  host.put(std::string(kManifestPath), manifest("1.0.0"));
  struct Case {
    const char* disable;
    std::string host;
  };
  // Each row has a single reason to stop: the first has a working host but the variable set, the
  // others leave the variable unset and spoil the host.
  const Case cases[] = {
      {"", host.url()},
      {nullptr, ""},
      {nullptr, "http" + host.url().substr(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Env env;
    env.set("DISABLE_UPDATE_CHECK", c.disable);
    Check check(Source{c.host, host.ca_file()});
    ASSERT_TRUE(check.wait());
    EXPECT_GE(*check.ended - check.started, kDelay);
    // The rows share one host, so its log must stay empty through all of them.
    EXPECT_TRUE(host.requests().empty());
    EXPECT_FALSE(check.update.peek());
  }
}

}  // namespace
}  // namespace korvanta::update_check
