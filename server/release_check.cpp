/*
 * Tells whether a newer release is published, from a JSON manifest whose address comes from the
 * environment. An address that passes the checks yields its authority, which later forms the
 * download link; the manifest is then fetched through the client, with a scanner that lets the
 * transfer stop once the first JSON value has ended. The completion callback turns the outcome,
 * status and body into an error text, or decodes the version and compares it with the installed
 * one. The blocking check is the asynchronous one plus a promise. One reply object is moved along
 * the whole path, and each path ends in a single call of `done`.
 */
#include "release_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <future>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest_client.hpp"
#include "platform.hpp"
#include "syntax.hpp"
#include "version.hpp"

namespace orvane {
namespace {

// Splits a text that matches the version pattern into its three digit runs.
std::vector<std::string_view> version_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character, so the end of the text closes the last run as a full
  // stop closes the others: "1.20.3" gives "1", "20" and "3". The parts are views, so the text
  // must outlive them.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// An unsigned decimal of at most 32 bits; leading zeros allowed.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot overflow: 4294967295 passes, 4294967296 gives nothing. The characters
    // must already be known to be digits.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// reg-name characters besides percent escapes (unreserved and sub-delims);
// bytes above 0x7F pass so internationalised names reach the client.
bool is_host_char(unsigned char c) {
  if (c >= 0x80) return true;
  if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// An empty host passes here; manifest_authority refuses it afterwards.
bool valid_reg_name(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (c == '%') {
      // Both hex digits must lie inside the host: in "a%4" the percent sign is at 1 and the size
      // is 3, so 1 + 2 >= 3 refuses it. Escapes are checked but not decoded.
      if (i + 2 >= host.size() || !is_hex(host[i + 1]) || !is_hex(host[i + 2])) return false;
      i += 2;
    } else if (!is_host_char(c)) {
      return false;
    }
  }
  return true;
}

// Inside "[...]": an IPv6 address, possibly with a zone, or a future form.
bool valid_ip_literal(std::string_view inside) {
  if (inside.empty()) return false;
  // Looks at characters one by one, not at the structure of an address.
  for (char c : inside)
    if (!(is_hex(c) || c == ':' || c == '.' || c == '%' || c == 'v' || c == 'V' || is_host_char(static_cast<unsigned char>(c))))
      return false;
  return true;
}

// Code points that fold to ASCII letters under Unicode simple case folding,
// besides the ASCII capitals: U+017F LONG S -> 's', U+212A KELVIN SIGN -> 'k'.
bool folds_to_version(std::string_view name) {
  constexpr std::string_view target = "version";
  std::size_t t = 0;
  // Has no step of its own, because a letter may take one, two or three bytes; each branch
  // advances `i` by what it consumed.
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    char folded;
    if (c < 0x80) {
      folded = to_lower(static_cast<char>(c));
      i += 1;
    } else if (name.substr(i, 2) == "\xC5\xBF") {
      folded = 's';
      i += 2;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
      folded = 'k';
      i += 3;
    } else {
      return false;
    }
    // The length test comes first, so a longer name such as "versions" ends here without reading
    // past the target.
    if (t >= target.size() || target[t] != folded) return false;
    ++t;
  }
  return t == target.size();
}

// Streams the first JSON value and keeps the string of the last top-level
// member whose name is "version" exactly or without regard to case. At the top
// only an object or null is accepted; a matching member must hold a string.
class VersionSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Stays empty when the top value is null or no member matches, which differs from a failed
  // parse.
  std::string version;

