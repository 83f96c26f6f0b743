#include "mime.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(Sniff, Signatures) {
  const std::pair<std::string, std::string> cases[] = {
      {"<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"  \n\t<!doctype HTML>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<HEAD ", "text/html; charset=utf-8"},
      {"<script>x</script>", "text/html; charset=utf-8"},
      {"<iframe>", "text/html; charset=utf-8"},
      {"<h1>", "text/html; charset=utf-8"},
      {"<div>", "text/html; charset=utf-8"},
      {"<font>", "text/html; charset=utf-8"},
      {"<table>", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<style>", "text/html; charset=utf-8"},
      {"<title>", "text/html; charset=utf-8"},
      {"<b>", "text/html; charset=utf-8"},
      {"<body>", "text/html; charset=utf-8"},
      {"<br>", "text/html; charset=utf-8"},
      {"<p>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      // No tag-terminating byte: plain text.
      {"<abbr>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},
      {"<bx>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00\x07\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"BM\x36\x00"s, "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"OTTO\x00\x0A"s, "font/otf"},
      {"\x00\x01\x00\x00\x00\x0A"s, "font/ttf"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"plain words\r\n\ttab\x0C\x1B", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"text then \x00"s, "application/octet-stream"},
      {"a\x08", "application/octet-stream"},
      {"a\x0B", "application/octet-stream"},
      {"a\x1A", "application/octet-stream"},
      {"a\x1F", "application/octet-stream"},
  };
  for (const auto& [head, want] : cases) EXPECT_EQ(sniff_content_type(head), want) << testing::PrintToString(head);
}

TEST(Sniff, LooksOnlyAtTheFirst512Bytes) {
  std::string text(512, 'a');
  EXPECT_EQ(sniff_content_type(text + '\x00'), "text/plain; charset=utf-8");
  text[511] = '\x00';
  EXPECT_EQ(sniff_content_type(text), "application/octet-stream");
}

TEST(BuiltinTypes, ByExtensionWithoutRegardToCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a/B.HTML", "text/html; charset=utf-8"},
      {"site.css", "text/css; charset=utf-8"},
      {"app.Js", "text/javascript; charset=utf-8"},
      {"release.json", "application/json"},
      {"manifest.webmanifest", "application/manifest+json"},
      {"icon.png", "image/png"},
      {"brand.svg", "image/svg+xml"},
      {"icon.ico", "image/x-icon"},
      {"icon.icns", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(builtin_type(file_extension(name)), want) << name;
  EXPECT_EQ(builtin_type(file_extension("notes.txt")), std::nullopt);
  EXPECT_EQ(builtin_type(file_extension("html")), std::nullopt);
  EXPECT_EQ(file_extension("/a.b/c"), "");
  EXPECT_EQ(file_extension("/a/c.tar.gz"), ".gz");
}

TEST(HostTypes, ParsesTheTableFormat) {
  auto t = parse_mime_types(
      "# comment line\n"
      "application/x-thing\tthg thx   # trailing comment\n"
      "text/markdown md\r\n"
      "application/other thg\n"
      "application/no-extensions\n"
      "garbage\n");
  EXPECT_EQ(t[".thg"], "application/x-thing");  // first listing wins
  EXPECT_EQ(t[".thx"], "application/x-thing");
  EXPECT_EQ(t[".md"], "text/markdown; charset=utf-8");
  EXPECT_EQ(t.count(".garbage"), 0u);
  EXPECT_EQ(t.size(), 3u);
}

TEST(HostTypes, HostTableIsConsultedWithoutRegardToCase) {
  if (!std::ifstream("/etc/mime.types")) GTEST_SKIP() << "host has no type table";
  EXPECT_EQ(host_type(".PDF"), "application/pdf");
  EXPECT_EQ(host_type(".no-such-extension"), std::nullopt);
  EXPECT_EQ(host_type(""), std::nullopt);
}

}  // namespace
}  // namespace orvane
