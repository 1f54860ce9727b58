// Component instances and their hooks (component.hpp): a render calls the hooks of the
// instance being rendered, in the order of its first render.
#include "ui/dom_internal.hpp"

namespace korvanta::ui::detail {

// Hooks take no instance argument: they find theirs through this pointer, and a null one makes
// `rendering` abort.
thread_local Instance* g_rendering = nullptr;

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

}  // namespace

Node Instance::render() {
  Rendering scope(this);
  Run run(*this);
  // Each render walks the stored hooks again from slot 0.
  next_hook = 0;
  dom.count_render();
  Node out = node->component->render();
  // `next_hook` catches a wrong or an extra hook when it is called; only this check catches a
  // missing one. With three stored hooks, a later render that calls two ends with `next_hook` at 2
  // and aborts here.
  if (rendered && next_hook != hooks.size())
    fault("a component called its hooks in another order than on its first render");
  rendered = true;
  return out;
}

// The order matters. `alive` is cleared first, so a mark that arrives during the teardown queues
// no render. Hook values and contexts are released only after the drop callbacks, which may still
// use references that `use_once` or `provide_context` gave them.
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
  // The slot is taken before its value exists. The caller sees null, creates the value and stores
  // it with `fill_hook` by index, which stays right even if the vector grows in between.
  in.hooks.push_back({tag, nullptr});
  return {i, nullptr};
}

void* fill_hook(size_t index, std::shared_ptr<void> value) {
  Instance& in = rendering();
  in.hooks[index].value = std::move(value);
  // Points at the separately owned value, not into `hooks`, so references handed out by earlier
  // hooks survive the vector's growth.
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
  // The search starts at the rendering instance itself. Within one instance the first value
  // provided under a tag wins.
  for (const Instance* i = &rendering(); i; i = i->parent)
    for (const auto& [t, v] : i->contexts)
      if (t == tag) return v;
  return nullptr;
}

void missing_context() { fault("use_context: no component above provides this context"); }

}  // namespace korvanta::ui::detail

namespace korvanta::ui {

void use_route(std::string name, RouteHandler handler) {
  using namespace detail;
  const auto slot = next_hook(&HookTag<RouteHook>::id);
  if (slot.value) return;
  Instance& in = rendering();
  const uint64_t id = in.dom.add_route(std::move(name), std::move(handler));
  // The view outlives its instances' drops, and its bridge outlives the view.
  in.drops.push_back([&dom = in.dom, id] { dom.remove_route(id); });
  // The value itself is never read: a non-null slot tells later renders that the route exists.
  // Left null, the next render would add another.
  fill_hook(slot.index, std::make_shared<char>(0));
}

}  // namespace korvanta::ui
