// The diff, checked on the exact patch operations it sends to the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::ui {
namespace {

struct DiffView {
  MemoryBridge bridge;
  Dom dom{bridge, Dom::Schedule::Manual};
  DiffView() {
    bridge.ready();
    bridge.take_ops();  // [["reset"]]
  }
  std::string mount(Node root) {
    dom.mount(std::move(root));
    dom.flush();
    return bridge.take_ops();
  }
  std::string flush() {
    dom.flush();
    return bridge.take_ops();
  }
};

struct ListProps {
  Signal<std::vector<std::string>> keys;
  bool operator==(const ListProps&) const = default;
};

Node KeyedList(const ListProps& p) {
  Node ul = el("ul");
  for (const std::string& k : p.keys.get()) ul.child(el("li").key(k).text(k));
  return ul;
}

TEST(Diff, FirstRenderCreatesEachNodeAndInsertsTheTopLast) {
  DiffView v;
  Signal<std::vector<std::string>> keys({"a", "b"});
  // Ids in document order: ul 1, li 2, text 3, li 4, text 5. A subtree is complete before it
  // goes into the page.
  EXPECT_EQ(v.mount(component(KeyedList, ListProps{keys})),
            R"([["create",1,"ul"],["create",2,"li"],["text",3,"a"],["insert",2,3,null],)"
            R"(["insert",1,2,null],["create",4,"li"],["text",5,"b"],["insert",4,5,null],)"
            R"(["insert",1,4,null],["insert",0,1,null]])");
}

TEST(Diff, KeyedMovesAreMinimal) {
  struct Case {
    std::vector<std::string> before, after;
    std::string ops;
  };
  // ids: li of the n-th key is 2n, its text 2n + 1 (a: 2, b: 4, c: 6, d: 8).
  const Case cases[] = {
      // Swapping two items is one move.
      {{"a", "b"}, {"b", "a"}, R"([["insert",1,4,2]])"},
      // The last item to the front: one move.
      {{"a", "b", "c"}, {"c", "a", "b"}, R"([["insert",1,6,2]])"},
      // The first item to the end: one move (appended).
      {{"a", "b", "c"}, {"b", "c", "a"}, R"([["insert",1,2,null]])"},
      // Reversing three: two moves.
      {{"a", "b", "c"}, {"c", "b", "a"}, R"([["insert",1,4,2],["insert",1,6,4]])"},
      // A removal and an insertion in the middle move nothing else.
      {{"a", "b", "c"},
       {"a", "x", "c"},
       R"([["remove",4],["create",8,"li"],["text",9,"x"],["insert",8,9,null],["insert",1,8,6]])"},
      // Unchanged order: nothing at all.
      {{"a", "b", "c"}, {"a", "b", "c"}, "[]"},
  };
  for (const Case& c : cases) {
    DiffView v;
    Signal<std::vector<std::string>> keys(c.before);
    v.mount(component(KeyedList, ListProps{keys}));
    keys.set(c.after);
    EXPECT_EQ(v.flush(), c.ops) << c.after.size();
    // The page's tree now reads as the new order.
    std::string expect = "<ul>";
    for (const auto& k : c.after) expect += "<li>" + k + "</li>";
    EXPECT_EQ(v.dom.html(), expect + "</ul>");
  }
}

TEST(Diff, APermutationMovesAllButTheLongestRunThatKeptItsOrder) {
  // For random orders of 10 to 50 keyed children: as many moves as there are children outside a
  // longest increasing subsequence of the old positions (counted here the slow way), nothing
  // created or removed, and the page ends in the new order.
  auto lis = [](const std::vector<size_t>& v) {
    std::vector<size_t> best(v.size(), 1);  // the longest run that ends at j
    size_t longest = 0;
    for (size_t j = 0; j < v.size(); ++j) {
      for (size_t i = 0; i < j; ++i)
        if (v[i] < v[j]) best[j] = std::max(best[j], best[i] + 1);
      longest = std::max(longest, best[j]);
    }
    return longest;
  };
  auto count = [](const std::string& ops, const std::string& op) {
    size_t n = 0;
    for (size_t at = ops.find(op); at != std::string::npos; at = ops.find(op, at + 1)) ++n;
    return n;
  };
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 10 + rng() % 41;
    std::vector<std::string> before;
    before.reserve(n);
    for (size_t i = 0; i < n; ++i) before.push_back("k" + std::to_string(i));
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::string> after;
    after.reserve(n);
    for (size_t i : order) after.push_back(before[i]);

    DiffView v;
    Signal<std::vector<std::string>> keys(before);
    v.mount(component(KeyedList, ListProps{keys}));
    keys.set(after);
    const std::string ops = v.flush();
    EXPECT_EQ(count(ops, R"(["insert",)"), n - lis(order)) << ops;
    EXPECT_EQ(count(ops, R"(["create",)") + count(ops, R"(["remove",)"), 0u) << ops;
    std::string expect = "<ul>";
    for (const auto& k : after) expect += "<li>" + k + "</li>";
    EXPECT_EQ(v.dom.html(), expect + "</ul>");
  }
}

