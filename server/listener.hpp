#pragma once
// The TCP listener: opened from the flags before the banner, served later.

#include <memory>
#include <string>
#include <string_view>

namespace orvane {

class Listener {
 public:
  struct Impl;  // the socket and the event loop that accepts on it (listener.cpp)
  explicit Listener(std::unique_ptr<Impl> impl);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port the operating system bound (differs from the request for port 0).
  unsigned short port() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Splits "host:port" the standard way: the port follows the last colon, an
// IPv6 host is written in brackets. False with the reason in `error`.
bool split_host_port(std::string_view address, std::string& host, std::string& port, std::string& error);

// Opens the listener for "host:port" exactly as the user wrote it. An empty
// host listens on every interface. Returns nullptr and sets `error` to a
// readable text on failure.
std::unique_ptr<Listener> open_listener(const std::string& host, long long port, std::string& error);

}  // namespace orvane
