/*
 * Builds element trees in place. Each builder method changes the node it is called on and returns
 * that node, and the rvalue overloads in the header forward to these. Attributes and children are
 * appended in call order, while properties and listeners go through one replace-or-add step.
 * Asserts restrict builders to the node kinds that can hold what they add. The free functions
 * start a chain through NodeFactory, which may set the private fields.
 */
#include "ui/node.hpp"

#include <cassert>
#include <utility>
#include <vector>

namespace korvanta::ui {

namespace {

// Puts `item` in place of the entry with the same key, or after the others when there is none.
template <typename T, typename Key>
void replace_or_add(std::vector<T>& list, T item, Key key) {
  for (T& e : list)
    if (key(e) == key(item)) {
      // The replaced entry keeps its position: value("a"), muted(true), value("b") leaves Value
      // first, now holding "b".
      e = std::move(item);
      return;
    }
  list.push_back(std::move(item));
}

}  // namespace

Node& Node::attr(std::string name, std::string v) & {
  assert(kind_ == Kind::Element);
  attrs_.push_back({std::move(name), std::move(v)});
  return *this;
}

Node& Node::flag(std::string name, bool present) & {
  if (present) attr(std::move(name), "");
  return *this;
}

Node& Node::set_property(Property p) {
  assert(kind_ == Kind::Element);
  replace_or_add(props_, std::move(p), [](const Property& q) { return q.prop; });
  return *this;
}

Node& Node::value(std::string t) & { return set_property({Prop::Value, std::move(t), false}); }
Node& Node::selected(bool on) & { return set_property({Prop::Selected, {}, on}); }
Node& Node::muted(bool on) & { return set_property({Prop::Muted, {}, on}); }

Node& Node::add_listener(Listener l) {
  assert(kind_ == Kind::Element);
  // One listener per event name: a second one replaces the first.
  replace_or_add(listeners_, std::move(l), [](const Listener& m) { return m.name; });
  return *this;
}

Node& Node::child(Node node) & {
  assert(kind_ == Kind::Element || kind_ == Kind::Fragment);
  children_.push_back(std::move(node));
  return *this;
}

Node& Node::children(std::vector<Node> nodes) & {
  assert(kind_ == Kind::Element || kind_ == Kind::Fragment);
  // Into an empty node the whole vector is taken over without moving the nodes one by one;
  // otherwise they follow the children already there.
  if (children_.empty()) {
    children_ = std::move(nodes);
  } else {
    for (Node& n : nodes) children_.push_back(std::move(n));
  }
  return *this;
}

Node& Node::text(std::string t) & {
  return child(detail::NodeFactory::make(Kind::Text, std::move(t)));
}

Node& Node::key(std::string k) & {
  assert(kind_ == Kind::Element || kind_ == Kind::Fragment || kind_ == Kind::Component);
  key_ = std::move(k);
  // A flag of its own, since key_ is empty in an unkeyed node and an empty string can be a key
  // too.
  keyed_ = true;
  return *this;
}

namespace detail {

Node NodeFactory::make(Node::Kind kind, std::string text) {
  Node n;
  n.kind_ = kind;
  n.text_ = std::move(text);
  return n;
}

Node NodeFactory::component(std::shared_ptr<const ComponentBase> c) {
  Node n;
  n.kind_ = Node::Kind::Component;
  n.component_ = std::move(c);
  return n;
}

}  // namespace detail

Node el(std::string tag) { return detail::NodeFactory::make(Node::Kind::Element, std::move(tag)); }
Node text(std::string t) { return detail::NodeFactory::make(Node::Kind::Text, std::move(t)); }
Node nothing() { return Node(); }

Node fragment(std::vector<Node> children) {
  Node n = detail::NodeFactory::make(Node::Kind::Fragment, {});
  n.children(std::move(children));
  return n;
}

// The function pointer is the identity: same_component compares it, so two nodes made from one
// function match.
Node component(Node (*fn)()) {
  return detail::NodeFactory::component(std::make_shared<detail::ComponentWithout>(fn));
}

}  // namespace korvanta::ui
