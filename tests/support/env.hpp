// Environment variables changed for one scope, for tests of code that reads them (the cache and
// data folders through XDG_DATA_HOME and HOME): every change is undone, in reverse order, when
// the object goes out of scope.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanta::testing {

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // Sets the variable, or unsets it when `value` is null. Tests change the environment while no
  // thread of theirs runs, so the environment calls are safe here.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  // NOLINTEND(concurrency-mt-unsafe)

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace korvanta::testing
