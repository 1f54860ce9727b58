// The inside of a view, shared by the files that implement dom.hpp and component.hpp and by
// nothing else: the mounted tree (MNode), component instances with their hooks (Instance,
// EffectNode) and the view itself (DomCore). Its members live in four files, one job each:
//   dom.cpp        the view's life, the flush, the messages from the page, element operations
//   component.cpp  component instances and their hooks
//   diff.cpp       building the mounted tree and diffing renders into patches (keyed children,
//                  the longest increasing subsequence)
//   html.cpp       the HTML serialiser and the class queries of tests
// Everything here runs on the user-interface thread.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/protocol.hpp"

namespace korvanta::ui::detail {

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

// The instance whose hooks are being called (component.cpp), and the view that renders,
// dispatches or runs effects now (dom.cpp): both of the user-interface thread.
extern thread_local Instance* g_rendering;
extern thread_local DomCore* g_active;

// A misuse of the layer that cannot be answered (a hook outside a render, hooks out of order):
// printed, then the process ends.
[[noreturn]] void fault(const char* what);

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
  void eval(const std::string& script, std::function<void(Result<std::string>)> done);
  void set_title(const std::string& title) {
    check_thread(owner_);
    bridge_.set_title(title);
  }
  // The bridge's routes, for `use_route`.
  uint64_t add_route(std::string name, RouteHandler handler) {
    check_thread(owner_);
    return bridge_.add_route(std::move(name), std::move(handler));
  }
  void remove_route(uint64_t id) {
    check_thread(owner_);
    bridge_.remove_route(id);
  }

  std::string html() const;
  std::vector<uint64_t> find_class(std::string_view cls) const;
  void count_render() { ++renders_; }
  uint64_t renders() const { return renders_; }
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
  uint64_t renders_ = 0;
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

// The listener of an element for an event name, or null.
const Listener* find_listener(const MNode& m, std::string_view name);

// The nearest element at or above `m` (the page's container at the top).
const MNode& element_at_or_above(const MNode& m);

}  // namespace korvanta::ui::detail
