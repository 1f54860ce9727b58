#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/env.hpp"

namespace korvanta::platform {
namespace {

TEST(FoldersTest, XdgVariableThenHomeThenNone) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> data;
    std::optional<std::string> config;
  };
  const Case cases[] = {
      {"/x", "/h", "/x", "/x"},
      {nullptr, "/h", "/h/.local/share", "/h/.config"},
      {"", "/h", "/h/.local/share", "/h/.config"},  // empty counts as unset
      {nullptr, "", std::nullopt, std::nullopt},
      {nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::Env env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    const auto str = [](const std::optional<std::filesystem::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(str(local_data_folder()), c.data);
    EXPECT_EQ(str(config_folder()), c.config);
  }
}

}  // namespace
}  // namespace korvanta::platform
