#include "app/views/stylesheet.hpp"

namespace korvanta::views {

namespace {

// So far the colours, the base rules, the grid, the sidebar with its head, its resize edge and
// its rows, and the update banner.
constexpr std::string_view kSheet = R"css(/* custom properties */
:root {
  color-scheme: dark;
  --bg: #18181b;
  --panel: #1f1f23;
  --panel-2: #27272c;
  --line: #34343b;
  --text: #e7e7ea;
  --dim: #9a9aa3;
  --accent: #5eb3f6;
  --bad: #f28b82;
}

/* base rules */
* { box-sizing: border-box; }
html, body {
  margin: 0;
  height: 100%;
  background: var(--bg);
  color: var(--text);
  font: 13px/1.4 -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
  -webkit-user-select: none;
  user-select: none;
  cursor: default;
}

/* the grid */
.app {
  display: grid;
  grid-template-columns: 280px 1fr;
  height: 100vh;
  outline: none;
}
.app.resizing, .app.resizing * {
  cursor: col-resize !important;
  -webkit-user-select: none;
  user-select: none;
}
.main {
  display: flex;
  flex-direction: column;
  gap: 12px;
  padding: 16px 20px;
  min-width: 0;
  overflow: hidden;
}

/* sidebar */
.sidebar {
  position: relative;
  display: flex;
  flex-direction: column;
  min-height: 0;
  background: var(--panel);
  border-right: 1px solid var(--line);
}
.sidebar-edge {
  position: absolute;
  top: 0;
  bottom: 0;
  right: -3px;
  width: 6px;
  cursor: col-resize;
  z-index: 5;
}
.sidebar-edge:hover, .app.resizing .sidebar-edge {
  background: var(--accent);
  opacity: 0.6;
}
.sidebar-head {
  display: flex;
  justify-content: space-between;
  align-items: center;
  padding: 12px;
  border-bottom: 1px solid var(--line);
}
.brand { font-weight: 600; }
.head-actions { display: flex; gap: 6px; }
button {
  background: var(--panel-2);
  color: var(--text);
  border: 1px solid var(--line);
  border-radius: 6px;
  padding: 4px 10px;
  font: inherit;
}
button:hover { border-color: var(--dim); }
.queue { flex: 1; overflow-y: auto; }
.item {
  display: flex;
  gap: 8px;
  padding: 7px 12px;
  border-left: 3px solid transparent;
}
.item:hover, .item.selected { background: var(--panel-2); }
.item.selected { border-left-color: var(--accent); }
.item-name {
  flex: 1;
  min-width: 0;
  overflow: hidden;
  text-overflow: ellipsis;
  white-space: nowrap;
}

/* update banner */
.update-banner {
  position: fixed;
  top: 0;
  left: 0;
  right: 0;
  z-index: 999;
  display: flex;
  align-items: center;
  gap: 12px;
  padding: 8px 16px;
  background: var(--accent);
  color: #0b1a26;
  box-shadow: 0 2px 8px rgba(0, 0, 0, 0.35);
}
.update-banner-text { flex: 1; }
.update-banner-text strong { font-weight: 700; }
.update-banner-link {
  color: inherit;
  font-weight: 600;
  text-decoration: none;
  padding: 3px 10px;
  border: 1px solid rgba(11, 26, 38, 0.4);
  border-radius: 4px;
}
.update-banner-link:hover { background: rgba(255, 255, 255, 0.25); }
.update-banner-dismiss {
  background: transparent;
  border: none;
  color: inherit;
  font-size: 18px;
  line-height: 1;
  padding: 0 4px;
  opacity: 0.7;
  cursor: pointer;
}
.update-banner-dismiss:hover { opacity: 1; }
)css";

}  // namespace

std::string_view stylesheet() { return kSheet; }

}  // namespace korvanta::views