// A row with state of its own, counting its mounts and drops.
int g_row_mounts = 0;
int g_row_drops = 0;

struct RowProps {
  std::string label;
  bool operator==(const RowProps&) const = default;
};

Node Row(const RowProps& p) {
  auto clicks = use_state(0);
  use_once([] { ++g_row_mounts; });
  use_drop([] { ++g_row_drops; });
  return el("li")
      .on(events::click, [clicks] { clicks.update([](int& n) { ++n; }); })
      .text(p.label + ":" + std::to_string(clicks.get()));
}

Node RowList(const ListProps& p) {
  Node ul = el("ul");
  for (const std::string& k : p.keys.get()) ul.child(component(Row, RowProps{k}).key(k));
  return ul;
}

TEST(Diff, KeyedComponentsMoveWithTheirStateAndDomNodes) {
  g_row_mounts = g_row_drops = 0;
  DiffView v;
  Signal<std::vector<std::string>> keys({"a", "b", "c"});
  v.mount(component(RowList, ListProps{keys}));
  const auto rows = [&] {
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id < 10; ++id)
      if (!v.dom.event_path(id, "click", MouseEvent{}).handlers.empty()) ids.push_back(id);
    return ids;
  };
  ASSERT_EQ(rows(), (std::vector<uint64_t>{2, 4, 6}));
  v.bridge.fire(v.dom, 6, "click", MouseEvent{});  // c: 1
  v.bridge.fire(v.dom, 6, "click", MouseEvent{});  // c: 2
  v.bridge.fire(v.dom, 2, "click", MouseEvent{});  // a: 1
  v.bridge.take_ops();

  keys.set({"c", "a", "b"});
  EXPECT_EQ(v.flush(), R"([["insert",1,6,2]])");
  EXPECT_EQ(v.dom.html(), "<ul><li>c:2</li><li>a:1</li><li>b:0</li></ul>");
  EXPECT_EQ(g_row_mounts, 3);
  EXPECT_EQ(g_row_drops, 0);

  keys.set({"a"});
  EXPECT_EQ(v.flush(), R"([["remove",6],["remove",4]])");
  EXPECT_EQ(g_row_drops, 2);
  keys.set({"a", "c"});
  v.flush();
  EXPECT_EQ(v.dom.html(), "<ul><li>a:1</li><li>c:0</li></ul>");  // c is a new row
  EXPECT_EQ(g_row_mounts, 4);
}

struct KeyProps {
  Signal<std::string> key;
  bool operator==(const KeyProps&) const = default;
};

Node KeyedRow(const KeyProps& p) {
  return el("ul").child(component(Row, RowProps{"row"}).key(p.key.get()));
}

