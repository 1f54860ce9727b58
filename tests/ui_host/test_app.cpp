/*
 * Builds one component whose visible text is a readout of its own state, so a test can drive the
 * page with real input and read the outcome from the DOM. Event handlers write to state handles,
 * and the tree returned by the next call of the component shows the new values as text. Rectangle
 * and script answers arrive through callbacks, which store a result or an error message in the
 * same kind of handle. Handlers and callbacks capture the handles by value because they run after
 * the call that created them has returned.
 */
#include "tests/ui_host/test_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/numeric.hpp"
#include "ui/component.hpp"
#include "ui/page.hpp"

namespace korvanta::testing {

using namespace ui;

namespace {

// The separator goes before each item except the first, so an empty list gives an empty string and
// {"KeyA", "Space"} with " " gives "KeyA Space".
std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// The literals join into one sheet. The box is absolutely positioned, so toggling it does not
// shift the other elements, and its fractional width shows whether measuring keeps fractions. The
// scroller's inner div has no content and gets its height only from here: 200 px inside 40 px
// leaves a scroll range of 0 to 160.
const char kStyle[] =
    ".app { color: #e4e4e7; font: 14px sans-serif; padding: 12px; outline: none; }"
    ".app button { margin: 4px; }"
    ".box { position: absolute; left: 600px; top: 40px; width: 123.5px; height: 45px;"
    " background: #2dd4bf; }"
    ".resizable { width: 100px; height: 30px; background: #f59e0b; }"
    ".scroller { width: 100px; height: 40px; overflow-y: auto; }"
    ".scroller div { height: 200px; }";

}  // namespace

Node TestApp() {
  auto count = use_state(0);
  // Grows by one code per key heard and is not cleared, so the text shows the whole history in
  // order.
  auto keys = use_state(std::vector<std::string>());
  auto presses = use_state(0);
  auto text = use_state(std::string());
  auto inputs = use_state(0);
  // The strings serve as both text and keys, so they must stay distinct. The handlers only permute
  // them, which keeps the five keys unique.
  auto items = use_state(std::vector<std::string>{"a", "b", "c", "d", "e"});
  auto boxed = use_state(true);
  // Filled by the box's mounted handler, which runs anew for each fresh box. Hiding the box does
  // not reset it, so it keeps the last element mounted.
  auto box = use_state(MountedElement());
  // "none" means that no answer or event has arrived yet, which a test can tell apart from an
  // error or an empty value.
  auto rect = use_state(std::string("none"));
  auto evaluated = use_state(std::string("none"));
  auto size = use_state(std::string("none"));
  auto scrolled = use_state(std::string("none"));

  // Both eval buttons share this callback. The prefix keeps a returned string that reads like an
  // error message distinct from a real failure.
  const auto show_eval = [evaluated](Result<std::string> r) {
    evaluated.set(r ? "value " + *r : "error " + r.error().message());
  };

  std::vector<Node> rows;
  // The key ties each item to its element across a reorder. A tabindex of -1 lets script or a
  // click focus the item but leaves it out of the Tab order.
  for (const std::string& item : items.get())
    rows.push_back(el("li").key(item).attr("tabindex", "-1").text(item));

  const std::vector<KeyRow> keymap = {{"Space"}, {"KeyK", Held::Yes}};
  // Keydown events bubble, so this handler also hears keys pressed on the buttons and list items
  // inside. It records every code that reaches it, whether or not the table prevents the key. The
  // input's own keydown handler is empty and serves to carry its rules.
  return el("div")
      .attr("class", "app")
      .attr("tabindex", "0")
      .on(events::keydown,
          [keys](const KeyEvent& k) { keys.update([&](auto& v) { v.push_back(k.code); }); },
          {.prevent_default = Rule::key_table(keymap, false)})
      .child(el("style").text(kStyle))
      .child(el("button")
                 .attr("class", "counter")
                 .on(events::click, [count] { count.set(count.peek() + 1); })
                 .text(fmt::format("count: {}", count.get())))
      .child(el("p").attr("class", "keys").text("keys: " + join(keys.get(), " ")))
      .child(el("button")
                 .attr("class", "press")
                 .on(events::click, [presses] { presses.set(presses.peek() + 1); })
                 .text("press"))
      .child(el("p").attr("class", "presses").text(fmt::format("presses: {}", presses.get())))
      .child(el("input")
                 .attr("class", "typing")
                 .value(text.get())
                 .on(events::input,
                     [text, inputs](const FormEvent& e) {
                       text.set(e.value);
                       // Counts events, not changes, so an input event that leaves the text the
                       // same still shows.
                       inputs.set(inputs.peek() + 1);
                     })
                 .on(events::keydown, [] {},
                     {.prevent_default = Rule::keys({"Tab"}), .stop_propagation = Rule::always()})
                 .on(events::mounted, [](const MountedEvent& e) { e.element.focus(); }))
      .child(el("p").attr("class", "echo").text(text.get()))
      .child(el("p").attr("class", "inputs").text(fmt::format("inputs: {}", inputs.get())))
      .child(el("ul").attr("class", "list").children(std::move(rows)))
      .child(el("button")
                 .attr("class", "reverse")
                 .on(events::click,
                     [items] { items.update([](auto& v) { std::reverse(v.begin(), v.end()); }); })
                 .text("reverse"))
      .child(el("button")
                 .attr("class", "rotate")
                 .on(events::click,
                     [items] {
                       // One click turns a b c d e into b c d e a. The begin() + 1 needs a
                       // non-empty list, which holds since no handler removes items.
                       items.update(
                           [](auto& v) { std::rotate(v.begin(), v.begin() + 1, v.end()); });
                     })
                 .text("rotate"))
      .child(boxed.get()
                 ? el("div")
                       .attr("class", "box")
                       .on(events::mounted, [box](const MountedEvent& e) { box.set(e.element); })
                 : nothing())
      .child(el("button")
                 .attr("class", "toggle-box")
                 .on(events::click, [boxed] { boxed.set(!boxed.peek()); })
                 .text("toggle box"))
      .child(el("button")
                 .attr("class", "measure")
                 .on(events::click,
                     [box, rect] {
                       // The element is read at click time, so a box made anew after a toggle is
                       // the one measured.
                       box.peek().rect([rect](Result<Rect> r) {
                         rect.set(r ? fmt::format("{},{},{},{}", shortest_text(r->x),
                                                  shortest_text(r->y), shortest_text(r->width),
                                                  shortest_text(r->height))
                                    : "error " + r.error().message());
                       });
                     })
                 .text("measure"))
      .child(el("p").attr("class", "rect").text("rect: " + rect.get()))
      .child(el("button")
                 .attr("class", "eval")
                 .on(events::click,
                     [show_eval] {
                       // The array mixes a computed number, a string, an object and a live page
                       // value, so the answer shows that the script ran in the page and how nested
                       // values come back as text.
                       current_page().eval("[1 + 2, 'three', {four: 4}, document.title]",
                                           show_eval);
                     })
                 .text("eval"))
      .child(el("button")
                 .attr("class", "eval-error")
                 .on(events::click,
                     [show_eval] { current_page().eval("throw new Error('boom')", show_eval); })
                 .text("eval error"))
      .child(el("p").attr("class", "evaluated").text("evaluated: " + evaluated.get()))
      .child(el("div")
                 .attr("class", "resizable")
                 .on(events::resize,
                     [size](const ResizeEvent& e) {
                       // At the style sheet's size this gives "100x30".
                       size.set(
                           fmt::format("{}x{}", shortest_text(e.width), shortest_text(e.height)));
                     }))
      .child(el("p").attr("class", "size").text("size: " + size.get()))
      .child(el("div")
                 .attr("class", "scroller")
                 .on(events::scroll,
                     [scrolled](const ScrollEvent& e) {
                       scrolled.set(
                           fmt::format("{} {}", shortest_text(e.top), shortest_text(e.height)));
                     })
                 .child(el("div")))
      .child(el("p").attr("class", "scrolled").text("scrolled: " + scrolled.get()))
      .child(el("button")
                 .attr("class", "retitle")
                 .on(events::click, [] { current_page().set_title("Korvanta test"); })
                 .text("retitle"));
}

}  // namespace korvanta::testing
