/*
 * Implements the header lists, the path accessor and the two ready-made answers for errors and
 * redirects. Header lookups are linear scans that ignore case and keep the fields in order. The
 * answer builders change a response that already carries headers, so they replace the fields they
 * care about and leave the others alone.
 */
#include "http_types.hpp"

#include <algorithm>

#include "syntax.hpp"
#include "url.hpp"

namespace orvane {

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (iequals(k, name)) return v;
  // An absent field and one with an empty value look the same here; has() tells them apart.
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return iequals(f.first, name); });
}

void Headers::set(std::string_view name, std::string value) {
  erase(name);
  add(name, std::move(value));
}

void Headers::add(std::string_view name, std::string value) {
  // Room for what a typical answer carries, in one allocation.
  if (fields_.empty()) fields_.reserve(12);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return iequals(f.first, name); });
}

std::string_view RequestHeaders::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (iequals(k, name)) return v;
  return {};
}

bool RequestHeaders::has(std::string_view name) const { return count(name) > 0; }

std::size_t RequestHeaders::count(std::string_view name) const {
  // Counts repeats, which get() hides by returning the first match only: two Host fields give 2.
  return static_cast<std::size_t>(
      std::count_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); }));
}

std::string Request::escaped_path() const {
  // The received spelling wins over a computed one, since decoding loses it: "%2F" and "/" both
  // decode to "/". Escaping `path` is the last resort, for requests built without either received
  // form.
  if (!raw_path.empty()) return raw_path;
  if (!escaped.empty()) return std::string(escaped);
  return escape_path(path);
}

void plain_error(Response& res, int status, std::string_view message) {
  // A length set for an earlier body would not match the message written below.
  res.headers.erase("Content-Length");
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.status = status;
  res.body.clear();
  res.body.append(std::string(message) + "\n");
}

void moved_permanently(Response& res, std::string location, RedirectBody body, std::string_view method) {
  res.status = 301;
  res.body.clear();
  if (body == RedirectBody::link_page) {
    // HEAD gets the type a GET would get, but no page; other methods get neither.
    if (method == "GET" || method == "HEAD") res.headers.set("Content-Type", "text/html; charset=utf-8");
    if (method == "GET") res.body.append("<a href=\"" + html_escape(location) + "\">Moved Permanently</a>.\n");
  }
  // This must stay last, as the move empties `location`, which the link page above still reads.
  res.headers.set("Location", std::move(location));
}

}  // namespace orvane
