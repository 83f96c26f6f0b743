#pragma once
// The two JSON endpoints.

#include <memory>

#include "http_types.hpp"

namespace orvane {

class ReleaseChecker;

// GET /api/status: the fixed status reply.
void handle_status(const Request& req, Response res, Reply reply);

// GET /api/update-check: runs the release check off the connection threads and
// replies when it is done; a closed client connection cancels the outgoing request.
Handler make_update_check_handler(std::shared_ptr<const ReleaseChecker> checker);

}  // namespace orvane
