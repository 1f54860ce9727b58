/*
 * Drives a live view on its owner thread: marked components and effects are queued, worked off in
 * rounds by flush, and the resulting patches leave for the page as one batch. Messages from the
 * page take the way back through receive, which hands them to on_ready, dispatch or resolve and
 * then flushes. Questions to the page wait in pending_ under a request number until the reply
 * arrives or the page reloads. The Dom handle owns the core and shuts it down, while Page and
 * MountedElement hold it weakly and cope with a closed view.
 */
#include "ui/dom.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ui/dom_internal.hpp"

namespace korvanta::ui {

namespace detail {

thread_local DomCore* g_active = nullptr;

namespace {

// Rounds of render, mounted handlers and effects in one flush before the rest is put off to
// the next flush: a component or effect that marks itself on every run must not hang the loop.
constexpr int kMaxRounds = 100;

}  // namespace

// Does not return: abort ends the process.
void fault(const char* what) {
  std::fprintf(stderr, "korvanta: %s\n", what);
  std::abort();
}

// The pointer leads into the node's listener list and is invalid once patch_element replaces that
// list.
const Listener* find_listener(const MNode& m, std::string_view name) {
  for (const Listener& l : m.listeners)
    if (l.name == name) return &l;
  return nullptr;
}

// Null for a node that has been unmounted, so callers can hold an id across changes to the tree
// and check it later.
const MNode* DomCore::find(uint64_t id) const {
  auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second;
}

// --- the view ------------------------------------------------------------------------------------

DomCore::DomCore(Bridge& bridge, Dom::Schedule schedule)
    : bridge_(bridge), schedule_(schedule), context_(g_main_context_ref_thread_default()) {
  // The root stands for the place in the page that holds the view; top-level inserts name it as
  // parent 0. It is not entered in ids_, so find does not return it.
  root_.kind = Node::Kind::Element;
  root_.id = 0;
}

DomCore::~DomCore() {
  cancel_idle();
  g_main_context_unref(context_);
}

// weak_from_this works only once a shared_ptr owns the core, so this cannot be part of the
// constructor. The weak capture keeps the bridge's callback from prolonging the core's life.
void DomCore::start() {
  std::weak_ptr<DomCore> weak = weak_from_this();
  bridge_.connect([weak](std::string_view message) {
    if (auto d = weak.lock()) d->receive(message);
  });
}

// A running flush or receive holds its own reference, so the core may outlive its Dom; this call
// is what ends the view. The bridge is cut off before the tree is unmounted, and callbacks still
// in pending_ are discarded without being called.
void DomCore::shutdown() {
  Active active(this);
  bridge_.disconnect();
  cancel_idle();
  for (auto& c : root_.children) unmount(*c);
  root_.children.clear();
  pending_.clear();
  render_queue_.clear();
  effect_queue_.clear();
  mounted_queue_.clear();
}

void DomCore::request_flush() {
  // Marks made during a flush need no source, as flush checks for leftover work at its end. An
  // idle source that is already set covers any further marks, so many changes lead to one flush.
  if (flushing_ || schedule_ == Dom::Schedule::Manual || idle_) return;
  idle_ = g_idle_source_new();
  g_source_set_priority(idle_, G_PRIORITY_HIGH_IDLE);
  // The source owns this heap copy of the weak pointer and frees it through the destroy function,
  // whether it ran or was cancelled.
  g_source_set_callback(idle_, &DomCore::on_idle, new std::weak_ptr<DomCore>(weak_from_this()),
                        [](gpointer p) { delete static_cast<std::weak_ptr<DomCore>*>(p); });
  g_source_attach(idle_, context_);
}

gboolean DomCore::on_idle(gpointer data) {
  if (auto d = static_cast<std::weak_ptr<DomCore>*>(data)->lock()) {
    // idle_ is cleared before the flush; otherwise cancel_idle would release the source a second
    // time and request_flush could not schedule another.
    g_source_unref(d->idle_);
    d->idle_ = nullptr;
    d->flush();
  }
  return G_SOURCE_REMOVE;
}

void DomCore::cancel_idle() {
  if (!idle_) return;
  g_source_destroy(idle_);
  g_source_unref(idle_);
  idle_ = nullptr;
}

void DomCore::queue_render(Instance& inst) {
  // A component may be queued more than once or dropped while it waits; render_pass sorts that out
  // through lock, alive and stale.
  render_queue_.push_back(std::static_pointer_cast<Instance>(inst.shared_from_this()));
  request_flush();
}

void DomCore::queue_effect(EffectNode& effect) {
  effect_queue_.push_back(std::static_pointer_cast<EffectNode>(effect.shared_from_this()));
  request_flush();
}

void DomCore::mount(Node root) {
  check_thread(owner_);
  Active active(this);
  // A later mount is diffed against the present tree, so components that match keep their state.
  if (root_.children.empty()) {
    auto m = build(std::move(root), &root_);
    emit(*m);
    insert_range(*m, 0, std::nullopt);
    root_.children.push_back(std::move(m));
  } else {
    patch(root_.children[0], std::move(root));
  }
  request_flush();
}

void DomCore::flush() {
  check_thread(owner_);
  // A handler or effect that calls flush returns here, and the outer loop picks up its changes.
  if (flushing_) return;
  auto keep = shared_from_this();
  Active active(this);
  cancel_idle();
  flushing_ = true;
  for (int round = 0; has_work(); ++round) {
    // Rounds 0 to 99 run; at 100 the loop stops with the queues intact, and the patches made so
    // far are still sent.
    if (round == kMaxRounds) {
      std::fputs("korvanta: the view keeps changing itself; the rest waits for the next flush\n",
                 stderr);
      break;
    }
    render_pass();
    run_mounted();
    run_effects();
  }
  // Cleared before the last line, since request_flush does nothing while it is set.
  flushing_ = false;
  send();
  if (has_work()) request_flush();
}

void DomCore::render_pass() {
  // What was marked before this pass; what this pass marks waits for the next round.
  std::vector<std::shared_ptr<Instance>> due;
  for (auto& w : render_queue_)
    if (auto i = w.lock()) due.push_back(std::move(i));
  render_queue_.clear();
  // Parents first: a parent's render may render (or drop) the child as well.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a->depth != b->depth ? a->depth < b->depth : a->order < b->order;
  });
  // An earlier render in this pass may have dropped the instance, and rerender would then follow a
  // node that is gone.
  for (auto& i : due)
    if (i->alive && i->stale()) rerender(*i);
}

