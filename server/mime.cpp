/*
 * Finds a content type in three independent ways: a fixed table of extensions, a second table
 * loaded from the host, and inspection of a file's leading bytes. Both table lookups take the
 * dotted extension that file_extension returns, lower its case and give nullopt when it is not
 * listed. Sniffing ends in a fallback instead, so it yields a type even for empty input. None of
 * the three calls another, so the order in which they are tried belongs to the caller. The tables
 * are function-local statics, built once and then only read.
 */
#include "mime.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "syntax.hpp"

namespace orvane {
namespace {

std::map<std::string, std::string> load_host_types() {
#ifdef _WIN32
  // The registry is not consulted; these cover what a downloads folder holds.
  return parse_mime_types(
      "application/x-msdownload exe dll\n"
      "application/x-msi msi\n"
      "application/x-apple-diskimage dmg\n"
      "application/vnd.debian.binary-package deb\n"
      "application/x-redhat-package-manager rpm\n"
      "application/vnd.android.package-archive apk\n"
      "application/x-7z-compressed 7z\n"
      "application/x-tar tar\n"
      "application/x-xz xz\n"
      "application/x-bzip2 bz2\n"
      "application/gzip gz tgz\n"
      "application/zip zip\n"
      "application/vnd.rar rar\n"
      "application/pdf pdf\n"
      "application/pgp-signature sig asc\n"
      "text/plain txt sha256 md5\n"
      "text/markdown md\n");
#else
  std::ifstream in("/etc/mime.types", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  // An empty file inserts nothing and sets failbit on `text`; that does no harm, as str() still
  // gives an empty string and the parser an empty map.
  text << in.rdbuf();
  return parse_mime_types(text.str());
#endif
}

// --- sniffing -------------------------------------------------------------

bool is_ws(unsigned char b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

// substr clamps to the end of `s`, so data shorter than the prefix compares unequal instead of
// being read past its end.
bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Pattern with mask; bytes compared as (data & mask) == pattern.
bool masked_match(std::string_view data, std::string_view pattern, std::string_view mask) {
  // `mask` must be at least as long as `pattern`, since only the data's length is checked here. A
  // zero mask byte paired with a zero pattern byte accepts whatever the data holds there.
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) != static_cast<unsigned char>(pattern[i]))
      return false;
  return true;
}

std::string_view skip_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ws(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// "<TAG" after optional white space, letters case-insensitive, then a
// tag-terminating byte (space or ">").
bool html_tag(std::string_view data, std::string_view tag) {
  std::string_view s = skip_ws(data);
  // The extra byte is the terminator read below. It keeps "<B" from matching "<BODY", whose next
  // byte is "O", and it means a tag cut off at the end of the data is not recognised.
  if (s.size() < tag.size() + 1) return false;
  // The tags are written in capitals; letters match in either case.
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (to_upper(s[i]) != tag[i]) return false;
  auto end = static_cast<unsigned char>(s[tag.size()]);
  return end == 0x20 || end == 0x3E;
}

bool is_html(std::string_view data) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (auto tag : kTags)
    if (html_tag(data, tag)) return true;
  return false;
}

using namespace std::string_view_literals;

// The "matches the signature for MP4" algorithm.
bool is_mp4(std::string_view d) {
  if (d.size() < 12) return false;
  // The first four bytes are the box length, big-endian. The casts to unsigned char stop bytes
  // from 0x80 up being sign-extended into the higher bits.
  std::uint32_t box = (std::uint32_t(static_cast<unsigned char>(d[0])) << 24) |
                      (std::uint32_t(static_cast<unsigned char>(d[1])) << 16) |
                      (std::uint32_t(static_cast<unsigned char>(d[2])) << 8) | std::uint32_t(static_cast<unsigned char>(d[3]));
  // The whole box has to lie within the data given, which also keeps the loop below in range.
  if (d.size() < box || box % 4 != 0 || box < 12) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 are skipped, and then each four-byte entry is compared by its first three
  // bytes. With a box of 24 the entries at 16 and 20 are tried; at 24 the condition 27 <= 24 ends
  // the loop.
  for (std::size_t i = 16; i + 3 <= box; i += 4)
    if (d.substr(i, 3) == "mp4") return true;
  return false;
}

// EBML header whose DocType element says "webm".
bool is_webm(std::string_view d) {
  if (!has_prefix(d, "\x1A\x45\xDF\xA3"sv)) return false;
  // The first 0x42 0x82 pair found from offset 4 to 37 settles the answer; later pairs are not
  // tried.
  for (std::size_t i = 4; i + 6 <= d.size() && i < 38; ++i)
    if (d[i] == '\x42' && d[i + 1] == '\x82') {
      // DocType id, then a one-byte length (vint) and the text.
      std::size_t j = i + 2;
      auto len_byte = static_cast<unsigned char>(d[j]);
      if (len_byte & 0x80) {
        // The top bit marks a one-byte length and the other seven hold the value: 0x84 means 4. A
        // longer text passes too if it starts with "webm".
        std::size_t len = len_byte & 0x7F;
        return len >= 4 && d.substr(j + 1, 4) == "webm";
      }
      return false;
    }
  return false;
}

// Control bytes that plain text does not use. Tab, line feed, form feed, carriage return and
// escape (0x1B) are left out, as is everything from 0x20 up, so UTF-8 text is not taken for
// binary.
bool binary_byte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

}  // namespace

std::string_view file_extension(std::string_view name) {
  std::size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  // The last dot counts: "a.tar.gz" gives ".gz", ".profile" gives ".profile" and "name." gives
  // ".". Cutting at the slash first keeps a dot in a directory name from being found.
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::optional<std::string> builtin_type(std::string_view extension) {
  static const std::map<std::string, std::string, std::less<>> kTable = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".icns", "application/octet-stream"},
  };
  // Keys carry the dot, so "js" without it is not found.
  auto it = kTable.find(to_lower(extension));
  if (it == kTable.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> parse_mime_types(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    // After a last line without a newline this is one past the size, which ends the outer loop.
    pos = eol + 1;
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // The fields are views into `text`; the type and extensions are copied into strings before
    // they enter the map.
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    // Blank lines, comments and types listed without an extension stop here.
    if (fields.size() < 2 || fields[0].find('/') == std::string_view::npos) continue;
    std::string type(fields[0]);
    // "text/plain txt" is stored as .txt with "text/plain; charset=utf-8"; a type that already
    // names a charset stays as written.
    if (istarts_with(type, "text/") && to_lower(type).find("charset=") == std::string::npos) type += "; charset=utf-8";
    for (std::size_t k = 1; k < fields.size(); ++k) {
      std::string ext = "." + to_lower(fields[k]);
      out.emplace(std::move(ext), type);  // the first listing of an extension wins
    }
  }
  return out;
}

std::optional<std::string> host_type(std::string_view extension) {
  // The result is kept for the whole run: if the host's file could not be opened, the map stays
  // empty and is not loaded again.
  static const std::map<std::string, std::string> kHost = load_host_types();  // thread-safe once
  if (extension.empty()) return std::nullopt;
  auto it = kHost.find(to_lower(extension));
  if (it == kHost.end()) return std::nullopt;
  return it->second;
}

std::string sniff_content_type(std::string_view head) {
  // Everything below sees only this window, so a binary byte after it does not change the answer.
  std::string_view d = head.substr(0, kSniffLength);

  if (is_html(d)) return "text/html; charset=utf-8";
  if (has_prefix(skip_ws(d), "<?xml")) return "text/xml; charset=utf-8";
  if (has_prefix(d, "%PDF-")) return "application/pdf";
  if (has_prefix(d, "%!PS-Adobe-")) return "application/postscript";
  // The byte order marks must be tested before the binary scan at the end, because UTF-16 text
  // usually contains zero bytes that the scan would report as binary.
  if (has_prefix(d, "\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
  if (has_prefix(d, "\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
  if (has_prefix(d, "\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";

  // Images.
  if (has_prefix(d, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  // The sv suffix keeps the zero bytes in the pattern's length. As a plain C string this one would
  // be empty, and has_prefix would accept any data.
  if (has_prefix(d, "\x00\x00\x02\x00"sv)) return "image/x-icon";  // cursor
  if (has_prefix(d, "BM")) return "image/bmp";
  if (has_prefix(d, "GIF87a") || has_prefix(d, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold a size that differs per file, so the mask ignores them. WebP, AVI and WAVE
  // all begin with "RIFF" and are told apart from byte 8 on.
  if (masked_match(d, "RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv)) return "image/webp";
  if (has_prefix(d, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (has_prefix(d, "\xFF\xD8\xFF"sv)) return "image/jpeg";

  // Audio and video.
  if (is_webm(d)) return "video/webm";
  if (masked_match(d, "FORM\0\0\0\0AIFF"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv)) return "audio/aiff";
  if (has_prefix(d, "ID3")) return "audio/mpeg";
  if (has_prefix(d, "OggS\0"sv)) return "application/ogg";
  if (has_prefix(d, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (masked_match(d, "RIFF\0\0\0\0AVI "sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv)) return "video/avi";
  if (masked_match(d, "RIFF\0\0\0\0WAVE"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv)) return "audio/wave";
  if (is_mp4(d)) return "video/mp4";

  // Fonts.
  if (has_prefix(d, "wOFF")) return "font/woff";
  if (has_prefix(d, "wOF2")) return "font/woff2";
  if (has_prefix(d, "OTTO")) return "font/otf";
  if (has_prefix(d, "ttcf")) return "font/collection";
  if (has_prefix(d, "\x00\x01\x00\x00"sv)) return "font/ttf";

  // Archives.
  if (has_prefix(d, "\x1F\x8B\x08"sv)) return "application/x-gzip";
  // Formats built on zip, such as .docx or .apk, start with the same bytes and get this type too.
  if (has_prefix(d, "PK\x03\x04"sv)) return "application/zip";
  if (has_prefix(d, "Rar!\x1A\x07"sv) || has_prefix(d, "Rar \x1A\x07\x00"sv)) return "application/x-rar-compressed";

  // Reached when no signature matched. Empty input has no byte to reject and so ends as plain
  // text.
  for (char c : d)
    if (binary_byte(static_cast<unsigned char>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace orvane
