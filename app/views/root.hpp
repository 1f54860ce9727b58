// The root component: it makes the one `App`, provides it to every component, starts the
// application's work and lays the window out as a grid of the sidebar and the editor pane. The
// grid holds the keyboard focus, follows the drag of the sidebar's edge and hands the "preview
// cuts" skip ranges to the player. Below the grid, the update banner offers a newer release once
// the update check has found one, until it is dismissed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/downloads/update_check.hpp"
#include "app/state/app.hpp"
#include "app/views/keys.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

struct RootProps {
  state::AppDeps deps;            // what the App is made with
  std::vector<std::string> args;  // the process arguments, the program first, for start-up
  // Called once with the App right after it is made, before start-up; the test host keeps it to
  // drive the App from outside. May be empty.
  std::function<void(const state::App&)> created;
  // Runs the key map's commands; empty: `run_key_command`. The test host logs them instead.
  KeyRunner run_key = {};
  // Where the update check asks; the default names no host, so no request is made. The product
  // passes `update_check::Source::production()`.
  update_check::Source update = {};

  // The one root is mounted once and its App is made on the first render, so later props would
  // change nothing: they always compare equal.
  friend bool operator==(const RootProps&, const RootProps&) { return true; }
};

ui::Node Root(const RootProps& props);

}  // namespace korvanta::views