  bool null() override { return depth_ == 0 ? true : scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ == 0) return false;
    // A later match overwrites an earlier one: {"version":"1.2.3","VERSION":"1.2.4"} leaves
    // "1.2.4". Strings in nested values pass without effect.
    if (depth_ == 1 && pending_) {
      version = s;
      pending_ = false;
    }
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return depth_ == 0 ? false : open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Keys of nested objects are ignored, so a "version" deeper down does not count.
    if (depth_ == 1) pending_ = k == "version" || folds_to_version(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // 0 outside the first value, 1 directly inside the top-level object, more inside nested values.
  int depth_ = 0;
  // Set between a matching top-level key and its value. Since only a string is accepted there, it
  // is never still set at a greater depth.
  bool pending_ = false;

  bool scalar() {
    if (depth_ == 0) return false;
    // Returning false stops the parser, so {"version":null} or {"version":3} fails as a whole
    // rather than counting as a missing member.
    if (depth_ == 1 && pending_) return false;
    return true;
  }
  bool open() {
    if (depth_ == 1 && pending_) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
};

}  // namespace

bool matches_version_pattern(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An empty run fails, which refuses "", "1..2" and "1.2.".
    if (i == start) return false;
    ++parts;
    if (parts == 3) return i == text.size();
    if (i == text.size() || text[i] != '.') return false;
    ++i;
  }
}

bool newer_version(std::string_view candidate, std::string_view installed) {
  if (!matches_version_pattern(candidate) || !matches_version_pattern(installed)) return false;
  // The pattern test above guarantees three non-empty digit runs, which both parse_u32 and the
  // fixed indexes below rely on.
  const auto c = version_parts(candidate), v = version_parts(installed);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto a = parse_u32(c[i]), b = parse_u32(v[i]);
    if (!a || !b) return false;
    // The first differing part decides, by number and not by text: 1.10.0 against 1.9.7 compares
    // 10 with 9 and is newer. Parts after it are not parsed, so an oversized one there has no
    // effect.
    if (*a != *b) return *a > *b;
  }
  return false;
}

std::optional<std::string> manifest_authority(std::string_view url) {
  for (char ch : url) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  // scheme ":" with scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), compared lower-cased.
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    scheme += to_lower(c);
  }
  if (scheme != "https") return std::nullopt;

  const std::size_t hash = url.find('#');
  // A bare "#" at the very end passes; text after it does not.
  if (hash != std::string_view::npos && hash + 1 != url.size()) return std::nullopt;

  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;  // no authority, so no host
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host, port;
  // Brackets are handled first, so the colons of an IPv6 address are not taken for the port
  // separator: "[::1]:8443" gives host "[::1]" and port "8443".
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !valid_ip_literal(authority.substr(1, close - 1))) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // Splits at the first colon; a second one lands in the port, as in "a:1:2", and fails the
    // digit test below.
    const std::size_t c = authority.find(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) port = authority.substr(c + 1);
    if (!valid_reg_name(host)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  // An empty port passes, and the returned authority then keeps its trailing colon.
  for (char c : port)
    if (!is_digit(c)) return std::nullopt;
  return std::string(authority);
}

std::optional<std::string> decode_manifest_version(std::string_view body) {
  // A byte order mark is not part of JSON text.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  VersionSax sax;
  // Not strict: the first value is decoded and whatever follows it is ignored.
  if (!nlohmann::json::sax_parse(body.begin(), body.end(), &sax, nlohmann::json::input_format_t::json, false))
    return std::nullopt;
  return std::move(sax.version);
}