void DomCore::run_mounted() {
  // Taking the queue first leaves nodes mounted by these handlers for the next round. Ids are kept
  // instead of pointers because a node can disappear before its turn.
  const auto ids = std::move(mounted_queue_);
  mounted_queue_.clear();
  for (uint64_t id : ids) {
    const MNode* m = find(id);
    const Listener* l = m ? find_listener(*m, events::mounted.name) : nullptr;
    if (!l) continue;
    // A copy, so the function that is running survives if its listener is replaced or removed.
    const auto handler = l->handler;
    Untracked untracked;
    handler(MountedEvent{MountedElement(id, weak_from_this())});
  }
}

void DomCore::run_effects() {
  // Effects queued by the ones run here wait for the next round, where flush can count them.
  const auto due = std::move(effect_queue_);
  effect_queue_.clear();
  for (const auto& w : due)
    if (auto e = w.lock()) e->run();
}

void DomCore::send() {
  if (!page_ready_) {
    patches_.clear();  // the page gets the whole tree once it is ready
    return;
  }
  // Requests follow the patches so that focusing or measuring an element just created finds it in
  // the page. Before the page is ready they stay in requests_ and go out with a later batch.
  patches_.append(requests_);
  requests_.clear();
  for (auto& [req, p] : pending_) p.sent = true;
  // An acknowledgement alone does not cause a batch.
  if (patches_.empty()) return;
  std::string batch = patches_.batch(ack_);
  patches_.clear();
  bridge_.send(std::move(batch));
}

// --- messages from the page ----------------------------------------------------------------------

void DomCore::receive(std::string_view text) {
  check_thread(owner_);
  auto keep = shared_from_this();
  auto message = protocol::parse_page_message(text);
  if (!message) {
    std::fprintf(stderr, "korvanta: ignoring a message from the page: %s\n",
                 message.error().message().c_str());
    return;
  }
  {
    // The scope closes before flush, which sets up its own.
    Active active(this);
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, protocol::ReadyMessage>)
            on_ready();
          else if constexpr (std::is_same_v<M, protocol::EventMessage>)
            dispatch(m);
          else
            resolve(m);
        },
        *message);
  }
  flush();
}

void DomCore::on_ready() {
  if (page_ready_) fail_sent("the page was reloaded");
  // Set before the tree is emitted, because emit queues mounted handlers only for a ready page;
  // after a reload they therefore run again. Nodes keep their ids.
  page_ready_ = true;
  ack_ = 0;  // a new page counts its events from 1 again
  patches_.clear();
  patches_.reset();
  for (const auto& c : root_.children) {
    emit(*c);
    insert_range(*c, 0, std::nullopt);
  }
}

void DomCore::dispatch(const protocol::EventMessage& e) {
  if (!page_ready_) return;
  ack_ = std::max(ack_, e.seq);
  // The path is settled before the first handler runs, so handlers cannot change who hears this
  // event.
  const EventPath path = event_path(e.target, e.name, e.data);
  // Copies: a handler may not see the tree change under it, but stays safe if it does.
  std::vector<std::function<void(const EventData&)>> handlers;
  for (uint64_t id : path.handlers)
    if (const MNode* m = find(id))
      if (const Listener* l = find_listener(*m, e.name)) handlers.push_back(l->handler);
  Untracked untracked;
  for (const auto& h : handlers) h(e.data);
}

void DomCore::resolve(const protocol::ReplyMessage& r) {
  auto it = pending_.find(r.request);
  if (it == pending_.end()) return;
  auto done = std::move(it->second.done);
  // Erased before the callback runs, which may start a new request and so alter pending_. A reply
  // with an unknown number was dropped above.
  pending_.erase(it);
  Untracked untracked;
  done(r);
}