TEST(Diff, AKeyChangeRemountsTheComponent) {
  g_row_mounts = g_row_drops = 0;
  DiffView v;
  Signal<std::string> key("one");
  v.mount(component(KeyedRow, KeyProps{key}));
  v.bridge.fire(v.dom, 2, "click", MouseEvent{});
  EXPECT_EQ(v.dom.html(), "<ul><li>row:1</li></ul>");
  v.bridge.take_ops();

  key.set("one");  // same key: the row keeps its element and state
  EXPECT_EQ(v.flush(), "[]");
  key.set("two");
  EXPECT_EQ(v.flush(),
            R"([["remove",2],["create",4,"li"],["listen",4,"click",{}],["text",5,"row:0"],)"
            R"(["insert",4,5,null],["insert",1,4,null]])");
  EXPECT_EQ(g_row_mounts, 2);
  EXPECT_EQ(g_row_drops, 1);
}

struct FragmentProps {
  Signal<std::string> name;
  bool operator==(const FragmentProps&) const = default;
};

Node Pane(const FragmentProps& p) {
  // Keyed by the name: another name gets every component of the pane afresh.
  return el("main").child(
      fragment(el("h1").text(p.name.get()), component(Row, RowProps{"x"})).key(p.name.get()));
}

TEST(Diff, AKeyedFragmentRemountsWhatItHolds) {
  g_row_mounts = g_row_drops = 0;
  DiffView v;
  Signal<std::string> name("a.mp3");
  v.mount(component(Pane, FragmentProps{name}));
  name.set("b.mp3");
  EXPECT_EQ(v.flush(),
            R"([["remove",2],["remove",4],["create",6,"h1"],["text",7,"b.mp3"],)"
            R"(["insert",6,7,null],["create",8,"li"],["listen",8,"click",{}],["text",9,"x:0"],)"
            R"(["insert",8,9,null],["insert",1,6,null],["insert",1,8,null]])");
  EXPECT_EQ(g_row_mounts, 2);
  EXPECT_EQ(g_row_drops, 1);
  EXPECT_EQ(v.dom.html(), "<main><h1>b.mp3</h1><li>x:0</li></main>");
}

struct ShowProps {
  Signal<bool> show;
  Signal<std::string> tail;
  bool operator==(const ShowProps&) const = default;
};

Node Banner(const ShowProps& p) {
  return el("div")
      .text("Korvanta ")
      .child(p.show.get() ? el("strong").text("1.0") : nothing())
      .text(p.tail.get());
}

TEST(Diff, PlaceholdersHoldThePlaceAndTextsStaySeparate) {
  DiffView v;
  Signal<bool> show(false);
  Signal<std::string> tail(" is here");
  EXPECT_EQ(v.mount(component(Banner, ShowProps{show, tail})),
            R"([["create",1,"div"],["text",2,"Korvanta "],["insert",1,2,null],)"
            R"(["placeholder",3],["insert",1,3,null],["text",4," is here"],["insert",1,4,null],)"
            R"(["insert",0,1,null]])");
  EXPECT_EQ(v.dom.html(), "<div>Korvanta <!----> is here</div>");

  // The strong element takes the placeholder's place, before the text that follows.
  show.set(true);
  EXPECT_EQ(v.flush(), R"([["create",5,"strong"],["text",6,"1.0"],["insert",5,6,null],)"
                       R"(["insert",1,5,3],["remove",3]])");
  // One of two adjacent texts changes alone.
  tail.set(" is available");
  EXPECT_EQ(v.flush(), R"([["set_text",4," is available"]])");
  show.set(false);
  EXPECT_EQ(v.flush(), R"([["placeholder",7],["insert",1,7,5],["remove",5]])");
  EXPECT_EQ(v.dom.html(), "<div>Korvanta <!----> is available</div>");
}

struct AttrProps {
  Signal<int> step;
  bool operator==(const AttrProps&) const = default;
};

