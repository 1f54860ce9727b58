// A small application for the page tests, shown through both bridges (the loopback bridge for
// headless Chromium, the desktop window under Xvfb). Each part exercises one duty of the page:
//
//   .counter     a button whose click counts ("count: N")
//   .app         the focusable container with a key table that prevents Space and Ctrl+K
//                (what the application's key map does); the keys it hears show in .keys
//   .press       a button inside it whose clicks show in .presses (Space must not click it)
//   .typing      a text input that takes the focus when mounted, reports every input (.echo,
//                .inputs), prevents Tab and stops every key from reaching the key table
//   .list        a keyed list of focusable items; .reverse reverses it, .rotate moves the first
//                item to the end
//   .box         an element of fixed position and size; .measure asks the page for its
//                rectangle, shown in .rect as "x,y,width,height"; .toggle-box removes it (a
//                placeholder keeps its place) and makes it anew
//   .eval        evaluates a script that returns a value; .eval-error one that throws; the
//                answer shows in .evaluated
//   .resizable   an element whose size changes the tests make; its resize events show in .size
//   .scroller    a box 40 px high holding 200 px; its scroll events show in .scrolled as
//                "top height"
//   .retitle     sets the window title to "Korvanta test"
#pragma once

#include "ui/node.hpp"

namespace korvanta::testing {

ui::Node TestApp();

}  // namespace korvanta::testing
