// The element tree that a component returns: elements (HTML, or SVG below an `svg` element),
// text nodes, placeholders, fragments and components.
//
//   el("div").attr("class", "app").on(events::click, handler)
//       .child(component(Sidebar))
//       .child(el("main").attr("class", "main").child(component(Editor, EditorProps{...})))
//
// - Attributes keep their order; an empty value is kept (class=""). `flag(name, b)` is an
//   attribute that is present (with an empty value) exactly while b is true.
// - `value`, `selected` and `muted` are DOM properties, not attributes: the page assigns them,
//   so they change what a control shows even after the user has touched it.
// - Every `text()` child is a text node of its own; adjacent texts are never merged, so one of
//   them can change alone.
// - `nothing()` is a placeholder: it holds a place among its siblings (an empty comment in the
//   page), so a part that comes and goes does not disturb the nodes after it. An empty fragment
//   holds such a placeholder too.
// - Keys: among siblings that all carry keys, a child is matched by key, so a reordered list
//   moves its DOM nodes and keeps its components' state. Elsewhere children are matched by
//   position, and a key that differs at the same position replaces the node: a keyed fragment
//   or component whose key changes is created afresh (new hook state; the old one's drop
//   callbacks run).
// - A component node names a function from props to a tree. When its parent renders again it
//   renders again only when the new props differ from the stored ones by the props type's
//   operator== (define it for equality by identity or bit pattern), or when a signal it read
//   changed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/event.hpp"

namespace korvanta::ui {

class Node;

namespace detail {

class DomCore;

// A component function bound to its props, type-erased.
class ComponentBase {
 public:
  virtual ~ComponentBase() = default;
  // Whether `other` names the same function (and so the same props type).
  virtual bool same_component(const ComponentBase& other) const = 0;
  // Props equality; `other` must be the same component.
  virtual bool same_props(const ComponentBase& other) const = 0;
  virtual Node render() const = 0;
};

template <typename P>
class ComponentWith;
class ComponentWithout;
struct NodeFactory;

}  // namespace detail

struct Attribute {
  std::string name;
  std::string value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

enum class Prop : uint8_t { Value, Selected, Muted };

struct Property {
  Prop prop;
  std::string text;   // Value
  bool flag = false;  // Selected, Muted
  friend bool operator==(const Property&, const Property&) = default;
};

struct Listener {
  std::string_view name;  // one of the names in `events`
  Rules rules;
  std::function<void(const EventData&)> handler;
};

class Node {
 public:
  enum class Kind : uint8_t { Placeholder, Text, Element, Fragment, Component };

  Node() = default;  // a placeholder
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Kind kind() const { return kind_; }

  // Element builders; each returns the node for chaining.
  Node& attr(std::string name, std::string value) &;
  Node& flag(std::string name, bool present) &;
  Node& value(std::string text) &;
  Node& selected(bool on) &;
  Node& muted(bool on) &;
  template <typename Data, typename F>
  Node& on(EventType<Data> type, F handler, Rules rules = {}) &;
  Node& child(Node node) &;  // also for fragments
  Node& children(std::vector<Node> nodes) &;
  Node& text(std::string text) &;  // appends a text node
  // For elements, fragments and components.
  Node& key(std::string key) &;

  Node&& attr(std::string name, std::string v) && {
    return std::move(attr(std::move(name), std::move(v)));
  }
  Node&& flag(std::string name, bool present) && {
    return std::move(flag(std::move(name), present));
  }
  Node&& value(std::string text) && { return std::move(value(std::move(text))); }
  Node&& selected(bool on) && { return std::move(selected(on)); }
  Node&& muted(bool on) && { return std::move(muted(on)); }
  template <typename Data, typename F>
  Node&& on(EventType<Data> type, F handler, Rules rules = {}) && {
    return std::move(on(type, std::move(handler), std::move(rules)));
  }
  Node&& child(Node node) && { return std::move(child(std::move(node))); }
  Node&& children(std::vector<Node> nodes) && { return std::move(children(std::move(nodes))); }
  Node&& text(std::string t) && { return std::move(text(std::move(t))); }
  Node&& key(std::string k) && { return std::move(key(std::move(k))); }

 private:
  friend class detail::DomCore;
  friend struct detail::NodeFactory;

  Node& set_property(Property p);
  Node& add_listener(Listener l);

  Kind kind_ = Kind::Placeholder;
  bool keyed_ = false;
  std::string key_;
  std::string text_;  // a text node's text, an element's tag
  std::vector<Attribute> attrs_;
  std::vector<Property> props_;
  std::vector<Listener> listeners_;
  std::vector<Node> children_;
  std::shared_ptr<const detail::ComponentBase> component_;
};

Node el(std::string tag);
Node text(std::string text);
Node nothing();
Node fragment(std::vector<Node> children);
template <typename... Nodes>
requires(std::is_same_v<std::decay_t<Nodes>, Node>&&...) Node fragment(Nodes&&... nodes) {
  std::vector<Node> v;
  v.reserve(sizeof...(nodes));
  (v.push_back(std::move(nodes)), ...);
  return fragment(std::move(v));
}

// A component with props; P needs operator==.
template <typename P>
Node component(Node (*fn)(const P&), P props);
// A component without props: it renders again only when a signal it read changes.
Node component(Node (*fn)());

// --- implementation ----------------------------------------------------------------------------

namespace detail {

template <typename P>
class ComponentWith final : public ComponentBase {
 public:
  ComponentWith(Node (*fn)(const P&), P props) : fn_(fn), props_(std::move(props)) {}
  bool same_component(const ComponentBase& other) const override {
    const auto* o = dynamic_cast<const ComponentWith*>(&other);
    return o && o->fn_ == fn_;
  }
  bool same_props(const ComponentBase& other) const override {
    return static_cast<const ComponentWith&>(other).props_ == props_;
  }
  Node render() const override { return fn_(props_); }

 private:
  Node (*fn_)(const P&);
  P props_;
};

class ComponentWithout final : public ComponentBase {
 public:
  explicit ComponentWithout(Node (*fn)()) : fn_(fn) {}
  bool same_component(const ComponentBase& other) const override {
    const auto* o = dynamic_cast<const ComponentWithout*>(&other);
    return o && o->fn_ == fn_;
  }
  bool same_props(const ComponentBase&) const override { return true; }
  Node render() const override { return fn_(); }

 private:
  Node (*fn_)();
};

}  // namespace detail

template <typename Data, typename F>
Node& Node::on(EventType<Data> type, F handler, Rules rules) & {
  Listener l{type.name, std::move(rules), {}};
  l.handler = [h = std::move(handler)](const EventData& data) {
    if (const auto* d = std::get_if<Data>(&data)) {
      if constexpr (std::is_invocable_v<const F&, const Data&>)
        h(*d);
      else
        h();
    }
  };
  return add_listener(std::move(l));
}

namespace detail {
struct NodeFactory {
  static Node make(Node::Kind kind, std::string text);
  static Node component(std::shared_ptr<const ComponentBase> c);
};
}  // namespace detail

template <typename P>
Node component(Node (*fn)(const P&), P props) {
  static_assert(
      std::is_convertible_v<decltype(std::declval<const P&>() == std::declval<const P&>()), bool>,
      "component props need operator==");
  return detail::NodeFactory::component(
      std::make_shared<detail::ComponentWith<P>>(fn, std::move(props)));
}

}  // namespace korvanta::ui
