/*
 * Checks the render node rule against a table of device folders, each built in a temporary
 * directory, so the machine's own GPU plays no part.
 */
#include "desktop/renderer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.hpp"

namespace korvanta::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RendererTest, SharedMemoryOnlyWithoutAnOpenableRenderNodeAndWithoutTheUsersChoice) {
  enum class Devices { Missing, Empty, Node, NodeIsADirectory, OtherNodesOnly };
  struct Case {
    const char* name;
    Devices devices;
    // Null means unset; an empty string counts as set and yields false even without a node.
    const char* current;
    bool disable;
  };
  const Case cases[] = {
      {"no device folder", Devices::Missing, nullptr, true},
      {"no node", Devices::Empty, nullptr, true},
      {"a card but no render node", Devices::OtherNodesOnly, nullptr, true},
      {"a render node", Devices::Node, nullptr, false},
      {"a render node that does not open", Devices::NodeIsADirectory, nullptr, true},
      {"the user's 0 without a node", Devices::Empty, "0", false},
      {"the user's empty value", Devices::Empty, "", false},
      {"the user's 1 with a node", Devices::Node, "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path dri = dir / "dri";
    if (c.devices != Devices::Missing) fs::create_directory(dri);
    // An empty regular file will do, since the rule looks at the name and whether it opens, not at
    // the file type.
    if (c.devices == Devices::Node) testing::write_file(dri / "renderD128", "");
    // Opening a directory for writing fails even for root, whom removed file permissions would not
    // stop.
    if (c.devices == Devices::NodeIsADirectory) fs::create_directory(dri / "renderD128");
    if (c.devices == Devices::OtherNodesOnly) testing::write_file(dri / "card0", "");
    EXPECT_EQ(disable_dmabuf_renderer(dri, c.current), c.disable);
  }
}

}  // namespace
}  // namespace korvanta::desktop