// Requests not yet sent stay and go to the new page. Callbacks are collected first and called
// after the loop, so they can add requests without disturbing the iteration.
void DomCore::fail_sent(const std::string& why) {
  std::vector<std::function<void(const protocol::ReplyMessage&)>> failed;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!it->second.sent) {
      ++it;
      continue;
    }
    failed.push_back(std::move(it->second.done));
    it = pending_.erase(it);
  }
  protocol::ReplyMessage r;
  r.error = why;
  Untracked untracked;
  for (auto& f : failed) f(r);
}

// --- element operations --------------------------------------------------------------------------

void DomCore::focus(uint64_t id) {
  check_thread(owner_);
  requests_.focus(id);
  request_flush();
}

void DomCore::rect(uint64_t id, std::function<void(Result<Rect>)> done) {
  check_thread(owner_);
  const uint64_t req = ++next_request_;
  pending_[req].done = [done = std::move(done)](const protocol::ReplyMessage& r) {
    if (!r.ok) {
      done(Error(r.error.empty() ? "the page could not measure the element" : r.error));
      return;
    }
    const auto field = [&](std::string_view k) {
      const protocol::json::Value* v = r.value.find(k);
      // A field of another type counts as missing, and one missing field turns the whole answer
      // into an error.
      return v && v->is_number() ? std::optional<double>(v->number()) : std::nullopt;
    };
    const auto x = field("x"), y = field("y"), w = field("width"), h = field("height");
    if (!x || !y || !w || !h) {
      done(Error("the page's answer holds no rectangle"));
      return;
    }
    done(Rect{*x, *y, *w, *h});
  };
  requests_.rect(req, id);
  request_flush();
}

void DomCore::eval(const std::string& script, std::function<void(Result<std::string>)> done) {
  check_thread(owner_);
  // Without a callback the request carries number 0 and leaves no entry in pending_.
  uint64_t req = 0;
  if (done) {
    req = ++next_request_;
    pending_[req].done = [done = std::move(done)](const protocol::ReplyMessage& r) {
      if (!r.ok)
        done(Error(r.error.empty() ? "the script failed" : r.error));
      else if (!r.value.is_string())
        done(Error("the page's answer holds no value"));
      else
        done(r.value.as_string());
    };
  }
  requests_.eval(req, script);
  request_flush();
}

// --- queries -------------------------------------------------------------------------------------

EventPath DomCore::event_path(uint64_t target, std::string_view name, const EventData& data) const {
  EventPath path;
  const EventInfo* info = find_event(name);
  const MNode* m = find(target);
  if (!info || !m || m->kind != Node::Kind::Element) return path;
  // Retraces the way the event takes upwards and lists ids from the target outwards without
  // running anything. The element that stops the event is still listed, as it is added before its
  // rules are checked.
  for (const MNode* e = m; e && e != &root_;) {
    if (const Listener* l = find_listener(*e, name)) {
      path.handlers.push_back(e->id);
      if (l->rules.prevent_default.applies(data)) path.prevent_default = true;
      if (l->rules.stop_propagation.applies(data)) {
        path.stopped = true;
        break;
      }
    }
    if (!info->bubbles) break;
    // Steps over fragments and components, which cannot hold listeners in the page.
    e = e->parent ? &element_at_or_above(*e->parent) : nullptr;
  }
  return path;
}

}  // namespace detail

// --- public handles ------------------------------------------------------------------------------

Dom::Dom(Bridge& bridge, Schedule schedule)
    : core_(std::make_shared<detail::DomCore>(bridge, schedule)) {
  core_->start();
}

Dom::~Dom() { core_->shutdown(); }

void Dom::mount(Node root) { core_->mount(std::move(root)); }
void Dom::flush() { core_->flush(); }
Page Dom::page() const { return Page(core_); }
std::string Dom::html() const { return core_->html(); }
uint64_t Dom::renders() const { return core_->renders(); }
std::vector<uint64_t> Dom::find_class(std::string_view cls) const { return core_->find_class(cls); }
EventPath Dom::event_path(uint64_t target, std::string_view name, const EventData& data) const {
  return core_->event_path(target, name, data);
}

void MountedElement::focus() const {
  if (auto d = dom_.lock()) d->focus(id_);
}

// With the view closed, done gets its error before this call returns; otherwise it is called
// later, when the page answers.
void MountedElement::rect(std::function<void(Result<Rect>)> done) const {
  if (auto d = dom_.lock())
    d->rect(id_, std::move(done));
  else
    done(Error("the view is closed"));
}

void Page::eval(const std::string& script) const {
  if (auto d = dom_.lock()) d->eval(script, nullptr);
}

void Page::eval(const std::string& script, std::function<void(Result<std::string>)> done) const {
  if (auto d = dom_.lock())
    d->eval(script, std::move(done));
  else
    done(Error("the view is closed"));
}

void Page::set_title(const std::string& title) const {
  if (auto d = dom_.lock()) d->set_title(title);
}

// With no active core the result is an empty Page, not tied to a view.
Page current_page() { return detail::g_active ? Page(detail::g_active->weak_from_this()) : Page(); }

}  // namespace korvanta::ui
