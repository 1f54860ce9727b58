// The dependency rules of the tree, checked on the #include lines of every source file: core <-
// audio <- app; ui, platform and desktop know nothing of recordings; audio may use platform (the
// audio output) but never ui or desktop, so the engine links no GTK or WebKit; nothing but the
// application itself, its tests and the benchmarks reaches into app/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::testing {
namespace {

struct Rule {
  std::string_view folder;                  // the includer's top folder
  std::vector<std::string_view> forbidden;  // top folders it must not include from
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> kRules = {
      {"core", {"audio", "ui", "platform", "desktop", "app"}},
      {"ui", {"platform", "desktop", "audio", "app"}},
      {"platform", {"ui", "desktop", "audio", "app"}},
      {"desktop", {"audio", "app"}},
      {"audio", {"ui", "desktop", "app"}},
  };
  return kRules;
}

// The top folder of an included path ("audio" of "audio/source.hpp"); empty for a bare name.
std::string top_folder(std::string_view included) {
  const size_t slash = included.find('/');
  return slash == std::string_view::npos ? std::string() : std::string(included.substr(0, slash));
}

// What is wrong with one line of a file in `folder`: the broken rule, or empty.
std::string check_line(std::string_view folder, const std::string& line) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
  std::smatch m;
  if (!std::regex_search(line, m, kInclude)) return {};
  const std::string target = top_folder(m[1].str());
  for (const Rule& r : rules()) {
    if (r.folder != folder) continue;
    if (std::find(r.forbidden.begin(), r.forbidden.end(), target) != r.forbidden.end())
      return std::string(folder) + "/ must not include " + target + "/";
  }
  return {};
}

TEST(Layering, TheCheckCatchesAWrongInclude) {
  struct Case {
    std::string_view folder;
    std::string line;
    bool wrong;
  };
  const Case cases[] = {
      {"core", "#include \"audio/source.hpp\"", true},
      {"core", "  #  include <app/state/app.hpp>", true},
      {"audio", "#include \"platform/audio_output.hpp\"", false},
      {"audio", "#include \"ui/dom.hpp\"", true},
      {"platform", "#include \"ui/bridge.hpp\"", true},
      {"ui", "#include \"platform/thread.hpp\"", true},
      {"desktop", "#include \"ui/bridge.hpp\"", false},
      {"desktop", "#include \"audio/player.hpp\"", true},
      {"app", "#include \"desktop/window.hpp\"", false},
      {"tests", "#include \"app/state/app.hpp\"", false},
      {"core", "// #include \"audio/source.hpp\"", false},
      {"core", "#include <vector>", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!check_line(c.folder, c.line).empty(), c.wrong) << c.folder << ": " << c.line;
}

TEST(Layering, NoFileIncludesAgainstTheRules) {
  const std::filesystem::path root = KORVANTA_SOURCE_DIR;
  size_t files = 0;
  for (const Rule& r : rules()) {
    const std::filesystem::path dir = root / r.folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (size_t n = 1; std::getline(in, line); ++n) {
        const std::string wrong = check_line(r.folder, line);
        if (!wrong.empty()) {
          ADD_FAILURE() << std::filesystem::relative(entry.path(), root).string() << ":" << n
                        << ": " << line << "\n  (" << wrong << ")";
        }
      }
    }
  }
  // A source folder that moved would leave nothing to check.
  EXPECT_GT(files, 0u) << "no sources under " << root.string();
}

}  // namespace
}  // namespace korvanta::testing
