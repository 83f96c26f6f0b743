#pragma once
// The two JSON endpoints.

#include <memory>
#include <string>

#include "http_types.hpp"

namespace orvane {

class ReleaseChecker;
struct UpdateCheckReply;

// The bodies of the two replies, line feed included.
std::string status_reply_json();
std::string update_check_reply_json(const UpdateCheckReply& reply);

// GET /api/status: the fixed status reply.
void handle_status(const Request& req, Response res, Reply reply);

// GET /api/update-check: the release check runs without holding a connection
// thread; the reply is sent when it is done (from another thread). A closed
// client connection cancels the outgoing request.
Handler make_update_check_handler(std::shared_ptr<const ReleaseChecker> checker);

}  // namespace orvane
