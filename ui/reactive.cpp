#include "ui/reactive.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvanta::ui::detail {

namespace {
thread_local Observer* g_running = nullptr;
}  // namespace

void check_thread(std::thread::id owner) {
  if (std::this_thread::get_id() == owner) return;
  std::fputs(
      "korvanta: a signal, memo or view of the user-interface thread was used on another thread\n",
      stderr);
  std::abort();
}

Untracked::Untracked() : previous_(g_running) { g_running = nullptr; }
Untracked::~Untracked() { g_running = previous_; }

bool Source::track() const {
  Observer* o = g_running;
  if (!o) return false;
  for (Sub& s : subs_) {
    if (s.raw != o) continue;
    if (s.epoch == o->epoch_ && !s.weak.expired()) return false;
    // An entry of an earlier run (or of a dead observer at the same address): renew it.
    s.weak = o->weak_from_this();
    s.epoch = o->epoch_;
    return true;
  }
  subs_.push_back({o, o->weak_from_this(), o->epoch_});
  return true;
}

void Source::notify(State state) const {
  // Entries of dead observers and of runs that did not read this source again are dropped.
  std::vector<std::shared_ptr<Observer>> targets;
  size_t kept = 0;
  for (Sub& s : subs_) {
    std::shared_ptr<Observer> o = s.weak.lock();
    if (!o || o->disposed_ || s.epoch != o->epoch_) continue;
    subs_[kept++] = s;
    targets.push_back(std::move(o));
  }
  subs_.resize(kept);
  for (const auto& o : targets) o->mark(state);
}

void Observer::mark(State s) {
  if (disposed_ || s <= state_) return;
  const bool was_clean = state_ == State::Clean;
  state_ = s;
  if (was_clean) on_marked();
}

bool Observer::stale() {
  if (disposed_) return false;
  if (state_ == State::Dirty) return true;
  if (state_ == State::Clean) return false;
  // Check: one of the memos read last time may have changed. Refreshing a memo whose value
  // changed marks this observer Dirty.
  for (size_t i = 0; i < memos_read_.size(); ++i) {
    if (auto m = memos_read_[i].lock()) m->refresh();
    if (state_ == State::Dirty) return true;
  }
  state_ = State::Clean;
  return false;
}

void Observer::dispose() {
  disposed_ = true;
  state_ = State::Clean;
  ++epoch_;
  memos_read_.clear();
}

Observer::Run::Run(Observer& o) : previous_(g_running) {
  ++o.epoch_;
  o.memos_read_.clear();
  o.state_ = State::Clean;
  g_running = &o;
}

Observer::Run::~Run() { g_running = previous_; }

void MemoBase::on_marked() { notify(State::Check); }

void MemoBase::track_memo() const {
  Observer* reader = g_running;
  if (!track() || !reader) return;
  // Observer is a base of this memo; shared_from_this yields the memo's own control block.
  auto self = std::static_pointer_cast<MemoBase>(
      std::const_pointer_cast<Observer>(static_cast<const Observer*>(this)->shared_from_this()));
  reader->memos_read_.push_back(self);
}

}  // namespace korvanta::ui::detail
