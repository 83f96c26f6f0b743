/*
 * Builds the JSON bodies for the status and update-check endpoints and hands them to the
 * connection's reply callback. Both handlers fill their own Response through send_json, then move
 * it into reply: the status handler before it returns, the update check from the checker's
 * callback.
 */
#include "api.hpp"

#include <utility>

#include "json.hpp"
#include "release_check.hpp"
#include "version.hpp"

namespace orvane {
namespace {

void send_json(Response& res, std::string body) {
  res.status = 200;
  res.headers.set("Content-Type", "application/json; charset=utf-8");
  res.headers.set("Cache-Control", "no-store");
  res.body.clear();
  res.body.append(std::move(body));
}

}  // namespace

std::string status_reply_json() {
  return JsonObject()
      .add("accounts", false)
      .add("advertising", "web-only-when-configured")
      .add("app", kProductName)
      .add("notes", "browser-local-only")
      .add("ok", true)
      .add("version", kInstalledVersion)
      .str();
}

std::string update_check_reply_json(const UpdateCheckReply& r) {
  JsonObject o;
  o.add("available", r.available).add("configured", r.configured).add("installed", r.installed);
  // An unset value leaves its key out altogether, so a client tests for the key's presence, not
  // for null.
  if (r.download_url) o.add("download_url", *r.download_url);
  if (r.error) o.add("error", *r.error);
  if (r.latest) o.add("latest", *r.latest);
  return o.str();
}

void handle_status(const Request&, Response res, Reply reply) {
  send_json(res, status_reply_json());
  reply(std::move(res));
}

Handler make_update_check_handler(std::shared_ptr<const ReleaseChecker> checker) {
  return [checker = std::move(checker)](const Request& req, Response res, Reply reply) {
    // The callback must be mutable to move res out of its capture; that leaves res spent, so it
    // can answer only once.
    checker->check_async(req, [res = std::move(res), reply = std::move(reply)](UpdateCheckReply result) mutable {
      send_json(res, update_check_reply_json(result));
      reply(std::move(res));
    });
  };
}

}  // namespace orvane
