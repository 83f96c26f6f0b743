/*
 * Turns a response into wire bytes: write_response_head appends the status line and fields to the
 * caller's buffer, and BodyCursor tracks how far the body has been sent. A caller gathers slices
 * or takes the file part, sends what it can, then reports the count through advance. The cursor
 * rests on a part with bytes left, or is done.
 */
#include "response_writer.hpp"

#include <charconv>
#include <chrono>

#include "syntax.hpp"

namespace orvane {

bool body_forbidden(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

namespace {

void append_status(std::string& out, int status) {
  // Clamped so the code is always three digits: 7 is written as "007" and 1000 as "999".
  const int s = status < 0 ? 0 : status > 999 ? 999 : status;
  const char digits[4] = {static_cast<char>('0' + s / 100), static_cast<char>('0' + s / 10 % 10),
                          static_cast<char>('0' + s % 10), ' '};
  out.append(digits, 4);
}

void append_value(std::string& out, std::string_view v) {
  const std::size_t at = out.size();
  out += v;
  // Two quick searches (find_first_of would search the set once per byte).
  if (v.find('\r') == std::string_view::npos && v.find('\n') == std::string_view::npos) return;
  // Starts at the appended value, leaving earlier line ends in the buffer intact; "a\r\nb" becomes
  // "a", two blanks, "b".
  for (std::size_t i = at; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  append_value(out, value);
  out += "\r\n";
}

}  // namespace

std::string_view current_http_date() {
  thread_local long long cached_second = -1;
  thread_local std::string cached;
  const auto now = std::chrono::system_clock::now();
  const long long second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (second != cached_second) {
    cached = format_http_date(std::chrono::floor<std::chrono::seconds>(now));
    cached_second = second;
  }
  // The view points into this thread's cache, so use it before a later call here reformats the
  // date.
  return cached;
}

void write_response_head(const Response& res, const Framing& framing, std::string& out) {
  const bool no_body = body_forbidden(res.status);
  out += "HTTP/1.1 ";
  append_status(out, res.status);
  out += status_text(res.status);
  out += "\r\n";
  bool has_date = false, has_length = false;
  for (const auto& [name, value] : res.headers.fields()) {
    // Dropped because the framing decides this field below; sending both could contradict.
    if (iequals(name, "Connection")) continue;
    if (iequals(name, "Date")) has_date = true;
    if (iequals(name, "Content-Length")) has_length = true;
    append_field(out, name, value);
  }
  if (!has_date) append_field(out, "Date", current_http_date());
  // A HEAD answer announces the length the GET body would have; an empty one
  // stands for a handler that gave no body to measure.
  const std::uint64_t body_size = res.body.size();
  if (!has_length && !no_body && !(framing.head_only && body_size == 0)) {
    // A 64-bit number has at most 20 digits, so the conversion cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, body_size).ptr;
    append_field(out, "Content-Length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  if (!framing.keep_alive) {
    out += "Connection: close\r\n";
  } else if (framing.http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

const BodyPart* BodyCursor::file_part() const {
  if (done()) return nullptr;
  const BodyPart& p = body_->parts[part_];
  // A source with a descriptor counts as a file even if its bytes are also in memory; slice() must
  // apply the same rule.
  return p.source && (!p.source->data() || p.source->native_handle() >= 0) ? &p : nullptr;
}

Slice BodyCursor::slice(const BodyPart& p, std::uint64_t from) {
  if (!p.source) return Slice{p.bytes.data() + from, static_cast<std::size_t>(p.bytes.size() - from)};
  // In memory, unless the kernel can send it from a file of its own.
  const char* mem = p.source->data();
  if (mem && p.source->native_handle() < 0) return Slice{mem + p.offset + from, static_cast<std::size_t>(p.length - from)};
  // The null pointer, not the zero size, marks a file part and stops gather().
  return Slice{nullptr, 0};
}

void BodyCursor::advance(std::uint64_t n) {
  while (n > 0 && !done()) {
    const std::uint64_t left = body_->parts[part_].size() - offset_;
    if (n < left) {
      offset_ += n;
      return;
    }
    // With parts of 10 and 5 bytes, offset 8 and n = 4, this takes 2, moves to the second part and
    // leaves its offset at 2.
    n -= left;
    ++part_;
    offset_ = 0;
  }
  // done() looks only at the part index, so trailing empty parts must be passed here or the body
  // would never appear finished.
  skip_empty();
}

void BodyCursor::skip_empty() {
  while (!done() && body_->parts[part_].size() == offset_) {
    ++part_;
    offset_ = 0;
  }
}

}  // namespace orvane
