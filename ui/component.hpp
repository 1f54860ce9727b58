// Hooks: what a component instance keeps from one render to the next.
//
// Hooks are called during a component's render, in the same order on every render (never inside
// a condition or a loop whose length changes); each is created on the instance's first render
// and afterwards returns what it stored. Breaking the order aborts with a diagnostic, because a
// hook would otherwise hand out another hook's state.
//
//   use_state(initial)      a signal owned by the instance (initial is used on the first render)
//   use_memo(fn)            a memo owned by the instance; fn is the first render's
//   use_effect(fn)          runs fn after the render that created it (after that render's patches
//                           and mounted handlers) and again whenever a signal or memo it read
//                           changed; stops when the instance is dropped
//   use_once(fn)            runs fn on the first render and returns a reference to its result
//   use_drop(fn)            runs fn when the instance is dropped (unmounted, or remounted by a
//                           key change); descendants are dropped before their ancestors
//   provide_context(value)  makes the first render's value visible to this instance and every
//                           instance below it
//   use_context<T>()        the nearest provided T, from this instance upward; aborts when no
//                           instance above provides one
//   use_context_handle<T>() the same T as a shared pointer: what the closures of a render
//                           (handlers, tasks) keep of it, one pointer whatever a copy of T costs
//   use_route(name, fn)     serves the page's requests under "/name/" through fn (bridge.hpp)
//                           from the first render until the instance is dropped; the first
//                           render's fn is kept
//
// Trap: the arguments of use_state and provide_context are evaluated on every render, although
// only the first render's are kept. Make a costly or effectful value once with use_once:
//
//   const Session& session = use_once([] { return Session::start(); });
//   provide_context(session);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ui/bridge.hpp"
#include "ui/reactive.hpp"

namespace korvanta::ui {

namespace detail {

// A distinct address per hook kind and value type, to check the order of hooks.
template <typename T>
struct HookTag {
  static inline const char id = 0;
};

struct HookSlot {
  size_t index;
  void* value;  // null on the instance's first render
};

// The next hook of the rendering instance. Aborts outside a render and when the order changed.
HookSlot next_hook(const void* tag);
void* fill_hook(size_t index, std::shared_ptr<void> value);

// Ties an observer to the rendering instance, which disposes of it when dropped.
void own_observer(std::shared_ptr<Observer> observer);
// An effect of the rendering instance, queued for its first run.
std::shared_ptr<void> make_effect(std::function<void()> fn);
void add_drop(std::function<void()> fn);
void provide(const void* tag, std::shared_ptr<void> value);
// The nearest value provided under `tag`, from the rendering instance upward.
std::shared_ptr<void> lookup(const void* tag);
[[noreturn]] void missing_context();

template <typename T>
struct StateHook {};
template <typename T>
struct MemoHook {};
struct EffectHook {};
template <typename T>
struct OnceHook {};
struct DropHook {};
template <typename T>
struct ProvideHook {};
template <typename T>
struct ContextHook {};
template <typename T>
struct ContextKey {};
struct RouteHook {};

}  // namespace detail

template <typename T>
Signal<T> use_state(T initial) {
  const auto slot = detail::next_hook(&detail::HookTag<detail::StateHook<T>>::id);
  void* v = slot.value
                ? slot.value
                : detail::fill_hook(slot.index, std::make_shared<Signal<T>>(std::move(initial)));
  return *static_cast<Signal<T>*>(v);
}

template <typename F>
auto use_memo(F compute) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  const auto slot = detail::next_hook(&detail::HookTag<detail::MemoHook<T>>::id);
  if (slot.value) return *static_cast<Memo<T>*>(slot.value);
  Memo<T> memo{std::function<T()>(std::move(compute))};
  detail::own_observer(memo.observer());
  detail::fill_hook(slot.index, std::make_shared<Memo<T>>(memo));
  return memo;
}

template <typename F>
void use_effect(F fn) {
  const auto slot = detail::next_hook(&detail::HookTag<detail::EffectHook>::id);
  if (!slot.value)
    detail::fill_hook(slot.index, detail::make_effect(std::function<void()>(std::move(fn))));
}

template <typename F>
decltype(auto) use_once(F fn) {
  using R = std::invoke_result_t<F&>;
  const auto slot = detail::next_hook(&detail::HookTag<detail::OnceHook<R>>::id);
  if constexpr (std::is_void_v<R>) {
    if (!slot.value) {
      fn();
      detail::fill_hook(slot.index, std::make_shared<char>(0));
    }
  } else {
    void* v = slot.value ? slot.value : detail::fill_hook(slot.index, std::make_shared<R>(fn()));
    return *static_cast<R*>(v);
  }
}

template <typename F>
void use_drop(F fn) {
  const auto slot = detail::next_hook(&detail::HookTag<detail::DropHook>::id);
  if (slot.value) return;
  detail::add_drop(std::function<void()>(std::move(fn)));
  detail::fill_hook(slot.index, std::make_shared<char>(0));
}

template <typename T>
const T& provide_context(T value) {
  const auto slot = detail::next_hook(&detail::HookTag<detail::ProvideHook<T>>::id);
  if (slot.value) return *static_cast<T*>(slot.value);
  auto stored = std::make_shared<T>(std::move(value));
  detail::provide(&detail::HookTag<detail::ContextKey<T>>::id, stored);
  return *static_cast<T*>(detail::fill_hook(slot.index, stored));
}

template <typename T>
const std::shared_ptr<const T>& use_context_handle() {
  const auto slot = detail::next_hook(&detail::HookTag<detail::ContextHook<T>>::id);
  if (slot.value) return *static_cast<std::shared_ptr<const T>*>(slot.value);
  std::shared_ptr<const T> found =
      std::static_pointer_cast<T>(detail::lookup(&detail::HookTag<detail::ContextKey<T>>::id));
  if (!found) detail::missing_context();
  return *static_cast<std::shared_ptr<const T>*>(
      detail::fill_hook(slot.index, std::make_shared<std::shared_ptr<const T>>(std::move(found))));
}

template <typename T>
const T& use_context() {
  return *use_context_handle<T>();
}

void use_route(std::string name, RouteHandler handler);

}  // namespace korvanta::ui
