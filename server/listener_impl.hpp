#pragma once
// The inside of a Listener, for the server that accepts on it.

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "listener.hpp"

namespace orvane {

struct Listener::Impl {
  // The listening socket stays with the event loop it was opened on (a socket
  // cannot move to another one on every platform), so the server accepts here.
  boost::asio::io_context ioc{1};
  boost::asio::ip::tcp::acceptor acceptor{ioc};
  std::string address;  // "host:port" as formed from the flags, for error texts
};

}  // namespace orvane
