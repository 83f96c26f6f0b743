#pragma once
// The memory that holds unfinished request heads, all connections together.
// Past the budget, the connections holding the largest heads are closed until
// the rest fits again: they cost the most and are the likeliest to be an
// attack, and a client that sends its head in one piece never waits here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane {

class Connection;

class HeadBudget {
 public:
  explicit HeadBudget(std::size_t limit) : limit_(limit) {}

  // `conn` now holds `bytes` of unfinished head (0: none). From the
  // connection's own thread; a chosen connection is closed on its thread.
  // When a large total has gone, the freed memory goes back to the system.
  void update(Connection& conn, std::size_t bytes);
  std::size_t held() const;

 private:
  struct Entry {
    Connection* conn;
    std::weak_ptr<Connection> owner;
    std::size_t bytes;
    std::uint64_t since;  // order of arrival, for ties
  };
  void change(Connection& conn, std::size_t bytes);
  void remove(std::size_t slot);
  void enforce();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::size_t peak_ = 0;  // since memory was last given back
  std::uint64_t arrivals_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace orvane
