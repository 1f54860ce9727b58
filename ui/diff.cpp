// Building the mounted tree from a render and diffing later renders against it: each change
// becomes the patch operations the page applies, with keyed children matched by key and moved
// as little as the longest run that kept its order allows.
#include <algorithm>

#include "ui/dom_internal.hpp"

namespace korvanta::ui::detail {

// Fragments and components have no node in the page, so patches name the nearest element instead.
// The climb has no null check: the parent chain must end in an element, as it does at the core's
// root.
const MNode& element_at_or_above(const MNode& m) {
  const MNode* n = &m;
  while (n->kind != Node::Kind::Element) n = n->parent;
  return *n;
}

namespace {

// Calling front() here relies on each fragment and component holding at least one child. build and
// patch keep that true by giving an empty fragment a default node.
uint64_t first_dom(const MNode& m) {
  const MNode* n = &m;
  while (n->kind == Node::Kind::Fragment || n->kind == Node::Kind::Component)
    n = n->children.front().get();
  return n->id;
}

// The first DOM node after m's range among the page's siblings; none when m's range ends its
// DOM parent.
std::optional<uint64_t> after(const MNode& m) {
  // While c is the last child of a fragment or component, the next sibling in the page may belong
  // to an outer range, so the search climbs until it reaches an element. With a fragment [x, y]
  // followed by z in one ul, after(y) finds nothing beside y, climbs to the fragment and returns
  // z.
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

// The tag foreignObject is itself an SVG element, but what it holds is HTML again, hence the
// exception for its children.
bool in_svg(const MNode* parent) {
  if (!parent) return false;
  const MNode& e = element_at_or_above(*parent);
  return e.svg && e.text != "foreignObject";
}

// Indices j (of src) that form a longest increasing subsequence of the matched old positions;
// those children keep their place and all others move.
std::vector<char> longest_increasing(const std::vector<ptrdiff_t>& src) {
  // tails[k] is the index where the run of length k + 1 with the smallest last position ends, and
  // prev links an index to the one before it in its run. For src {2, 0, 1} tails goes {0}, {1},
  // {1, 2}, and the result is {0, 1, 1}: only the first child moves.
  std::vector<size_t> tails;
  std::vector<ptrdiff_t> prev(src.size(), -1);
  for (size_t j = 0; j < src.size(); ++j) {
    // A new child has no old position, so it is never marked as staying.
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
  // The run has to be read back through prev, because tails may mix runs. For src {1, 2, 0} it
  // ends as {2, 1}, while the chain from its last entry gives the indices 1 and 0.
  for (ptrdiff_t j = tails.empty() ? -1 : static_cast<ptrdiff_t>(tails.back()); j >= 0;
       j = prev[static_cast<size_t>(j)])
    keep[static_cast<size_t>(j)] = 1;
  return keep;
}

}  // namespace

// The map holds a raw pointer, which stays valid when the owning unique_ptr moves between slots.
// unmount has to erase the entry before the node is freed.
uint64_t DomCore::new_id(MNode& m) {
  m.id = ++next_id_;
  ids_[m.id] = &m;
  return m.id;
}

// True means the old node can be updated in place. Attributes, text and props don't count, as
// patch handles those, but a changed key alone is enough to force a new node and new component
// state.
bool DomCore::same(const MNode& o, const Node& n) {
  if (o.kind != n.kind_ || o.keyed != n.keyed_ || o.key != n.key_) return false;
  if (o.kind == Node::Kind::Element) return o.text == n.text_;
  if (o.kind == Node::Kind::Component) return o.component->same_component(*n.component_);
  return true;
}

// Parents take their id before their children, so ids follow document order. Components render
// during the build, yet no patch is written: the caller has to follow with emit and insert_range.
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
      // Set before the children are built, since they read this flag through in_svg.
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
      // The instance is stored before it renders so that components nested in its output find it
      // as their enclosing instance. Its order number is taken first too, so it is lower than
      // theirs.
      m->instance =
          std::make_shared<Instance>(*this, enclosing_instance(parent), m.get(), ++next_order_);
      Node out = m->instance->render();
      m->children.push_back(build(std::move(out), m.get()));
      break;
    }
  }
  return m;
}

// Children are inserted into their element here, but the topmost nodes of m are left loose. The
// caller places them with insert_range, so the page receives a finished subtree in one step.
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
        // The mounted event is never sent to the page as a listener. Before the page is ready
        // nothing is queued, because on_ready emits the whole tree again and queues the handlers
        // then.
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

