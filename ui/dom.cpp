#include "ui/dom.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "ui/component.hpp"
#include "ui/protocol.hpp"

namespace korvanta::ui {

namespace detail {

class Instance;

// One node of the mounted tree. Elements, texts and placeholders are DOM nodes of the page and
// carry its id; fragments and components have no DOM node of their own and stand for the range
// of their children (a fragment always has at least one child, a component exactly one).
struct MNode {
  Node::Kind kind = Node::Kind::Placeholder;
  uint64_t id = 0;
  MNode* parent = nullptr;
  bool keyed = false;
  bool svg = false;
  std::string key;
  std::string text;  // a text's text, an element's tag
  std::vector<Attribute> attrs;
  std::vector<Property> props;
  std::vector<Listener> listeners;
  std::vector<std::unique_ptr<MNode>> children;
  std::shared_ptr<const ComponentBase> component;
  std::shared_ptr<Instance> instance;
};

namespace {

thread_local Instance* g_rendering = nullptr;
thread_local DomCore* g_active = nullptr;

// Rounds of render, mounted handlers and effects in one flush before the rest is put off to
// the next flush: a component or effect that marks itself on every run must not hang the loop.
constexpr int kMaxRounds = 100;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "korvanta: %s\n", what);
  std::abort();
}

// Sets a thread-local pointer for a scope and restores the previous value after it.
template <typename T>
class Restore {
 public:
  Restore(T*& slot, T* value) : slot_(slot), previous_(slot) { slot = value; }
  ~Restore() { slot_ = previous_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T*& slot_;
  T* previous_;
};

// The view that renders, dispatches or runs effects now: what current_page() answers.
class Active : Restore<DomCore> {
 public:
  explicit Active(DomCore* d) : Restore(g_active, d) {}
};

}  // namespace

// A component instance: its hooks, its place in the tree and its subscriptions.
class Instance final : public Observer {
 public:
  Instance(DomCore& d, Instance* up, MNode* at, uint64_t seq)
      : dom(d), parent(up), depth(up ? up->depth + 1 : 0), node(at), order(seq) {}

  Node render();
  void drop();
  void on_marked() override;

  struct Hook {
    const void* tag;
    std::shared_ptr<void> value;
  };

  DomCore& dom;
  Instance* const parent;
  const int depth;
  MNode* node;
  const uint64_t order;
  bool alive = true;
  bool rendered = false;
  size_t next_hook = 0;
  std::vector<Hook> hooks;
  std::vector<std::shared_ptr<Observer>> owned;  // memos and effects
  std::vector<std::function<void()>> drops;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> contexts;
};

class EffectNode final : public Observer {
 public:
  EffectNode(DomCore& dom, std::function<void()> fn) : dom_(dom), fn_(std::move(fn)) {}
  void run() {
    if (!stale()) return;
    Run run(*this);
    fn_();
  }
  void on_marked() override;

 private:
  DomCore& dom_;
  std::function<void()> fn_;
};

class DomCore : public std::enable_shared_from_this<DomCore> {
 public:
  DomCore(Bridge& bridge, Dom::Schedule schedule);
  ~DomCore();
  DomCore(const DomCore&) = delete;
  DomCore& operator=(const DomCore&) = delete;

  void start();
  void shutdown();
  void mount(Node root);
  void flush();
  void receive(std::string_view text);

  void queue_render(Instance& inst);
  void queue_effect(EffectNode& effect);

  void focus(uint64_t id);
  void rect(uint64_t id, std::function<void(Result<Rect>)> done);
  void eval(std::string script, std::function<void(Result<std::string>)> done);
  void set_title(const std::string& title) {
    check_thread(owner_);
    bridge_.set_title(title);
  }

  std::string html() const;
  std::vector<uint64_t> find_class(std::string_view cls) const;
  EventPath event_path(uint64_t target, std::string_view name, const EventData& data) const;

 private:
  struct Pending {
    std::function<void(const protocol::ReplyMessage&)> done;
    bool sent = false;
  };

  void request_flush();
  static gboolean on_idle(gpointer data);
  void cancel_idle();
  bool has_work() const {
    return !render_queue_.empty() || !mounted_queue_.empty() || !effect_queue_.empty();
  }
  void render_pass();
  void run_mounted();
  void run_effects();
  void send();

