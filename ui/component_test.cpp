// Signals, memos, effects and hooks, seen through small components: what renders again, when,
// and what survives a render.
#include "ui/component.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::ui {
namespace {

// The components below count their renders here by name and write events to `g_log`. Both outlive
// a test, so `View` clears them when it is built.
std::map<std::string, int> g_renders;
std::vector<std::string> g_log;

// A page in memory with its view. `bridge` is declared before `dom`, which is constructed with it,
// so it is built first and destroyed last. Under the manual schedule a test decides when pending
// work runs by calling `flush`.
struct View {
  MemoryBridge bridge;
  Dom dom{bridge, Dom::Schedule::Manual};
  View() {
    g_renders.clear();
    g_log.clear();
    bridge.ready();
  }
  void mount(Node root) {
    dom.mount(std::move(root));
    dom.flush();
  }
  // Returns after the flush, so the renders and effects that the write caused can be checked at
  // once.
  template <typename T>
  void write(const Signal<T>& s, T value) {
    s.set(std::move(value));
    dom.flush();
  }
};

TEST(Signal, ReadsWritesAndUpdatesInPlace) {
  Signal<std::vector<int>> s({1, 2});
  EXPECT_EQ(s.peek(), (std::vector<int>{1, 2}));
  s.update([](std::vector<int>& v) { v.push_back(3); });
  EXPECT_EQ(s.get(), (std::vector<int>{1, 2, 3}));
  Signal<std::vector<int>> copy = s;  // NOLINT(performance-unnecessary-copy-initialization)
  copy.set({});
  EXPECT_TRUE(s.peek().empty());  // one cell, two handles
  EXPECT_EQ(copy, s);
  // Both hold an empty vector and still differ: equality asks whether two handles share one cell,
  // not whether their values match.
  EXPECT_FALSE(copy == Signal<std::vector<int>>());
}

TEST(Signal, CountsWritesAndRunsTheWriteHookWithTheNewValue) {
  Signal<int> s(1);
  Signal<int> copy = s;
  std::vector<int> seen;
  // Set through one handle, the hook also runs for writes made through the other, because it
  // belongs to the shared cell.
  copy.set_write_hook([&] { seen.push_back(s.peek()); });
  s.set(1);  // an equal value is a write too
  s.update([](int& v) { v += 4; });
  EXPECT_EQ(seen, (std::vector<int>{1, 5}));
  s.set_if_changed(5);  // not a write
  s.set_if_changed(6);
  EXPECT_EQ(seen, (std::vector<int>{1, 5, 6}));
  s.set_write_hook({});
  s.set(7);
  EXPECT_EQ(seen.size(), 3u);
  // The four are `set(1)`, `update`, `set_if_changed(6)` and `set(7)`. The last one counts
  // although the hook was already removed; `set_if_changed(5)` does not, as the value was 5.
  EXPECT_EQ(copy.writes(), 4u);
}

TEST(Signal, MemoRecomputesLazilyOutsideAView) {
  Signal<int> a(2);
  int runs = 0;
  Memo<int> twice([a, &runs] {
    ++runs;
    return a.get() * 2;
  });
  // The first run has already happened, before anything asked for the value.
  EXPECT_EQ(runs, 1);
  a.set(5);
  a.set(6);
  EXPECT_EQ(runs, 1);  // nothing asked for the value yet
  EXPECT_EQ(twice.get(), 12);
  EXPECT_EQ(twice.peek(), 12);
  // The two writes cost one recomputation, with the latest value: 6 * 2 = 12. The `peek` after the
  // `get` reuses that result.
  EXPECT_EQ(runs, 2);
}

using SignalDeathTest = ::testing::Test;

TEST_F(SignalDeathTest, UseOnAnotherThreadAborts) {
  // In this style the child process runs the test binary anew up to the death statement instead of
  // continuing from a bare fork, which suits statements that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Signal<int> s(1);
  EXPECT_DEATH(
      {
        std::thread t([&] { s.set(2); });
        t.join();
      },
      "used on another thread");
  MemoryBridge bridge;
  Dom dom(bridge, Dom::Schedule::Manual);
  EXPECT_DEATH(
      {
        std::thread t([&] { dom.page().eval("1"); });
        t.join();
      },
      "used on another thread");
}

// --- what renders again -------------------------------------------------------------------------

struct Shared {
  int value;
};

// A shared object compares by identity: that is what operator== of shared_ptr does.
struct SharedProps {
  // Two separately made objects with equal contents therefore count as changed props, and the same
  // pointer as unchanged ones.
  std::shared_ptr<const Shared> scan;
  bool operator==(const SharedProps&) const = default;
};

struct ValueProps {
  uint64_t start;
  std::string label;
  bool operator==(const ValueProps&) const = default;
};

// Equal when the stored doubles are the same bit pattern: NaN equals NaN, 0 differs from -0.
struct BitsProps {
  double gain;
  friend bool operator==(const BitsProps& a, const BitsProps& b) {
    // A plain comparison of doubles would render the child again on every pass while the gain is
    // NaN, and would miss a change from 0 to -0.
    return std::bit_cast<uint64_t>(a.gain) == std::bit_cast<uint64_t>(b.gain);
  }
};

Signal<int> g_parent_tick;
Signal<int> g_leaf_signal;
Signal<std::shared_ptr<const Shared>> g_scan;
Signal<ValueProps> g_value;
Signal<double> g_gain;

Node SharedChild(const SharedProps& p) {
  ++g_renders["shared"];
  return text(std::to_string(p.scan->value));
}
Node ValueChild(const ValueProps& p) {
  ++g_renders["value"];
  return text(p.label);
}
Node BitsChild(const BitsProps&) {
  ++g_renders["bits"];
  return nothing();
}
Node Leaf() {
  ++g_renders["leaf"];
  return text(std::to_string(g_leaf_signal.get()));
}

Node Parent() {
  ++g_renders["parent"];
  // Read only to subscribe the parent: a write to this signal is what makes it render again.
  g_parent_tick.get();
  // The props are read with `peek`, so writing `g_scan`, `g_value` or `g_gain` does not mark the
  // parent by itself. The children see new props only when the tick makes the parent render.
  return el("div")
      .child(component(SharedChild, SharedProps{g_scan.peek()}))
      .child(component(ValueChild, g_value.peek()))
      .child(component(BitsChild, BitsProps{g_gain.peek()}))
      .child(component(Leaf));
}

TEST(Rendering, AChildRendersAgainOnlyForItsSignalsOrChangedProps) {
  // The signals are globals shared by several tests, so each test starts by replacing those it
  // uses with fresh ones.
  g_parent_tick = Signal<int>(0);
  g_leaf_signal = Signal<int>(0);
  g_scan = Signal<std::shared_ptr<const Shared>>(std::make_shared<Shared>(Shared{1}));
  g_value = Signal<ValueProps>(ValueProps{0, "a"});
  g_gain = Signal<double>(0.0);
  View v;
  v.mount(component(Parent));
  const std::map<std::string, int> once{
      {"parent", 1}, {"shared", 1}, {"value", 1}, {"bits", 1}, {"leaf", 1}};
  ASSERT_EQ(g_renders, once);

  // Each step writes what it names; `rerender` makes the parent render again afterwards.
  const auto rerender = [] { g_parent_tick.set(g_parent_tick.peek() + 1); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Step {
    const char* what;
    std::function<void()> change;
    std::map<std::string, int> renders;  // renders caused by the step
  };
  // The steps run in order on one view, and each starts from the values the previous one left. The
  // last step, for example, needs the NaN that the step before it wrote.
  const Step steps[] = {
      {"the parent alone", rerender, {{"parent", 1}}},
      {"the leaf's own signal", [] { g_leaf_signal.set(1); }, {{"leaf", 1}}},
      {"the same shared object", [&] { g_scan.set(g_scan.peek()), rerender(); }, {{"parent", 1}}},
      {"an equal but distinct shared object",
       [&] { g_scan.set(std::make_shared<Shared>(Shared{1})), rerender(); },
       {{"parent", 1}, {"shared", 1}}},
      {"equal values",
       [&] {
         g_value.set(ValueProps{0, "a"}), rerender();
       },
       {{"parent", 1}}},
      {"a changed value",
       [&] {
         g_value.set(ValueProps{1, "a"}), rerender();
       },
       {{"parent", 1}, {"value", 1}}},
      {"0 to -0 by bit pattern",
       [&] { g_gain.set(-0.0), rerender(); },
       {{"parent", 1}, {"bits", 1}}},
      {"to NaN", [&] { g_gain.set(nan), rerender(); }, {{"parent", 1}, {"bits", 1}}},
      {"NaN to the same NaN", [&] { g_gain.set(nan), rerender(); }, {{"parent", 1}}},
  };
  for (const Step& s : steps) {
    // A non-const copy, because looking up a name with `[]` below may insert it, with a count of
    // 0.
    auto before = g_renders;
    s.change();
    v.dom.flush();
    std::map<std::string, int> caused;
    for (const auto& [name, n] : g_renders)
      if (n != before[name]) caused[name] = n - before[name];
    // Comparing the whole map also fails on a render that the step does not list, not just on a
    // missing one.
    EXPECT_EQ(caused, s.renders) << s.what;
  }
}

Node ParentAndLeaf() {
  ++g_renders["parent"];
  // The result is unused; the read alone subscribes the parent, so that one write marks both
  // parent and child.
  g_leaf_signal.get();  // both read the same signal
  return el("div").child(component(Leaf));
}

TEST(Rendering, AChildThatItsParentRendersIsNotRenderedTwice) {
  g_leaf_signal = Signal<int>(0);
  View v;
  v.mount(component(ParentAndLeaf));
  v.write(g_leaf_signal, 1);
  EXPECT_EQ(g_renders["parent"], 2);
  // One render from the mount and one from the write. A leaf rendered once with its parent and
  // again for its own mark would make this 3.
  EXPECT_EQ(g_renders["leaf"], 2);
  EXPECT_EQ(v.dom.html(), "<div>1</div>");
}

Signal<bool> g_reads_leaf;

Node Sometimes() {
  ++g_renders["sometimes"];
  // Which signals are read depends on `g_reads_leaf`: while it is false, the leaf signal is not
  // touched during the render.
  return text(g_reads_leaf.get() ? std::to_string(g_leaf_signal.get()) : "-");
}

TEST(Rendering, OnlyTheSignalsOfTheLatestRenderCount) {
  g_leaf_signal = Signal<int>(0);
  g_reads_leaf = Signal<bool>(true);
  View v;
  v.mount(component(Sometimes));
  v.write(g_reads_leaf, false);
  v.write(g_leaf_signal, 1);  // no longer read
  EXPECT_EQ(g_renders["sometimes"], 2);
  v.write(g_reads_leaf, true);
  v.write(g_leaf_signal, 2);
  // Counted through: the mount is 1, the switch to false 2, the unread write adds none, the switch
  // back is 3 and the write to the leaf signal, read again, is 4.
  EXPECT_EQ(g_renders["sometimes"], 4);
  EXPECT_EQ(v.dom.html(), "2");
}

Signal<int> g_runaway;

Node Runaway() {
  ++g_renders["runaway"];
  const int n = g_runaway.get();
  // The `get` above has just subscribed this render to the signal, so the write marks the
  // component again while it is still rendering.
  g_runaway.set(n + 1);  // marks itself on every render
  return text(std::to_string(n));
}

TEST(Rendering, AComponentThatMarksItselfDoesNotHangTheFlush) {
  g_runaway = Signal<int>(0);
  View v;
  v.mount(component(Runaway));
  const int after_first = g_renders["runaway"];
  // More than one render shows that the flush did follow the component's own mark; the upper bound
  // shows that it gave up repeating at some point instead of looping forever.
  EXPECT_GT(after_first, 1);
  EXPECT_LE(after_first, 101);
  v.dom.flush();  // the rest waits for the next flush, which is bounded too
  EXPECT_LE(g_renders["runaway"], after_first + 101);
}

// --- memos ---------------------------------------------------------------------------------------

Signal<int> g_number;

Node Parity() {
  ++g_renders["parity"];
  // Only the memo reads `g_number`. The component depends on the resulting bool, so a new number
  // with the same parity stops at the memo.
  auto odd = use_memo([] {
    ++g_renders["odd memo"];
    return g_number.get() % 2 != 0;
  });
  return text(odd.get() ? "odd" : "even");
}

TEST(Memo, NotifiesOnlyWhenItsValueChanged) {
  g_number = Signal<int>(1);
  View v;
  v.mount(component(Parity));
  v.write(g_number, 3);
  // The memo has to run again to learn that its result is the same: 1 and 3 both give true, so the
  // component stays at its one render.
  EXPECT_EQ(g_renders["odd memo"], 2);
  EXPECT_EQ(g_renders["parity"], 1);  // still odd: no render
  v.write(g_number, 4);
  EXPECT_EQ(g_renders["parity"], 2);
  EXPECT_EQ(v.dom.html(), "even");
}

Node Chain() {
  // b reads a and the signal: when both change with one write, b must never see a's old value.
  auto a = use_memo([] { return g_number.get() * 10; });
  // `a` is captured by copy. It is a handle, so the closure, which the memo keeps from the first
  // render, still reads the current value.
  auto b = use_memo([a] {
    const int n = g_number.get();
    g_log.push_back(std::to_string(n) + "/" + std::to_string(a.get()));
    return a.get() + n;
  });
  return text(std::to_string(b.get()));
}

TEST(Memo, ADependentMemoNeverSeesAStaleValue) {
  g_number = Signal<int>(1);
  View v;
  v.mount(component(Chain));
  v.write(g_number, 2);
  // A `b` that ran ahead of `a` would log "2/10" first. The single entry per write also shows that
  // `b` runs once although both of its sources changed; it then yields 20 + 2 = 22.
  EXPECT_EQ(g_log, (std::vector<std::string>{"1/10", "2/20"}));
  EXPECT_EQ(v.dom.html(), "22");
}

// --- effects -------------------------------------------------------------------------------------

Signal<int> g_watched;
// Read by components while they render but by no effect, so a write to it separates the two kinds
// of subscription.
Signal<int> g_unwatched;

Node WithEffect() {
  g_log.push_back("render");
  auto local = use_state(0);
  use_effect([local] {
    // This `get` is what subscribes the effect. The component itself does not read `g_watched`, so
    // a write to it runs the effect without a render.
    g_log.push_back("effect " + std::to_string(g_watched.get()));
    current_page().eval("window.seen = " + std::to_string(g_watched.peek()));
  });
  g_unwatched.get();
  return el("p")
      .on(events::mounted, [] { g_log.push_back("mounted"); })
      .text(std::to_string(local.get()));
}

TEST(Effect, RunsAfterTheRenderAndAgainWhenWhatItReadChanges) {
  g_watched = Signal<int>(1);
  g_unwatched = Signal<int>(0);
  View v;
  // Empties the list of recorded operations, so that the comparison below sees only what the mount
  // sends.
  v.bridge.take_ops();
  v.mount(component(WithEffect));
  EXPECT_EQ(g_log, (std::vector<std::string>{"render", "mounted", "effect 1"}));
  // Its script follows the patches that created the page's elements.
  EXPECT_EQ(v.bridge.take_ops(),
            R"([["create",1,"p"],["text",2,"0"],["insert",1,2,null],["insert",0,1,null],)"
            R"(["eval",0,"window.seen = 1"]])");

  g_log.clear();
  v.write(g_unwatched, 1);  // renders the component, not the effect
  EXPECT_EQ(g_log, (std::vector<std::string>{"render"}));
  g_log.clear();
  // Two writes before one flush lead to one run, which sees the last value; "effect 2" must not
  // show up.
  g_watched.set(2);
  g_watched.set(3);
  v.dom.flush();
  EXPECT_EQ(g_log, (std::vector<std::string>{"effect 3"}));
}

Node Unmountable() {
  use_effect([] { g_log.push_back("effect " + std::to_string(g_watched.get())); });
  use_drop([] { g_log.push_back("drop"); });
  return nothing();
}

// While the signal is nonzero the child exists; writing 0 replaces it with nothing, and that drops
// its instance.
Node Toggle() { return el("div").child(g_unwatched.get() ? component(Unmountable) : nothing()); }

TEST(Effect, StopsWhenItsComponentIsDropped) {
  g_watched = Signal<int>(1);
  g_unwatched = Signal<int>(1);
  View v;
  v.mount(component(Toggle));
  v.write(g_unwatched, 0);
  // An effect that was still subscribed would add "effect 2" after "drop".
  v.write(g_watched, 2);
  EXPECT_EQ(g_log, (std::vector<std::string>{"effect 1", "drop"}));
}

// --- hooks ---------------------------------------------------------------------------------------

struct Theme {
  std::string name;
};

Node Deep() {
  const Theme& theme = use_context<Theme>();
  return text(theme.name);
}

// Stands between provider and reader without mentioning the theme, so the lookup from `Deep` has
// to climb past an instance that provides nothing.
Node Middle() { return el("span").child(component(Deep)); }

Node Hooks() {
  ++g_renders["hooks"];
  const Theme& theme = provide_context(Theme{"dark"});
  auto count = use_state(10);
  // Bound as a reference to the value stored in the hook's slot. A plain `int` here would copy it,
  // and the increments below would be lost after each render.
  int& once = use_once([] {
    ++g_renders["once"];
    return 7;
  });
  use_drop([] { g_log.push_back("dropped"); });
  // Changes the stored value in place. It is no signal, so this marks nothing; it only counts the
  // renders on top of the initial 7.
  ++once;
  return el("div")
      .on(events::click, [count] { count.set(count.peek() + 1); })
      .text(theme.name + " " + std::to_string(count.get()) + " " + std::to_string(once))
      .child(component(Middle));
}

TEST(Hooks, KeepTheirStateAcrossRendersAndDropOnce) {
  View v;
  {
    Dom& dom = v.dom;
    dom.mount(component(Hooks));
    dom.flush();
    // The count starts at 10, and the stored 7 was incremented once by the first render, which
    // gives 8.
    EXPECT_EQ(dom.html(), "<div>dark 10 8<span>dark</span></div>");
    v.bridge.fire(dom, 1, "click", MouseEvent{});
    v.bridge.fire(dom, 1, "click", MouseEvent{});
    // Two clicks raise the count from 10 to 12, and the two renders they cause raise the stored
    // number from 8 to 10. The test needs no `flush` of its own after `fire`.
    EXPECT_EQ(dom.html(), "<div>dark 12 10<span>dark</span></div>");
    EXPECT_EQ(g_renders["hooks"], 3);
    EXPECT_EQ(g_renders["once"], 1);
    EXPECT_TRUE(g_log.empty());
  }
  // Replacing the root drops the old component before `mount` returns: the log is checked without
  // a flush.
  v.dom.mount(nothing());
  EXPECT_EQ(g_log, (std::vector<std::string>{"dropped"}));
}

// A handler keeps the provided value through its handle: the very object that use_context reads,
// shared, so it stays valid however long the handler is kept, also after the provider is gone.
std::shared_ptr<const Theme> g_kept;

Node Handled() {
  const auto& theme = use_context_handle<Theme>();
  // Comparing addresses shows that both hooks lead to the one provided object and not to equal
  // copies.
  EXPECT_EQ(theme.get(), &use_context<Theme>());
  // `theme` is a reference into the instance's hook slot, but the capture copies the shared
  // pointer, so the handler holds its own share of the value.
  return el("div").on(events::click, [theme] { g_kept = theme; });
}

Node Provider() {
  provide_context(Theme{"light"});
  return component(Handled);
}

TEST(Hooks, AContextHandleIsTheProvidedValueShared) {
  View v;
  v.mount(component(Provider));
  v.bridge.fire(v.dom, 1, "click", MouseEvent{});
  // Removes provider and reader, so from here on `g_kept` has to keep the theme alive by itself.
  v.mount(nothing());
  ASSERT_TRUE(g_kept);
  EXPECT_EQ(g_kept->name, "light");
  // The pointer is global, so without this it would hold the theme beyond the end of the test.
  g_kept.reset();
}

// A route of the instance's own: it answers from the first render until the instance goes, and
// a render in between adds no second one.
Node Served() {
  auto renders = use_state(0);
  // Each render passes a new closure, but only the first is kept. It still answers with the
  // current count because `renders` is a handle to the shared cell, and `peek` reads it without
  // subscribing.
  use_route("media", [renders](const RouteRequest&, const RouteResponder& respond) {
    respond(RouteAnswer{200, {}, std::to_string(renders.peek())});
  });
  return el("div").on(events::click, [renders] { renders.set(renders.peek() + 1); });
}

TEST(Hooks, ARouteLastsAsLongAsItsInstance) {
  View v;
  const auto ask = [&] {
    std::string got = "(no answer)";
    v.bridge.request(RouteRequest{"korvanta://app/media/a", "/media/a", {}},
                     [&](const RouteAnswer& a) { got = std::to_string(a.status) + " " + a.body; });
    return got;
  };
  v.mount(component(Served));
  EXPECT_EQ(ask(), "200 0");
  v.bridge.fire(v.dom, 1, "click", MouseEvent{});
  // The click has caused a second render, and the handler from the first one reports the new
  // count.
  EXPECT_EQ(ask(), "200 1");
  v.mount(nothing());
  // With the instance dropped its route is gone too, so the bridge falls back to 404.
  EXPECT_EQ(ask(), "404 ");
}

Signal<bool> g_branch;

Node Fickle() {
  // The two calls differ in value type and so in tag. The first render stores the string's tag in
  // slot 0; once the branch is on, the `int` state asks for slot 0 and the tags no longer match.
  if (g_branch.get()) use_state(0);
  use_state(std::string());
  return nothing();
}

using HooksDeathTest = ::testing::Test;

TEST_F(HooksDeathTest, AChangedOrderAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Everything happens inside the statement, so the signal and view that it sets up exist only in
  // the child process that is expected to die.
  EXPECT_DEATH(
      {
        g_branch = Signal<bool>(false);
        View v;
        v.mount(component(Fickle));
        g_branch.set(true);
        v.dom.flush();
      },
      "hooks in another order");
  // No component is rendering here, so the hook finds no instance to attach its state to.
  EXPECT_DEATH({ use_state(1); }, "outside a component's render");
  // Mounted as the root, `Deep` has no ancestor, so the search for a `Theme` ends empty.
  EXPECT_DEATH(
      {
        View v;
        v.mount(component(Deep));
      },
      "no component above provides");
}

}  // namespace
}  // namespace korvanta::ui
