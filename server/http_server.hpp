#pragma once
// Accept loop and one session per connection, with the header deadline, the
// idle deadline and the header-size limit.

#include <chrono>
#include <cstddef>
#include <string>

#include "http_types.hpp"

namespace orvane {

class Logger;

struct ServerLimits {
  std::chrono::nanoseconds header_timeout = std::chrono::seconds(8);
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  std::size_t max_header_bytes = 1048576 + 4096;
};

class Listener;  // an open TCP listener (opened before the banner)

// Opens the listener for "host:port" exactly as the user wrote it.
// Returns nullptr and sets `error` to a readable text on failure.
std::unique_ptr<Listener> open_listener(const std::string& host, long long port, std::string& error);

// Serves until the listener fails; returns the error text.
std::string serve(Listener& listener, Handler handler, ServerLimits limits, Logger& log);

}  // namespace orvane