  void on_ready();
  void dispatch(const protocol::EventMessage& e);
  void resolve(const protocol::ReplyMessage& r);
  // Fails, in request order, the queries that went to the page and got no answer.
  void fail_sent(const std::string& why);

  // Tree building and diffing.
  uint64_t new_id(MNode& m);
  std::unique_ptr<MNode> build(Node&& n, MNode* parent);
  void emit(const MNode& m);
  void insert_range(const MNode& m, uint64_t parent, std::optional<uint64_t> before);
  void remove(MNode& m);
  void remove_dom(const MNode& m);
  void unmount(MNode& m);
  void patch(std::unique_ptr<MNode>& slot, Node&& n);
  void replace(std::unique_ptr<MNode>& slot, Node&& n);
  void rerender(Instance& inst);
  void patch_element(MNode& o, Node& n);
  void patch_children(MNode& p, std::vector<Node>&& news);
  void keyed_children(MNode& p, std::vector<Node>& news);
  const MNode* find(uint64_t id) const;
  // Whether n can update o in place: same kind, key, tag or component function.
  static bool same(const MNode& o, const Node& n);

  const std::thread::id owner_ = std::this_thread::get_id();
  Bridge& bridge_;
  Dom::Schedule schedule_;
  GMainContext* context_;
  GSource* idle_ = nullptr;

  MNode root_;  // the page's container, id 0
  std::unordered_map<uint64_t, MNode*> ids_;
  uint64_t next_id_ = 0;
  uint64_t next_order_ = 0;
  uint64_t next_request_ = 0;
  uint64_t ack_ = 0;
  bool page_ready_ = false;
  bool flushing_ = false;

  protocol::PatchWriter patches_;        // DOM patches of the current flush
  protocol::PatchWriter requests_;       // element operations asked for since the last batch
  std::map<uint64_t, Pending> pending_;  // by request number

  std::vector<std::weak_ptr<Instance>> render_queue_;
  std::vector<uint64_t> mounted_queue_;
  std::vector<std::weak_ptr<EffectNode>> effect_queue_;
};

// --- instances and hooks ------------------------------------------------------------------------

namespace {

// The instance whose hooks are being called.
class Rendering : Restore<Instance> {
 public:
  explicit Rendering(Instance* i) : Restore(g_rendering, i) {}
};

Instance& rendering() {
  if (!g_rendering) fault("a hook was called outside a component's render");
  return *g_rendering;
}

const Listener* find_listener(const MNode& m, std::string_view name) {
  for (const Listener& l : m.listeners)
    if (l.name == name) return &l;
  return nullptr;
}

}  // namespace

Node Instance::render() {
  Rendering scope(this);
  Run run(*this);
  next_hook = 0;
  Node out = node->component->render();
  if (rendered && next_hook != hooks.size())
    fault("a component called its hooks in another order than on its first render");
  rendered = true;
  return out;
}

void Instance::drop() {
  alive = false;
  dispose();
  for (auto& o : owned) o->dispose();
  {
    Untracked untracked;
    for (auto& d : drops) d();
  }
  drops.clear();
  owned.clear();
  hooks.clear();
  contexts.clear();
  node = nullptr;
}

void Instance::on_marked() {
  if (alive) dom.queue_render(*this);
}

void EffectNode::on_marked() { dom_.queue_effect(*this); }

HookSlot next_hook(const void* tag) {
  Instance& in = rendering();
  const size_t i = in.next_hook++;
  if (i < in.hooks.size()) {
    if (in.hooks[i].tag != tag)
      fault("a component called its hooks in another order than on its first render");
    return {i, in.hooks[i].value.get()};
  }
  if (in.rendered) fault("a component called its hooks in another order than on its first render");
  in.hooks.push_back({tag, nullptr});
  return {i, nullptr};
}

void* fill_hook(size_t index, std::shared_ptr<void> value) {
  Instance& in = rendering();
  in.hooks[index].value = std::move(value);
  return in.hooks[index].value.get();
}

void own_observer(std::shared_ptr<Observer> observer) {
  rendering().owned.push_back(std::move(observer));
}

std::shared_ptr<void> make_effect(std::function<void()> fn) {
  Instance& in = rendering();
  auto e = std::make_shared<EffectNode>(in.dom, std::move(fn));
  in.owned.push_back(e);
  e->mark(State::Dirty);  // queues the first run
  return e;
}

void add_drop(std::function<void()> fn) { rendering().drops.push_back(std::move(fn)); }

void provide(const void* tag, std::shared_ptr<void> value) {
  rendering().contexts.emplace_back(tag, std::move(value));
}

std::shared_ptr<void> lookup(const void* tag) {
  for (const Instance* i = &rendering(); i; i = i->parent)
    for (const auto& [t, v] : i->contexts)
      if (t == tag) return v;
  return nullptr;
}

void missing_context() { fault("use_context: no component above provides this context"); }

// --- the view ------------------------------------------------------------------------------------

DomCore::DomCore(Bridge& bridge, Dom::Schedule schedule)
    : bridge_(bridge), schedule_(schedule), context_(g_main_context_ref_thread_default()) {
  root_.kind = Node::Kind::Element;
  root_.id = 0;
}

DomCore::~DomCore() {
  cancel_idle();
  g_main_context_unref(context_);
}

void DomCore::start() {
  std::weak_ptr<DomCore> weak = weak_from_this();
  bridge_.connect([weak](std::string_view message) {
    if (auto d = weak.lock()) d->receive(message);
  });
}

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
  if (flushing_ || schedule_ == Dom::Schedule::Manual || idle_) return;
  idle_ = g_idle_source_new();
  g_source_set_priority(idle_, G_PRIORITY_HIGH_IDLE);
  g_source_set_callback(idle_, &DomCore::on_idle, new std::weak_ptr<DomCore>(weak_from_this()),
                        [](gpointer p) { delete static_cast<std::weak_ptr<DomCore>*>(p); });
  g_source_attach(idle_, context_);
}

