/*
 * Keeps a running total of the bytes connections hold in unfinished heads and drops the largest
 * holders once it passes the limit. Each report goes through update(), which takes the mutex, to
 * change(), which edits the table and calls enforce() when needed. An entry's index is mirrored in
 * its connection's budget_slot, so finding it takes no search, but whatever moves an entry must
 * rewrite that slot.
 */
#include "head_budget.hpp"

#include <algorithm>
#include <numeric>

#include <boost/asio/post.hpp>

#include "connection.hpp"
#include "platform.hpp"

namespace orvane {

namespace {
constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
}

namespace {
// A total of unfinished heads worth giving back to the system once it is gone.
constexpr std::size_t kWorthReleasing = std::size_t{16} << 20;
}  // namespace

void HeadBudget::update(Connection& conn, std::size_t bytes) {
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    change(conn, bytes);
    peak_ = std::max(peak_, total_);
    // The peak is checked so that small traffic, which often falls back to zero, does not trigger
    // a release each time. The flag carries the decision out of the lock, so other threads can
    // report meanwhile.
    if (total_ == 0 && peak_ >= kWorthReleasing) {
      peak_ = 0;
      release = true;
    }
  }
  if (release) release_free_memory();
}

void HeadBudget::change(Connection& conn, std::size_t bytes) {
  if (conn.budget_dropped) return;  // already on its way out
  if (conn.budget_slot == kNoSlot) {
    if (bytes == 0) return;
    conn.budget_slot = entries_.size();
    entries_.push_back(Entry{&conn, conn.weak_from_this(), bytes, arrivals_++});
    total_ += bytes;
  } else if (bytes == 0) {
    remove(conn.budget_slot);
  } else {
    // A changed size keeps the entry's `since`, so growing a head does not make it count as newer.
    Entry& e = entries_[conn.budget_slot];
    total_ = total_ - e.bytes + bytes;
    e.bytes = bytes;
  }
  if (total_ > limit_) enforce();
}

std::size_t HeadBudget::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

void HeadBudget::remove(std::size_t slot) {
  total_ -= entries_[slot].bytes;
  entries_[slot].conn->budget_slot = kNoSlot;
  // The last entry fills the gap: removing slot 1 of 4 moves entry 3 to slot 1 and tells its
  // connection so.
  if (slot + 1 != entries_.size()) {
    entries_[slot] = std::move(entries_.back());
    entries_[slot].conn->budget_slot = slot;
  }
  entries_.pop_back();
}

void HeadBudget::enforce() {
  // Largest first; of equals, the one that has held its head longest.
  std::vector<std::size_t> order(entries_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Entry &x = entries_[a], &y = entries_[b];
    return x.bytes != y.bytes ? x.bytes > y.bytes : x.since < y.since;
  });
  std::vector<std::shared_ptr<Connection>> chosen;
  std::size_t freed = 0;
  for (std::size_t slot : order) {
    // With a limit of 100 and holders of 60, 40 and 30, the total is 130; dropping the 60 leaves
    // 70 and the loop ends.
    if (total_ - freed <= limit_) break;
    freed += entries_[slot].bytes;
    entries_[slot].conn->budget_dropped = true;
    if (auto c = entries_[slot].owner.lock()) chosen.push_back(std::move(c));
  }
  // Remove from the back so the slots still to remove keep their places.
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].conn->budget_dropped) slots.push_back(i);
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) remove(*it);
  // Posting, unlike a direct call, never runs drop() here, where the mutex is still held.
  for (auto& c : chosen) boost::asio::post(c->executor(), [c] { c->drop(); });
}

}  // namespace orvane