Node Control(const AttrProps& p) {
  const int s = p.step.get();
  Node input = el("input").attr("class", s == 0 ? "" : "title-input");
  if (s < 2) input.attr("title", "Title");
  input.flag("disabled", s == 1).value(s == 0 ? "" : "typed").muted(s == 1);
  if (s == 0) input.on(events::keydown, [] {}, {.stop_propagation = Rule::always()});
  if (s == 1)
    input.on(events::keydown, [] {},
             {.prevent_default = Rule::keys({"Tab"}), .stop_propagation = Rule::always()});
  return input;
}

TEST(Diff, AttributesPropertiesAndListenersChangeOneByOne) {
  DiffView v;
  Signal<int> step(0);
  // An empty class is an attribute like any other.
  EXPECT_EQ(v.mount(component(Control, AttrProps{step})),
            R"([["create",1,"input"],["attr",1,"class",""],["attr",1,"title","Title"],)"
            R"(["prop",1,"value",""],["prop",1,"muted",false],)"
            R"(["listen",1,"keydown",{"stop":true}],["insert",0,1,null]])");
  EXPECT_EQ(v.dom.html(), R"(<input class="" title="Title" value="">)");

  step.set(1);
  EXPECT_EQ(v.flush(), R"([["attr",1,"class","title-input"],["attr",1,"disabled",""],)"
                       R"(["prop",1,"value","typed"],["prop",1,"muted",true],)"
                       R"(["listen",1,"keydown",{"prevent":{"keys":["Tab"]},"stop":true}]])");
  EXPECT_EQ(v.dom.html(),
            R"(<input class="title-input" title="Title" disabled="" value="typed" muted>)");

  step.set(2);
  EXPECT_EQ(v.flush(), R"([["unattr",1,"title"],["unattr",1,"disabled"],)"
                       R"(["prop",1,"muted",false],["unlisten",1,"keydown"]])");
  step.set(2);  // renders again, changes nothing
  EXPECT_EQ(v.flush(), "[]");
  EXPECT_EQ(v.bridge.batches().size(), 4u);  // reset, mount, step 1, step 2: no empty batch
}

Node Wave() {
  return el("div")
      .attr("class", "overview")
      .child(el("svg")
                 .attr("viewBox", "0 0 2 100")
                 .child(el("path").attr("d", "M0,1Z"))
                 .child(el("foreignObject").child(el("span").text("t"))));
}

TEST(Diff, SvgElementsAreCreatedInTheirNamespace) {
  DiffView v;
  EXPECT_EQ(v.mount(component(Wave)),
            R"([["create",1,"div"],["attr",1,"class","overview"],["create_svg",2,"svg"],)"
            R"(["attr",2,"viewBox","0 0 2 100"],["create_svg",3,"path"],["attr",3,"d","M0,1Z"],)"
            R"(["insert",2,3,null],["create_svg",4,"foreignObject"],["create",5,"span"],)"
            R"(["text",6,"t"],["insert",5,6,null],["insert",4,5,null],["insert",2,4,null],)"
            R"(["insert",1,2,null],["insert",0,1,null]])");
}

struct SwapProps {
  Signal<bool> first;
  bool operator==(const SwapProps&) const = default;
};

Node Swap(const SwapProps& p) {
  // Unkeyed children are matched by position: a different tag replaces, the same tag updates.
  return el("div")
      .child(p.first.get() ? el("b").text("x") : el("i").text("x"))
      .child(el("span").attr("class", p.first.get() ? "on" : "off"))
      .child(fragment());
}

TEST(Diff, ChildrenWithoutKeysMatchByPosition) {
  DiffView v;
  Signal<bool> first(true);
  v.mount(component(Swap, SwapProps{first}));
  EXPECT_EQ(v.dom.html(), R"(<div><b>x</b><span class="on"></span><!----></div>)");
  first.set(false);
  EXPECT_EQ(v.flush(), R"([["create",6,"i"],["text",7,"x"],["insert",6,7,null],)"
                       R"(["insert",1,6,2],["remove",2],["attr",4,"class","off"]])");
}

}  // namespace
}  // namespace korvanta::ui
