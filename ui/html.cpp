// The mounted tree as HTML, and the elements of a class: what unit tests check a view by
// without a browser.
#include <algorithm>
#include <iterator>

#include "ui/dom_internal.hpp"

namespace korvanta::ui::detail {

namespace {

// Attribute values are written between double quotes, so only there does a quote become &quot;; in
// text it falls through to the default case and stays as it is.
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

// For an element, m.text holds the tag name. An svg element never counts as void, so a childless
// svg line still gets its closing tag.
bool is_void(const MNode& m) {
  static constexpr std::string_view kVoid[] = {"area",   "base",  "br",    "col",  "embed",
                                               "hr",     "img",   "input", "link", "meta",
                                               "source", "track", "wbr"};
  return !m.svg && std::find(std::begin(kVoid), std::end(kVoid), m.text) != std::end(kVoid);
}

// Appends m and its subtree to out in document order. raw says that the nearest enclosing element
// is a style or script, whose text must go out unescaped, as entities are not decoded there.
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
      // Properties follow the attributes. Value is written even when empty, while a flag appears
      // as a bare name when true and not at all when false.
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
      // Fragments and components have no tag of their own, so raw passes through them unchanged to
      // the text below.
      for (const auto& c : m.children) serialise(*c, out, raw);
      return;
  }
}

// Compares whole tokens split at HTML whitespace: in "axis big", "big" matches and "ax" does not.
// A token is never empty, so an empty cls matches nothing.
bool has_class(const MNode& m, std::string_view cls) {
  for (const Attribute& a : m.attrs) {
    if (a.name != "class") continue;
    std::string_view v = a.value;
    while (!v.empty()) {
      const size_t start = v.find_first_not_of(" \t\n\f\r");
      if (start == std::string_view::npos) break;
      v.remove_prefix(start);
      // For the last token find_first_of gives npos, which min turns into the remaining length so
      // that remove_prefix stays in range.
      const size_t end = std::min(v.find_first_of(" \t\n\f\r"), v.size());
      if (v.substr(0, end) == cls) return true;
      v.remove_prefix(end);
    }
  }
  return false;
}

// Visits a parent before its children, so the ids come out in document order.
void collect_class(const MNode& m, std::string_view cls, std::vector<uint64_t>& out) {
  if (m.kind == Node::Kind::Element && has_class(m, cls)) out.push_back(m.id);
  for (const auto& c : m.children) collect_class(*c, cls, out);
}

}  // namespace

// Starts at the children of root_, so the root itself adds no markup.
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

}  // namespace korvanta::ui::detail
