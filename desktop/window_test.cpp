// The window's configuration: the icon decoded and scaled from memory, and the data folder found
// from the environment.
#include "desktop/window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "tests/support/env.hpp"

namespace korvanta::desktop {

namespace assets {
std::span<const unsigned char> icon_png();
}

namespace {

// A 2 x 2 PNG without alpha, every pixel pure red.
constexpr unsigned char kRedRgbPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0x00, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x1f, 0xee, 0x03, 0xfd, 0x8b, 0x5f, 0x14,
    0xd4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

Rgba pixel(const Icon& icon, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * icon.width + x) * 4;
  return {icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
}

TEST(WindowIcon, IsScaledToExactly64PixelsWithAlpha) {
  const auto icon = decode_icon(assets::icon_png());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 64);
  EXPECT_EQ(icon->height, 64);
  ASSERT_EQ(icon->rgba.size(), 64u * 64 * 4);
  // The tile has round corners on a transparent ground and an opaque middle.
  EXPECT_EQ(pixel(*icon, 0, 0).alpha, 0);
  EXPECT_EQ(pixel(*icon, 63, 63).alpha, 0);
  EXPECT_EQ(pixel(*icon, 32, 58).alpha, 255);

  // An image without alpha becomes opaque, keeps its colour and is stretched to any size.
  const auto red = decode_icon(kRedRgbPng, 5);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->width, 5);
  EXPECT_EQ(red->height, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(pixel(*red, x, y), (Rgba{255, 0, 0, 255})) << x << "," << y;
}

TEST(WindowIcon, BytesThatDoNotDecodeGiveNoIcon) {
  const std::vector<unsigned char> garbage(1000, 0x5a);
  EXPECT_FALSE(decode_icon(garbage));
  EXPECT_FALSE(decode_icon(std::span(kRedRgbPng).first(40)));  // cut before the image data
  EXPECT_FALSE(decode_icon({}));
  EXPECT_FALSE(decode_icon(kRedRgbPng, 0));
}

using testing::Env;

TEST(WindowConfig, DataFolderFollowsTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> local;
    std::string data;
  };
  const Case cases[] = {
      {"/xdg/data", "/home/u", "/xdg/data", "/xdg/data/korvanta"},
      {nullptr, "/home/u", "/home/u/.local/share", "/home/u/.local/share/korvanta"},
      {"", "/home/u", "/home/u/.local/share", "/home/u/.local/share/korvanta"},
      {nullptr, nullptr, std::nullopt, "./korvanta"},
      {"", "", std::nullopt, "./korvanta"},
  };
  for (const Case& c : cases) {
    Env env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    const auto local = platform::local_data_folder();
    EXPECT_EQ(local ? std::optional<std::string>(local->string()) : std::nullopt, c.local);
    EXPECT_EQ(application_window().data_folder.string(), c.data);
  }
}

TEST(WindowConfig, AnIconThatDoesNotDecodeLeavesTheWindowWithout) {
  ASSERT_TRUE(application_window().icon);
  EXPECT_EQ(application_window().icon->width, 64);
  EXPECT_TRUE(application_window(kRedRgbPng).icon);
  const std::vector<unsigned char> broken(100, 0);
  EXPECT_FALSE(application_window(broken).icon);
}

}  // namespace
}  // namespace korvanta::desktop
