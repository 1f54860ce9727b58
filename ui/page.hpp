// Handles through which components and tasks act on the page: an element that the page has
// mounted (focus it, ask for its box) and the page itself (evaluate a script, set the window
// title). The operations travel in the next patch batch, after the patches of the flush that
// asked for them, so an element created by that flush exists when they arrive. Handles stay
// safe to use after their view is gone: operations then do nothing and a query fails at once
// (its callback runs before the call returns); queries still pending when the view closes are
// dropped unanswered.
//
// All of it runs on the user-interface thread; answers arrive there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace korvanta::ui {

namespace detail {
class DomCore;
}

// An element's bounding client rectangle in CSS pixels of the page's client area.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An element that the page has created. Cheap to copy and to store in a signal; equal when it
// names the same element of the same view. A default-constructed handle names nothing.
class MountedElement {
 public:
  MountedElement() = default;
  MountedElement(uint64_t id, std::weak_ptr<detail::DomCore> dom) : id_(id), dom_(std::move(dom)) {}

  uint64_t id() const { return id_; }

  // Asks the page to give the element keyboard focus; there is no answer.
  void focus() const;
  // Asks the page for the element's bounding client rectangle. `done` runs later on this thread
  // with the rectangle, or with an error when the element is gone or the page was reloaded.
  void rect(std::function<void(Result<Rect>)> done) const;

  friend bool operator==(const MountedElement& a, const MountedElement& b) {
    return a.id_ == b.id_ && !a.dom_.owner_before(b.dom_) && !b.dom_.owner_before(a.dom_);
  }

 private:
  uint64_t id_ = 0;
  std::weak_ptr<detail::DomCore> dom_;
};

// The page of one view.
class Page {
 public:
  Page() = default;
  explicit Page(std::weak_ptr<detail::DomCore> dom) : dom_(std::move(dom)) {}

  // Evaluates a script in the page; its result and failures are ignored.
  void eval(const std::string& script) const;
  // Evaluates a script; `done` runs later with the JSON text of its value (JSON.stringify;
  // "null" for undefined) or with the error the script threw.
  void eval(const std::string& script, std::function<void(Result<std::string>)> done) const;
  // Sets the title of the window that shows the page.
  void set_title(const std::string& title) const;

 private:
  std::weak_ptr<detail::DomCore> dom_;
};

// The page of the view that is rendering, dispatching an event or running effects right now;
// an empty Page (whose operations do nothing) at any other time.
Page current_page();

}  // namespace korvanta::ui