// The same anchor serves all children of a range: putting x before z and then y before z gives x,
// y, z.
void DomCore::insert_range(const MNode& m, uint64_t parent, std::optional<uint64_t> before) {
  if (m.kind == Node::Kind::Fragment || m.kind == Node::Kind::Component) {
    for (const auto& c : m.children) insert_range(*c, parent, before);
    return;
  }
  patches_.insert(parent, m.id, before);
}

// Only the topmost DOM nodes are named, since removing an element takes its descendants with it.
void DomCore::remove_dom(const MNode& m) {
  if (m.kind == Node::Kind::Fragment || m.kind == Node::Kind::Component) {
    for (const auto& c : m.children) remove_dom(*c);
    return;
  }
  patches_.remove(m.id);
}

// Works from the inside out, so nested instances are dropped before the one around them. The nodes
// themselves are not freed here; the caller has to clear or overwrite the slot.
void DomCore::unmount(MNode& m) {
  for (auto& c : m.children) unmount(*c);
  if (m.id) ids_.erase(m.id);
  if (m.instance) m.instance->drop();
}

void DomCore::remove(MNode& m) {
  remove_dom(m);
  unmount(m);
}

// The old node serves as the anchor for the new one, so it must stay in the page until the insert
// is written. For a placeholder 3 giving way to element 5 the page gets insert 5 before 3, then
// remove 3.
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

// Takes the slot and not the node because a mismatch puts another node into it. n is used up
// either way.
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
      // Equal props end the descent here unless the instance is stale, so a parent's render does
      // not run through children that have nothing new.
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
  // The comparison depends on order, so attributes that only changed places enter this block but
  // send nothing. The old list is needed for both loops and may be overwritten only after them.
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
    // A property that the new render no longer names is sent with an empty value and false, as
    // there is no separate operation for taking it away.
    for (const Property& p : o.props)
      if (find_prop(n.props_, p.prop) == n.props_.end()) patches_.prop(o.id, {p.prop, {}, false});
    o.props = std::move(n.props_);
  }

  // Handlers are closures of the new render and replace the old ones silently; the page hears
  // only of listeners that come, go or change their rules.
  for (const Listener& l : n.listeners_) {
    if (l.name == events::mounted.name) continue;
    const Listener* old = find_listener(o, l.name);
    // A listener whose rules changed is sent again under the same name, with no unlisten before
    // it.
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
  // One child without a key on either side sends the whole list down the positional path.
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
    // The anchor lies outside p, so it stays valid for all appended children, each of which lands
    // right before it and after the previous one.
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
  // src[j] is the old index of new child j, or -1 when it has to be built.
  std::vector<ptrdiff_t> src(news.size(), -1);
  {
    // The views point into the old nodes' keys, so no lookup may follow the compaction below,
    // which frees removed nodes. emplace keeps the first of several equal old keys; the others
    // find no match and are removed.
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
      // With a, b, c becoming a, x, c, b goes and c moves from index 1 past the gap: remap turns
      // src {0, -1, 2} into {0, -1, 1}.
      remap[i] = kept;
      if (kept != i) olds[kept] = std::move(olds[i]);
      ++kept;
    }
    olds.resize(kept);
    for (auto& s : src)
      if (s >= 0) s = static_cast<ptrdiff_t>(remap[static_cast<size_t>(s)]);
  }

  // Patching comes before any move because after() searches p.children, which is still complete
  // and in page order here. It also settles which DOM node each child begins with before first_dom
  // is used as an anchor.
  for (size_t j = 0; j < news.size(); ++j)
    if (src[j] >= 0) patch(olds[static_cast<size_t>(src[j])], std::move(news[j]));

  // Place from the end: each child goes before the one after it unless it already stands in
  // the longest run of children that kept their order.
  const std::vector<char> stays = longest_increasing(src);
  auto anchor = end_of(p);
  const uint64_t dom_parent = element_at_or_above(p).id;
  std::vector<std::unique_ptr<MNode>> placed(news.size());
  // For a, b, c turned into c, b, a, src is {2, 1, 0} and only a stays. Going backwards, a becomes
  // the anchor, b is inserted before a, then c before b: two moves.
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

}  // namespace korvanta::ui::detail