gboolean DomCore::on_idle(gpointer data) {
  if (auto d = static_cast<std::weak_ptr<DomCore>*>(data)->lock()) {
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
  if (flushing_) return;
  auto keep = shared_from_this();
  Active active(this);
  cancel_idle();
  flushing_ = true;
  for (int round = 0; has_work(); ++round) {
    if (round == kMaxRounds) {
      std::fputs("korvanta: the view keeps changing itself; the rest waits for the next flush\n",
                 stderr);
      break;
    }
    render_pass();
    run_mounted();
    run_effects();
  }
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
  for (auto& i : due)
    if (i->alive && i->stale()) rerender(*i);
}

void DomCore::run_mounted() {
  const auto ids = std::move(mounted_queue_);
  mounted_queue_.clear();
  for (uint64_t id : ids) {
    const MNode* m = find(id);
    const Listener* l = m ? find_listener(*m, events::mounted.name) : nullptr;
    if (!l) continue;
    const auto handler = l->handler;
    Untracked untracked;
    handler(MountedEvent{MountedElement(id, weak_from_this())});
  }
}

void DomCore::run_effects() {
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
  patches_.append(requests_);
  requests_.clear();
  for (auto& [req, p] : pending_) p.sent = true;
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
  pending_.erase(it);
  Untracked untracked;
  done(r);
}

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

void DomCore::eval(std::string script, std::function<void(Result<std::string>)> done) {
  check_thread(owner_);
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

// --- building and diffing ------------------------------------------------------------------------

namespace {

uint64_t first_dom(const MNode& m) {
  const MNode* n = &m;
  while (n->kind == Node::Kind::Fragment || n->kind == Node::Kind::Component)
    n = n->children.front().get();
  return n->id;
}

// The nearest element at or above `m` (the container at the top).
const MNode& element_at_or_above(const MNode& m) {
  const MNode* n = &m;
  while (n->kind != Node::Kind::Element) n = n->parent;
  return *n;
}

// The first DOM node after m's range among the page's siblings; none when m's range ends its
// DOM parent.
std::optional<uint64_t> after(const MNode& m) {
  for (const MNode* c = &m; c->parent; c = c->parent) {
    const MNode& p = *c->parent;
    size_t i = 0;
    while (p.children[i].get() != c) ++i;
    if (i + 1 < p.children.size()) return first_dom(*p.children[i + 1]);
    if (p.kind == Node::Kind::Element) return std::nullopt;
  }
  return std::nullopt;
}

// Where children appended to p go in the page.
std::optional<uint64_t> end_of(const MNode& p) {
  return p.kind == Node::Kind::Element ? std::nullopt : after(p);
}

Instance* enclosing_instance(MNode* m) {
  for (; m; m = m->parent)
    if (m->instance) return m->instance.get();
  return nullptr;
}

bool in_svg(const MNode* parent) {
  if (!parent) return false;
  const MNode& e = element_at_or_above(*parent);
  return e.svg && e.text != "foreignObject";
}

// Indices j (of src) that form a longest increasing subsequence of the matched old positions;
// those children keep their place and all others move.
std::vector<char> longest_increasing(const std::vector<ptrdiff_t>& src) {
  std::vector<size_t> tails;
  std::vector<ptrdiff_t> prev(src.size(), -1);
  for (size_t j = 0; j < src.size(); ++j) {
    if (src[j] < 0) continue;
    auto pos = std::lower_bound(tails.begin(), tails.end(), src[j],
                                [&](size_t t, ptrdiff_t v) { return src[t] < v; });
    if (pos != tails.begin()) prev[j] = static_cast<ptrdiff_t>(*(pos - 1));
    if (pos == tails.end())
      tails.push_back(j);
    else
      *pos = j;
  }
  std::vector<char> keep(src.size(), 0);
  for (ptrdiff_t j = tails.empty() ? -1 : static_cast<ptrdiff_t>(tails.back()); j >= 0;
       j = prev[static_cast<size_t>(j)])
    keep[static_cast<size_t>(j)] = 1;
  return keep;
}

}  // namespace

uint64_t DomCore::new_id(MNode& m) {
  m.id = ++next_id_;
  ids_[m.id] = &m;
  return m.id;
}

bool DomCore::same(const MNode& o, const Node& n) {
  if (o.kind != n.kind_ || o.keyed != n.keyed_ || o.key != n.key_) return false;
  if (o.kind == Node::Kind::Element) return o.text == n.text_;
  if (o.kind == Node::Kind::Component) return o.component->same_component(*n.component_);
  return true;
}

const MNode* DomCore::find(uint64_t id) const {
  auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second;
}

std::unique_ptr<MNode> DomCore::build(Node&& n, MNode* parent) {
  auto m = std::make_unique<MNode>();
  m->kind = n.kind_;
  m->parent = parent;
  m->keyed = n.keyed_;
  m->key = std::move(n.key_);
  switch (m->kind) {
    case Node::Kind::Placeholder:
      new_id(*m);
      break;
    case Node::Kind::Text:
      m->text = std::move(n.text_);
      new_id(*m);
      break;
    case Node::Kind::Element:
      m->text = std::move(n.text_);
      m->svg = m->text == "svg" || in_svg(parent);
      m->attrs = std::move(n.attrs_);
      m->props = std::move(n.props_);
      m->listeners = std::move(n.listeners_);
      new_id(*m);
      m->children.reserve(n.children_.size());
      for (Node& c : n.children_) m->children.push_back(build(std::move(c), m.get()));
      break;
    case Node::Kind::Fragment:
      if (n.children_.empty()) n.children_.emplace_back();
      m->children.reserve(n.children_.size());
      for (Node& c : n.children_) m->children.push_back(build(std::move(c), m.get()));
      break;
    case Node::Kind::Component: {
      m->component = std::move(n.component_);
      m->instance =
          std::make_shared<Instance>(*this, enclosing_instance(parent), m.get(), ++next_order_);
      Node out = m->instance->render();
      m->children.push_back(build(std::move(out), m.get()));
      break;
    }
  }
  return m;
}

void DomCore::emit(const MNode& m) {
  switch (m.kind) {
    case Node::Kind::Placeholder:
      patches_.placeholder(m.id);
      return;
    case Node::Kind::Text:
      patches_.text(m.id, m.text);
      return;
    case Node::Kind::Element:
      patches_.create(m.id, m.text, m.svg);
      for (const Attribute& a : m.attrs) patches_.attr(m.id, a.name, a.value);
      for (const Property& p : m.props) patches_.prop(m.id, p);
      for (const Listener& l : m.listeners) {
        if (l.name != events::mounted.name)
          patches_.listen(m.id, l.name, l.rules);
        else if (page_ready_)
          mounted_queue_.push_back(m.id);
      }
      for (const auto& c : m.children) {
        emit(*c);
        insert_range(*c, m.id, std::nullopt);
      }
      return;
    case Node::Kind::Fragment:
    case Node::Kind::Component:
      for (const auto& c : m.children) emit(*c);
      return;
  }
}

void DomCore::insert_range(const MNode& m, uint64_t parent, std::optional<uint64_t> before) {
  if (m.kind == Node::Kind::Fragment || m.kind == Node::Kind::Component) {
    for (const auto& c : m.children) insert_range(*c, parent, before);
    return;
  }
  patches_.insert(parent, m.id, before);
}

void DomCore::remove_dom(const MNode& m) {
  if (m.kind == Node::Kind::Fragment || m.kind == Node::Kind::Component) {
    for (const auto& c : m.children) remove_dom(*c);
    return;
  }
  patches_.remove(m.id);
}

void DomCore::unmount(MNode& m) {
  for (auto& c : m.children) unmount(*c);
  if (m.id) ids_.erase(m.id);
  if (m.instance) m.instance->drop();
}

void DomCore::remove(MNode& m) {
  remove_dom(m);
  unmount(m);
}

void DomCore::replace(std::unique_ptr<MNode>& slot, Node&& n) {
  MNode* parent = slot->parent;
  auto fresh = build(std::move(n), parent);
  emit(*fresh);
  insert_range(*fresh, element_at_or_above(*parent).id, first_dom(*slot));
  remove(*slot);
  slot = std::move(fresh);
}

void DomCore::rerender(Instance& inst) {
  Node out = inst.render();
  patch(inst.node->children.front(), std::move(out));
}

void DomCore::patch(std::unique_ptr<MNode>& slot, Node&& n) {
  MNode& o = *slot;
  if (!same(o, n)) {
    replace(slot, std::move(n));
    return;
  }
  switch (o.kind) {
    case Node::Kind::Placeholder:
      return;
    case Node::Kind::Text:
      if (o.text != n.text_) {
        patches_.set_text(o.id, n.text_);
        o.text = std::move(n.text_);
      }
      return;
    case Node::Kind::Element:
      patch_element(o, n);
      patch_children(o, std::move(n.children_));
      return;
    case Node::Kind::Fragment:
      if (n.children_.empty()) n.children_.emplace_back();
      patch_children(o, std::move(n.children_));
      return;
    case Node::Kind::Component: {
      Instance& inst = *o.instance;
      if (!o.component->same_props(*n.component_)) {
        o.component = std::move(n.component_);
        rerender(inst);
      } else if (inst.stale()) {
        rerender(inst);
      }
      return;
    }
  }
}

void DomCore::patch_element(MNode& o, Node& n) {
  const auto find_attr = [](const std::vector<Attribute>& v, const std::string& name) {
    return std::find_if(v.begin(), v.end(), [&](const Attribute& a) { return a.name == name; });
  };
  if (o.attrs != n.attrs_) {
    for (const Attribute& a : n.attrs_) {
      auto old = find_attr(o.attrs, a.name);
      if (old == o.attrs.end() || old->value != a.value) patches_.attr(o.id, a.name, a.value);
    }
    for (const Attribute& a : o.attrs)
      if (find_attr(n.attrs_, a.name) == n.attrs_.end()) patches_.unattr(o.id, a.name);
    o.attrs = std::move(n.attrs_);
  }

  if (o.props != n.props_) {
    const auto find_prop = [](const std::vector<Property>& v, Prop p) {
      return std::find_if(v.begin(), v.end(), [&](const Property& q) { return q.prop == p; });
    };
    for (const Property& p : n.props_) {
      auto old = find_prop(o.props, p.prop);
      if (old == o.props.end() || !(*old == p)) patches_.prop(o.id, p);
    }
    for (const Property& p : o.props)
      if (find_prop(n.props_, p.prop) == n.props_.end()) patches_.prop(o.id, {p.prop, {}, false});
    o.props = std::move(n.props_);
  }

  // Handlers are closures of the new render and replace the old ones silently; the page hears
  // only of listeners that come, go or change their rules.
  for (const Listener& l : n.listeners_) {
    if (l.name == events::mounted.name) continue;
    const Listener* old = find_listener(o, l.name);
    if (!old || !(old->rules == l.rules)) patches_.listen(o.id, l.name, l.rules);
  }
  for (const Listener& l : o.listeners) {
    if (l.name == events::mounted.name) continue;
    const bool kept = std::any_of(n.listeners_.begin(), n.listeners_.end(),
                                  [&](const Listener& m) { return m.name == l.name; });
    if (!kept) patches_.unlisten(o.id, l.name);
  }
  o.listeners = std::move(n.listeners_);
}

void DomCore::patch_children(MNode& p, std::vector<Node>&& news) {
  auto& olds = p.children;
  const bool keyed =
      !olds.empty() && !news.empty() &&
      std::all_of(olds.begin(), olds.end(), [](const auto& m) { return m->keyed; }) &&
      std::all_of(news.begin(), news.end(), [](const Node& n) { return n.keyed_; });
  if (keyed) {
    keyed_children(p, news);
    return;
  }
  const size_t common = std::min(olds.size(), news.size());
  for (size_t i = 0; i < common; ++i) patch(olds[i], std::move(news[i]));
  if (news.size() > olds.size()) {
    const auto anchor = end_of(p);
    const uint64_t dom_parent = element_at_or_above(p).id;
    for (size_t i = common; i < news.size(); ++i) {
      auto fresh = build(std::move(news[i]), &p);
      emit(*fresh);
      insert_range(*fresh, dom_parent, anchor);
      olds.push_back(std::move(fresh));
    }
  } else {
    for (size_t i = common; i < olds.size(); ++i) remove(*olds[i]);
    olds.resize(common);
  }
}

void DomCore::keyed_children(MNode& p, std::vector<Node>& news) {
  auto& olds = p.children;
  std::vector<ptrdiff_t> src(news.size(), -1);
  {
    std::unordered_map<std::string_view, size_t> by_key;
    by_key.reserve(olds.size());
    for (size_t i = 0; i < olds.size(); ++i) by_key.emplace(olds[i]->key, i);
    std::vector<char> used(olds.size(), 0);
    for (size_t j = 0; j < news.size(); ++j) {
      const Node& n = news[j];
      auto it = by_key.find(n.key_);
      // A repeated key, or a key whose node changed its type, is a new node.
      if (it == by_key.end() || used[it->second] || !same(*olds[it->second], n)) continue;
      src[j] = static_cast<ptrdiff_t>(it->second);
      used[it->second] = 1;
    }
    // Removals first, so that the positions below are those of the children that stay.
    std::vector<size_t> remap(olds.size(), 0);
    size_t kept = 0;
    for (size_t i = 0; i < olds.size(); ++i) {
      if (!used[i]) {
        remove(*olds[i]);
        continue;
      }
      remap[i] = kept;
      if (kept != i) olds[kept] = std::move(olds[i]);
      ++kept;
    }
    olds.resize(kept);
    for (auto& s : src)
      if (s >= 0) s = static_cast<ptrdiff_t>(remap[static_cast<size_t>(s)]);
  }

  for (size_t j = 0; j < news.size(); ++j)
    if (src[j] >= 0) patch(olds[static_cast<size_t>(src[j])], std::move(news[j]));

  // Place from the end: each child goes before the one after it unless it already stands in
  // the longest run of children that kept their order.
  const std::vector<char> stays = longest_increasing(src);
  auto anchor = end_of(p);
  const uint64_t dom_parent = element_at_or_above(p).id;
  std::vector<std::unique_ptr<MNode>> placed(news.size());
  for (size_t j = news.size(); j-- > 0;) {
    std::unique_ptr<MNode> node;
    if (src[j] < 0) {
      node = build(std::move(news[j]), &p);
      emit(*node);
      insert_range(*node, dom_parent, anchor);
    } else {
      node = std::move(olds[static_cast<size_t>(src[j])]);
      if (!stays[j]) insert_range(*node, dom_parent, anchor);
    }
    anchor = first_dom(*node);
    placed[j] = std::move(node);
  }
  olds = std::move(placed);
}

// --- queries -------------------------------------------------------------------------------------

EventPath DomCore::event_path(uint64_t target, std::string_view name, const EventData& data) const {
  EventPath path;
  const EventInfo* info = find_event(name);
  const MNode* m = find(target);
  if (!info || !m || m->kind != Node::Kind::Element) return path;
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
    e = e->parent ? &element_at_or_above(*e->parent) : nullptr;
  }
  return path;
}

namespace {

void escape(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
}

bool is_void(const MNode& m) {
  static constexpr std::string_view kVoid[] = {"area",   "base",  "br",    "col",  "embed",
                                               "hr",     "img",   "input", "link", "meta",
                                               "source", "track", "wbr"};
  return !m.svg && std::find(std::begin(kVoid), std::end(kVoid), m.text) != std::end(kVoid);
}

void serialise(const MNode& m, std::string& out, bool raw) {
  switch (m.kind) {
    case Node::Kind::Placeholder:
      out += "<!---->";
      return;
    case Node::Kind::Text:
      if (raw)
        out += m.text;
      else
        escape(out, m.text, false);
      return;
    case Node::Kind::Element: {
      out += '<';
      out += m.text;
      for (const Attribute& a : m.attrs) {
        out += ' ';
        out += a.name;
        out += "=\"";
        escape(out, a.value, true);
        out += '"';
      }
      for (const Property& p : m.props) {
        if (p.prop == Prop::Value) {
          out += " value=\"";
          escape(out, p.text, true);
          out += '"';
        } else if (p.flag) {
          out += ' ';
          out += protocol::prop_name(p.prop);
        }
      }
      out += '>';
      if (is_void(m)) return;
      const bool raw_text = !m.svg && (m.text == "style" || m.text == "script");
      for (const auto& c : m.children) serialise(*c, out, raw_text);
      out += "</";
      out += m.text;
      out += '>';
      return;
    }
    case Node::Kind::Fragment:
    case Node::Kind::Component:
      for (const auto& c : m.children) serialise(*c, out, raw);
      return;
  }
}

bool has_class(const MNode& m, std::string_view cls) {
  for (const Attribute& a : m.attrs) {
    if (a.name != "class") continue;
    std::string_view v = a.value;
    while (!v.empty()) {
      const size_t start = v.find_first_not_of(" \t\n\f\r");
      if (start == std::string_view::npos) break;
      v.remove_prefix(start);
      const size_t end = std::min(v.find_first_of(" \t\n\f\r"), v.size());
      if (v.substr(0, end) == cls) return true;
      v.remove_prefix(end);
    }
  }
  return false;
}

void collect_class(const MNode& m, std::string_view cls, std::vector<uint64_t>& out) {
  if (m.kind == Node::Kind::Element && has_class(m, cls)) out.push_back(m.id);
  for (const auto& c : m.children) collect_class(*c, cls, out);
}

}  // namespace

std::string DomCore::html() const {
  std::string out;
  for (const auto& c : root_.children) serialise(*c, out, false);
  return out;
}

std::vector<uint64_t> DomCore::find_class(std::string_view cls) const {
  std::vector<uint64_t> out;
  for (const auto& c : root_.children) collect_class(*c, cls, out);
  return out;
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
std::vector<uint64_t> Dom::find_class(std::string_view cls) const { return core_->find_class(cls); }
EventPath Dom::event_path(uint64_t target, std::string_view name, const EventData& data) const {
  return core_->event_path(target, name, data);
}

void MountedElement::focus() const {
  if (auto d = dom_.lock()) d->focus(id_);
}

void MountedElement::rect(std::function<void(Result<Rect>)> done) const {
  if (auto d = dom_.lock())
    d->rect(id_, std::move(done));
  else
    done(Error("the view is closed"));
}

void Page::eval(std::string script) const {
  if (auto d = dom_.lock()) d->eval(std::move(script), nullptr);
}

void Page::eval(std::string script, std::function<void(Result<std::string>)> done) const {
  if (auto d = dom_.lock())
    d->eval(std::move(script), std::move(done));
  else
    done(Error("the view is closed"));
}

void Page::set_title(std::string title) const {
  if (auto d = dom_.lock()) d->set_title(title);
}

Page current_page() { return detail::g_active ? Page(detail::g_active->weak_from_this()) : Page(); }

}  // namespace korvanta::ui