// All progress is kept in members, so a value may be split between calls at any byte. Once done,
// further bytes are ignored and the answer stays true.
bool FirstValueEnd::feed(std::string_view more) {
  for (std::size_t i = 0; i < more.size() && state_ != State::done; ++i) {
    const char c = more[i];
    switch (state_) {
      case State::before:
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
        if (c == '{' || c == '[') {
          state_ = State::container;
          depth_ = 1;
        } else if (c == '"') {
          state_ = State::string;
        } else if (c == 't' || c == 'f' || c == 'n') {
          // The view refers to a string literal, so it stays valid between calls. Its first letter
          // has just been matched, hence position 1.
          literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
          literal_pos_ = 1;
          state_ = State::literal;
        } else if (c == '-' || is_digit(c)) {
          state_ = State::number;
        } else {
          state_ = State::done;  // cannot start a JSON value
        }
        break;
      case State::container:
        if (in_string_) {
          // Brackets and quotes inside strings must not count: in {"a":"}\""} the first "}" and
          // the escaped quote are passed over, and the last "}" ends the value.
          if (escaped_)
            escaped_ = false;
          else if (c == '\\')
            escaped_ = true;
          else if (c == '"')
            in_string_ = false;
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '{' || c == '[') {
          // One counter serves both bracket kinds without pairing them; whether the value is valid
          // is left to decode_manifest_version.
          ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
          state_ = State::done;
        }
        break;
      case State::string:
        if (escaped_)
          escaped_ = false;
        else if (c == '\\')
          escaped_ = true;
        else if (c == '"')
          state_ = State::done;
        break;
      case State::literal:
        // A wrong letter ends it too: no later byte can make it valid.
        if (c != literal_[literal_pos_] || ++literal_pos_ == literal_.size()) state_ = State::done;
        break;
      case State::number:
        // A number has no closing byte, so it ends at the first byte that cannot belong to it. A
        // body that is just "12" therefore never reports an end.
        if (!(is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) state_ = State::done;
        break;
      case State::done:
        break;
    }
  }
  return state_ == State::done;
}

ReleaseChecker::ReleaseChecker(std::shared_ptr<const ManifestClient> client) : client_(std::move(client)) {}

void ReleaseChecker::check_async(const Request& incoming, Done done) const {
  UpdateCheckReply reply;
  reply.installed = kInstalledVersion;
  // An unset variable becomes an empty address, which manifest_authority refuses; the caller then
  // gets `configured` false and no error, at once and on its own thread.
  const std::string url = environment(kReleaseManifestEnv).value_or("");
  auto authority = manifest_authority(url);
  if (!authority) return done(std::move(reply));
  reply.configured = true;

  ManifestRequest request;
  request.url = url;
  request.max_body = kMaxManifestBytes;
  request.cancel = incoming.cancelled;
  // Held by shared pointers because the callback runs on after this function has returned, and
  // copies of it must share one position.
  auto scanner = std::make_shared<FirstValueEnd>();
  auto scanned = std::make_shared<std::size_t>(0);
  request.enough = [scanner, scanned](long status, std::string_view body) {
    if (status != 200) return true;  // the body will not be looked at
    // `body` is taken as everything received so far, so only the new tail is fed: with 100 bytes
    // scanned and 150 present, the last 50. Feeding bytes twice would upset the depth count.
    const bool end = scanner->feed(body.substr(*scanned));
    *scanned = body.size();
    return end;
  };
  // The closure owns the reply, the authority and `done`; it is mutable so that they can be moved
  // out, which suits a single call.
  client_->fetch(std::move(request), [reply = std::move(reply), authority = std::move(*authority),
                                      done = std::move(done)](ManifestResponse res) mutable {
    switch (res.outcome) {
      case ManifestOutcome::invalid_request:
        reply.error = "Invalid update source";
        return done(std::move(reply));
      case ManifestOutcome::no_response:
        reply.error = "Unable to reach update source";
        return done(std::move(reply));
      case ManifestOutcome::response:
        break;
    }
    if (res.status != 200) {
      reply.error = "Update source did not respond successfully";
      return done(std::move(reply));
    }
    std::optional<std::string> version;
    if (res.body_complete) version = decode_manifest_version(res.body);
    // An empty version, from a null manifest or a missing member, fails the pattern and so shares
    // the error of an undecodable body.
    if (!version || !matches_version_pattern(*version)) {
      reply.error = "Invalid update metadata";
      return done(std::move(reply));
    }
    // Must come before the move below empties the version. The latest version and the link are
    // filled in even when nothing newer exists.
    reply.available = newer_version(*version, kInstalledVersion);
    reply.latest = std::move(*version);
    reply.download_url = "https://" + authority + "/downloads.html";
    done(std::move(reply));
  });
}

UpdateCheckReply ReleaseChecker::check(const Request& incoming) const {
  // Shared because std::function needs a copyable callable and a promise can only be moved. A
  // second set_value would throw, so this relies on `done` being called once.
  auto promise = std::make_shared<std::promise<UpdateCheckReply>>();
  auto result = promise->get_future();
  check_async(incoming, [promise](UpdateCheckReply reply) { promise->set_value(std::move(reply)); });
  return result.get();
}

}  // namespace orvane
