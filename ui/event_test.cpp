// Events from the page, the static rules the page applies along the handler chain, and the
// element operations that go back to it.
#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::ui {
namespace {

// Global because the components below are plain functions with no access to the fixture; each
// EventView clears it, so a test sees only its own entries.
std::vector<std::string> g_event_log;

struct EventView {
  // Declared before the view, so it is built first and destroyed last, as the view's constructor
  // requires.
  MemoryBridge bridge;
  Dom dom{bridge, Dom::Schedule::Manual};
  // With ready false the page stays silent and the view holds its output back. Whatever the ready
  // message caused is discarded here, so later batches start empty.
  explicit EventView(bool ready = true) {
    g_event_log.clear();
    if (ready) bridge.ready();
    bridge.take_ops();
  }
  // Mounts and flushes; the batch goes unread.
  void mount(Node root) {
    dom.mount(std::move(root));
    dom.flush();
    bridge.take_ops();
  }
  // Gives 0 when no element or more than one has the class. Element ids start at 1, so 0 shows a
  // bad lookup and is not mistaken for an element.
  uint64_t id(std::string_view cls) const {
    const auto ids = dom.find_class(cls);
    return ids.size() == 1 ? ids.front() : 0;
  }
};

Signal<bool> g_dialog_open;

// A window shaped like the editor's: a focusable grid with the key map, a resize edge, a dialog
// whose box keeps clicks and keys to itself, and a pointer layer.
Node Window() {
  // Rows that name only a code accept any modifiers. KeyC refuses the command key, and KeyZ needs
  // both command and Shift.
  const std::vector<KeyRow> keymap = {
      {"Space"}, {"Tab"}, {"KeyC", Held::No}, {"KeyZ", Held::Yes, Held::Yes}, {"Equal"}};
  // The inner lambda is generic so that one helper serves listeners with different event types. It
  // holds its own copy of the text, because handlers run long after Window has returned.
  const auto log = [](const std::string& what) {
    return [what](const auto&) { g_event_log.push_back(what); };
  };
  // Reading the signal during the render subscribes the component, so opening the dialog renders
  // it again and gives the keydown rule a new guard.
  return el("div")
      .attr("class", "app")
      .on(events::keydown, log("grid key"),
          {.prevent_default = Rule::key_table(keymap, g_dialog_open.get())})
      .child(el("div")
                 .attr("class", "sidebar-edge")
                 .on(events::mousedown, log("edge down"), {.prevent_default = Rule::always()}))
      .child(el("div")
                 .attr("class", "modal")
                 .on(events::click, log("modal click"), {.stop_propagation = Rule::always()})
                 .on(events::keydown, log("modal key"), {.stop_propagation = Rule::always()})
                 .child(el("input")
                            .attr("class", "title-input")
                            .on(events::keydown, log("input key"),
                                {.prevent_default = Rule::keys({"Tab"}),
                                 .stop_propagation = Rule::always()})
                            .on(events::blur, log("input blur")))
                 .child(el("button").attr("class", "ok").on(events::click, log("ok click"))))
      .child(el("div")
                 .attr("class", "seek-layer")
                 .on(events::mouseleave, log("seek leave"))
                 .on(events::wheel, log("seek wheel"))
                 .child(el("span").attr("class", "inner")));
}

KeyEvent key(std::string k, std::string code, uint32_t mods = 0) {
  return KeyEvent{std::move(k), std::move(code), Modifiers{mods}};
}

TEST(EventPath, TheStaticRulesAreWalkedAlongTheHandlerChain) {
  g_dialog_open = Signal<bool>(false);
  EventView v;
  v.mount(component(Window));
  // Each of these classes occurs once in Window, so every lookup gives a real id.
  const uint64_t grid = v.id("app"), edge = v.id("sidebar-edge"), modal = v.id("modal"),
                 input = v.id("title-input"), ok = v.id("ok"), seek = v.id("seek-layer"),
                 inner = v.id("inner");
  const uint32_t ctrl = Modifiers::control, meta = Modifiers::meta, shift = Modifiers::shift;

  struct Case {
    const char* what;
    uint64_t target;
    const char* name;
    EventData data;
    // Read as handlers, prevent_default, stopped. The handler list does not depend on the prevent
    // rule: a key that matches no row still lists the grid.
    EventPath path;
  };
  // Two walks show the stop rule. A click on ok finds no rule there, goes up to the modal and ends
  // at it, giving ok and modal. Space in the input ends at the input, so the grid's table, which
  // lists Space, is not consulted and nothing is prevented.
  const Case cases[] = {
      {"a key in the table bubbles to the grid and is prevented",
       inner,
       "keydown",
       key(" ", "Space"),
       {{grid}, true, false}},
      {"a row that forbids the command key",
       inner,
       "keydown",
       key("c", "KeyC", ctrl),
       {{grid}, false, false}},
      {"the same row without it", inner, "keydown", key("c", "KeyC"), {{grid}, true, false}},
      {"Meta counts as the command key",
       inner,
       "keydown",
       key("c", "KeyC", meta),
       {{grid}, false, false}},
      {"a row that needs command and shift",
       inner,
       "keydown",
       key("Z", "KeyZ", ctrl | shift),
       {{grid}, true, false}},
      {"command without the shift it needs",
       inner,
       "keydown",
       key("z", "KeyZ", meta),
       {{grid}, false, false}},
      {"the table reads the physical code, not the logical key",
       inner,
       "keydown",
       key("=", "Digit0"),
       {{grid}, false, false}},
      {"a listed logical key in an input stops there and is prevented",
       input,
       "keydown",
       key("Tab", "Tab"),
       {{input}, true, true}},
      {"any other key in the input stops there too",
       input,
       "keydown",
       key(" ", "Space"),
       {{input}, false, true}},
      {"a click in the dialog box stops at the box",
       ok,
       "click",
       MouseEvent{},
       {{ok, modal}, false, true}},
      {"mousedown on the edge is always prevented",
       edge,
       "mousedown",
       MouseEvent{},
       {{edge}, true, false}},
      {"mouseleave does not bubble from a child", inner, "mouseleave", MouseEvent{}, {}},
      {"mouseleave at its own element", seek, "mouseleave", MouseEvent{}, {{seek}, false, false}},
      {"blur reaches its target alone", input, "blur", FocusEvent{}, {{input}, false, false}},
      {"wheel bubbles", inner, "wheel", WheelEvent{}, {{seek}, false, false}},
      {"no handler anywhere", grid, "click", MouseEvent{}, {}},
      {"an unknown element", 999, "click", MouseEvent{}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(v.dom.event_path(c.target, c.name, c.data), c.path) << c.what;

  // The guard turns the table off; the handler still runs. The page learns of it by a new listen.
  g_dialog_open.set(true);
  // The view is on the manual schedule, so the write above only marks Window; this flush renders
  // it and diffs the result.
  v.dom.flush();
  // Only the grid's keydown rule differs between the two renders, so the batch is a single listen.
  // KeyC is written 2,0 for No and Any, KeyZ 1,1 for Yes and Yes.
  EXPECT_EQ(
      v.bridge.take_ops(),
      fmt::format(R"([["listen",{},"keydown",{{"prevent":{{"table":[["Space",0,0],)"
                  R"(["Tab",0,0],["KeyC",2,0],["KeyZ",1,1],["Equal",0,0]],"guard":true}}}}]])",
                  grid));
  // The same press was prevented in the first case of the table; now only the flag differs and the
  // grid is still in the list.
  EXPECT_EQ(v.dom.event_path(inner, "keydown", key(" ", "Space")),
            (EventPath{{grid}, false, false}));
}

TEST(Dispatch, HandlersRunAlongTheChainWithTheirTypedData) {
  g_dialog_open = Signal<bool>(false);
  EventView v;
  v.mount(component(Window));
  v.bridge.fire(v.dom, v.id("ok"), "click", MouseEvent{});
  // The input's stop rule ends the walk, so neither "modal key" nor "grid key" may appear in the
  // log.
  v.bridge.fire(v.dom, v.id("title-input"), "keydown", key("a", "KeyA"));
  v.bridge.fire(v.dom, v.id("inner"), "mouseleave", MouseEvent{});  // nobody listens: not sent
  v.bridge.fire(v.dom, v.id("inner"), "wheel", WheelEvent{});
  EXPECT_EQ(g_event_log,
            (std::vector<std::string>{"ok click", "modal click", "input key", "seek wheel"}));
}

struct Seen {
  std::vector<EventData> events;
};
Seen g_seen;

Node Controls() {
  // Each event is stored as the variant, so the later comparison checks the type that arrived as
  // well as its values.
  const auto record = [](const auto& e) { g_seen.events.push_back(e); };
  return el("div")
      .attr("class", "box")
      .on(events::mousemove, record)
      .on(events::wheel, record)
      .on(events::keydown, record)
      .on(events::input, record)
      .on(events::change, record)
      .on(events::resize, record)
      .on(events::scroll, record)
      .on(events::loadedmetadata, record);
}

TEST(Dispatch, EventDataSurvivesTheTripThroughThePage) {
  // The fixture clears only the text log, so this record has to be emptied by hand.
  g_seen = {};
  EventView v;
  v.mount(component(Controls));
  const double nan = std::nan("");
  // The values are ones that a careless encoding would damage: fractions, negative numbers,
  // combined modifiers, quotes, a newline and characters outside ASCII. The numbers are all
  // finite, because NaN would fail the equality check below.
  const std::vector<std::pair<const char*, EventData>> sent = {
      {"mousemove", MouseEvent{12.5, -3, 1, Modifiers{Modifiers::alt}}},
      {"wheel", WheelEvent{-0.5, 120, Modifiers{Modifiers::control | Modifiers::shift}}},
      {"keydown", key("é", "KeyE", Modifiers::meta)},
      {"input", FormEvent{"a \"quoted\"\nline\xE2\x80\xA8"}},
      {"change", FormEvent{"3"}},
      {"resize", ResizeEvent{640, 36.25}},
      {"scroll", ScrollEvent{1512.5, 178}},
      {"loadedmetadata", MediaEvent{}},
  };
  for (const auto& [name, data] : sent) v.bridge.fire(v.dom, v.id("box"), name, data);
  // An assertion that ends the test, since the loop below indexes the received events by the
  // position of the sent ones.
  ASSERT_EQ(g_seen.events.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(g_seen.events[i], sent[i].second) << i;

  // A script writes NaN as null; the handler sees NaN.
  v.bridge.fire(v.dom, v.id("box"), "wheel", WheelEvent{nan, nan, {}});
  const auto& w = std::get<WheelEvent>(g_seen.events.back());
  // NaN is unequal to itself, so comparing whole WheelEvent values would fail here even when the
  // trip went well.
  EXPECT_TRUE(std::isnan(w.delta_x) && std::isnan(w.delta_y));
}

// --- element operations --------------------------------------------------------------------------

MountedElement g_last_mounted;

// The mounted handler keeps the element, asks for its rectangle and focuses it; the answer writes
// box, which the render reads, so the text changes in a later batch. A resize measures again
// through the kept element.
Node Measured() {
  auto box = use_state(Rect{0, 0, 1, 1});
  auto element = use_state(MountedElement());
  const auto measure = [box](const MountedElement& e) {
    // The answer arrives in a later message from the page, after the handler has returned, so the
    // callback captures box by value and not by reference.
    e.rect([box](Result<Rect> r) {
      if (r)
        box.set(*r);
      else
        g_event_log.push_back("failed: " + r.error().message());
    });
  };
  return el("div")
      .attr("class", "seek-layer")
      .on(events::mounted,
          [element, measure](const MountedEvent& e) {
            // Kept outside the view for the test that uses a handle after its view is gone.
            g_last_mounted = e.element;
            // The render puts only box into the tree; element is read back by the resize handler,
            // with peek.
            element.set(e.element);
            // Measuring before focusing fixes the order that the tests expect, rect and then
            // focus.
            measure(e.element);
            e.element.focus();
          })
      .on(events::resize, [element, measure] { measure(element.peek()); })
      .text(fmt::format("{} {}", box.get().x, box.get().width));
}

TEST(Operations, AMountedElementIsFocusedAndMeasuredThroughThePage) {
  EventView v;
  // Mounted directly and not through the fixture's helper, which would throw away the batch that
  // is checked next.
  v.dom.mount(component(Measured));
  v.dom.flush();
  // The mounted handler runs after the element exists; its requests follow the patches.
  EXPECT_EQ(v.bridge.take_ops(), R"([["create",1,"div"],["attr",1,"class","seek-layer"],)"
                                 R"(["listen",1,"resize",{}],["text",2,"0 1"],["insert",1,2,null],)"
                                 R"(["insert",0,1,null],["rect",1,1],["focus",1]])");
  // The 1 is the request number, the first figure in the rect operation; the second is the
  // element. The view flushes after the reply by itself, and the text shows the new x and width,
  // 16 and 800.5.
  v.bridge.reply_rect(1, Rect{16, 40, 800.5, 64});
  EXPECT_EQ(v.bridge.take_ops(), R"([["set_text",2,"16 800.5"]])");

  // A failed query leaves the box as it was.
  v.bridge.fire(v.dom, 1, "resize", ResizeEvent{});
  // Nothing in the tree changed, so the batch holds only the query: request 2 for element 1.
  EXPECT_EQ(v.bridge.take_ops(), R"([["rect",2,1]])");
  v.bridge.reply_error(2, "no such element");
  // The error branch writes the log and not box, so no component is marked and there is nothing to
  // send.
  EXPECT_EQ(v.bridge.take_ops(), "[]");
  EXPECT_EQ(g_event_log, (std::vector<std::string>{"failed: no such element"}));

  // A reload: the pending query fails, the page gets the whole tree and the handler runs again.
  v.bridge.fire(v.dom, 1, "resize", ResizeEvent{});
  EXPECT_EQ(v.bridge.take_ops(), R"([["rect",3,1]])");
  // A second ready message stands for a reload, while request 3 is still unanswered.
  v.bridge.ready();
  EXPECT_EQ(g_event_log.back(), "failed: the page was reloaded");
  // Component state and element ids survive the reload, so the text is still "16 800.5". Request
  // numbers go on at 4 and do not start over, which is how the late answer to request 3 below can
  // be told apart.
  EXPECT_EQ(v.bridge.take_ops(),
            R"([["reset"],["create",1,"div"],["attr",1,"class","seek-layer"],)"
            R"(["listen",1,"resize",{}],["text",2,"16 800.5"],["insert",1,2,null],)"
            R"(["insert",0,1,null],["rect",4,1],["focus",1]])");
  v.bridge.reply_rect(3, Rect{});  // an answer to the old page is ignored
  EXPECT_EQ(v.bridge.take_ops(), "[]");
}

TEST(Operations, EvaluationsAnswerWithTheirValueOrError) {
  EventView v;
  // Evaluations belong to the page and not to an element, so an empty page will do.
  v.mount(nothing());
  std::vector<std::string> answers;
  const auto keep = [&](Result<std::string> r) {
    answers.push_back(r ? *r : "error: " + r.error().message());
  };
  Page page = v.dom.page();
  page.eval("document.title", keep);
  page.eval("throw new Error('x')", keep);
  // Without a callback the operation carries request number 0, as no answer is awaited; the two
  // before it take 1 and 2.
  page.eval("window.scrollTo(0, 0)");
  // The evaluations were asked for outside a flush and the schedule is manual, so they wait for
  // this call.
  v.dom.flush();
  EXPECT_EQ(v.bridge.take_ops(), R"js([["eval",1,"document.title"],)js"
                                 R"js(["eval",2,"throw new Error('x')"],)js"
                                 R"js(["eval",0,"window.scrollTo(0, 0)"]])js");
  // The answer is passed on as the JSON text that came back, so the quotes around the string are
  // still there in the expected value.
  v.bridge.reply_eval(1, R"("Korvanta")");
  v.bridge.reply_error(2, "Error: x");
  EXPECT_EQ(answers, (std::vector<std::string>{R"("Korvanta")", "error: Error: x"}));

  // The title goes straight to the bridge and is not part of a batch, so no flush is needed before
  // it is checked.
  page.set_title("concert.mp3 — Korvanta");
  EXPECT_EQ(v.bridge.title(), "concert.mp3 — Korvanta");
}

TEST(Operations, NothingGoesOutBeforeThePageIsReady) {
  // The page has not reported ready, so the flushes below build the tree but may not send it or
  // run its mounted handlers.
  EventView v(/*ready=*/false);
  v.dom.mount(component(Measured));
  v.dom.flush();
  v.dom.page().eval("early()");
  v.dom.flush();
  EXPECT_TRUE(v.bridge.batches().empty());
  // Measured logs only failed queries, so an empty log means that waiting for the page has not
  // made one fail.
  EXPECT_TRUE(g_event_log.empty());
  v.bridge.ready();
  // The tree, then what was asked for meanwhile, then what the mounted handler asks for.
  EXPECT_EQ(v.bridge.take_ops(),
            R"([["reset"],["create",1,"div"],["attr",1,"class","seek-layer"],)"
            R"(["listen",1,"resize",{}],["text",2,"0 1"],["insert",1,2,null],)"
            R"js(["insert",0,1,null],["eval",0,"early()"],["rect",1,1],["focus",1]])js");
}

TEST(Operations, HandlesOfAClosedViewDoNothing) {
  // Declared outside the inner block so that both handles outlive the view they came from.
  MountedElement kept;
  Page page;
  {
    EventView v;
    v.dom.mount(component(Measured));
    v.dom.flush();
    kept = g_last_mounted;
    page = v.dom.page();
  }
  std::string error;
  // The callback must run during the call with an error: the captured string is checked below
  // without a flush or a turn of the main loop.
  kept.rect([&](Result<Rect> r) { error = r ? "" : r.error().message(); });
  // Appends where the first callback assigned, so the final string proves that both ran, once each
  // and in this order.
  page.eval("1", [&](Result<std::string> r) { error += r ? "" : " / " + r.error().message(); });
  // With no callback there is nobody to tell, so this call and the focus after it only have to
  // return quietly.
  page.eval("2");
  kept.focus();
  EXPECT_EQ(error, "the view is closed / the view is closed");
}

Signal<int> g_count;

Node Counter() {
  // The get() in the render subscribes the button to the count. The click handler uses peek(),
  // which reads the value without subscribing.
  return el("button")
      .on(events::click, [] { g_count.set(g_count.peek() + 1); })
      .text(std::to_string(g_count.get()));
}

TEST(Operations, ABatchAcknowledgesTheEventItAnswers) {
  g_count = Signal<int>(0);
  EventView v;
  v.mount(component(Counter));
  // Mounting has sent a batch, but no event has been reported yet, so the acknowledged number is
  // still 0.
  EXPECT_EQ(v.bridge.last_ack(), 0u);
  v.bridge.fire(v.dom, 1, "click", MouseEvent{});
  v.bridge.fire(v.dom, 1, "click", MouseEvent{});
  // The two clicks are events 1 and 2, and the latest batch acknowledges the last one handled.
  EXPECT_EQ(v.bridge.last_ack(), 2u);
  // Each click was flushed on its own, so both texts appear; a shared flush would have sent only
  // "2". The bridge returns the operations of both batches as one list.
  EXPECT_EQ(v.bridge.take_ops(), R"([["set_text",2,"1"],["set_text",2,"2"]])");
  v.bridge.ready();  // a reloaded page counts from 1 again
  // The count signal keeps its value over the reload, but the acknowledgement restarts with the
  // page's own numbering.
  EXPECT_EQ(v.bridge.last_ack(), 0u);
  v.bridge.fire(v.dom, 1, "click", MouseEvent{});
  EXPECT_EQ(v.bridge.last_ack(), 1u);
}

TEST(Scheduling, AWriteIsFlushedByTheMainLoop) {
  g_count = Signal<int>(0);
  // EventView is not used because it fixes the manual schedule. As there, the bridge comes first
  // so that it outlives the view.
  MemoryBridge bridge;
  Dom dom(bridge);  // flushes on the thread's default main context
  bridge.ready();
  dom.mount(component(Counter));
  // Runs the loop without blocking until no source is ready, which lets the idle flush of the
  // mount happen before its batch is discarded.
  while (g_main_context_iteration(nullptr, FALSE)) {}
  bridge.take_ops();
  // Two writes before the loop runs share one flush. The component renders once, with 6, and the
  // value 5 never reaches the page.
  g_count.set(5);
  g_count.set(6);
  EXPECT_EQ(bridge.take_ops(), "[]");  // not yet: the flush waits for the loop
  while (g_main_context_iteration(nullptr, FALSE)) {}
  EXPECT_EQ(bridge.take_ops(), R"([["set_text",2,"6"]])");
}

}  // namespace
}  // namespace korvanta::ui
