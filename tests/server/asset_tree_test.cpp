// The embedded asset tree: the generator that turns a directory into the table,
// the read-only tree over a table, and the compiled-in tree against web/ itself.

#include "asset_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if !defined(ORVANE_EMBED_ASSETS) || !defined(ORVANE_TEST_CXX)
#error "the build passes the generator's and the compiler's paths to this test"
#endif

namespace fs = std::filesystem;
using namespace orvane;

namespace {

// This file lives in tests/server/ of the source tree.
fs::path source_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// Binary mode keeps line ends as they are on disk. A file that cannot be opened is recorded as a
// failure and read as empty, so the caller goes on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns void because ASSERT_TRUE needs it. A failed write ends only this helper, not the test
// that called it.
void spill(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << p;
}

// Returns null after recording the failure, so a caller that goes on to use the node has to check
// it first.
std::shared_ptr<const FileNode> open_ok(const FileTree& tree, std::string_view name) {
  std::shared_ptr<const FileNode> node;
  EXPECT_EQ(tree.open(name, node), FsError::ok) << name;
  return node;
}

// A directory has no content source; the marker text makes a comparison fail instead of reading
// through a null pointer. The bytes come straight from data(), so this needs a source held in
// memory.
std::string whole(const FileNode& node) {
  auto src = node.content();
  if (!src) return "<no content>";
  return std::string(src->data(), static_cast<std::size_t>(src->size()));
}

// "name" for a file, "name/" for a directory, in the listed order.
std::vector<std::string> listing(const FileTree& tree, std::string_view dir) {
  std::vector<std::string> names;
  auto node = open_ok(tree, dir);
  // An empty result can therefore mean an empty directory or one that did not open; the second
  // case has already been recorded as a failure by open_ok.
  if (!node) return names;
  std::vector<DirEntry> entries;
  std::string error;
  EXPECT_EQ(node->list(entries, error), FsError::ok) << dir << ": " << error;
  for (const auto& e : entries) names.push_back(e.name + (e.is_dir ? "/" : ""));
  return names;
}

// ---------------------------------------------------------------------------
// The tree over a hand-made table

const unsigned char kDigits[] = "0123456789";
// The zero byte in the middle shows that lengths come from the table and not from a terminator.
// For the same reason kDigits can serve as a file of 10, 3 or 0 bytes in the rows below.
const unsigned char kNul[] = {'a', 0, 'b'};
const unsigned char kAccent[] = "accent";

// Deliberately not in byte order: the tree must not depend on the table's order.
const AssetEntry kSmallTable[] = {
    {"a/x", false, kDigits, 10},
    {"", true, nullptr, 0},
    {"a-c", false, kNul, 3},
    {"a b", true, nullptr, 0},
    {"a", true, nullptr, 0},
    {"a/\xC3\xA9.txt", false, kAccent, 6},
    {"B.txt", false, kDigits, 0},
    {"a b/y", false, kDigits, 3},
};

// Table paths have no leading slash while names passed to open need one. The tree does not clean
// names itself: "/a/../a" would clean to the existing "/a", yet it is not found, so callers must
// clean first.
TEST(AssetTree, OpensEntriesByCleanedName) {
  auto tree = make_asset_tree(kSmallTable, std::size(kSmallTable));
  struct Case {
    const char* name;
    FsError error;
    bool is_dir;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"/", FsError::ok, true, 0},
      {"/a", FsError::ok, true, 0},
      {"/a b", FsError::ok, true, 0},
      {"/a/x", FsError::ok, false, 10},
      {"/a-c", FsError::ok, false, 3},
      {"/B.txt", FsError::ok, false, 0},
      {"/a/\xC3\xA9.txt", FsError::ok, false, 6},
      {"/b.txt", FsError::not_found, false, 0},   // names are case-sensitive
      {"/missing", FsError::not_found, false, 0},
      {"/a/x/y", FsError::not_found, false, 0},   // below a file
      {"/a/", FsError::not_found, false, 0},      // empty last component
      {"//a", FsError::not_found, false, 0},
      {"/a//x", FsError::not_found, false, 0},
      {"/a/../a", FsError::not_found, false, 0},
      {"/./a", FsError::not_found, false, 0},
      {"a", FsError::not_found, false, 0},        // not a rooted name
      {"", FsError::not_found, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const FileNode> node;
    EXPECT_EQ(tree->open(c.name, node), c.error);
    if (c.error != FsError::ok) {
      // A failed open must leave the pointer null, so callers may test either the code or the
      // node.
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->is_dir(), c.is_dir);
    EXPECT_EQ(node->size(), c.size);
    // Embedded entries carry no modification time, so code that serves them has to work without
    // one.
    EXPECT_FALSE(node->mtime().has_value());
    // Holds in both directions: directories have no source, and every file has one, even the empty
    // "/B.txt".
    EXPECT_EQ(node->content() == nullptr, c.is_dir);
  }
}

TEST(AssetTree, ListsDirectChildrenInByteOrder) {
  auto tree = make_asset_tree(kSmallTable, std::size(kSmallTable));
  // Upper case before lower case, " " and "-" before anything longer with the same start.
  EXPECT_EQ(listing(*tree, "/"), (std::vector<std::string>{"B.txt", "a/", "a b/", "a-c"}));
  // Names compare as unsigned bytes: 0xC3 comes after 'x' (0x78). With signed characters it would
  // be negative and come first.
  EXPECT_EQ(listing(*tree, "/a"), (std::vector<std::string>{"x", "\xC3\xA9.txt"}));
  EXPECT_EQ(listing(*tree, "/a b"), (std::vector<std::string>{"y"}));

  // Listing a file must report an error, not an empty directory.
  auto file = open_ok(*tree, "/a/x");
  ASSERT_NE(file, nullptr);
  std::vector<DirEntry> entries;
  std::string error;
  EXPECT_NE(file->list(entries, error), FsError::ok);
}

TEST(AssetTree, ReadsFileBytesAtAnyOffset) {
  auto tree = make_asset_tree(kSmallTable, std::size(kSmallTable));
  auto file = open_ok(*tree, "/a/x");
  ASSERT_NE(file, nullptr);
  auto src = file->content();
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->size(), 10u);
  // Compares addresses: the source points into the table itself, so the table must outlive the
  // tree and its nodes.
  EXPECT_EQ(static_cast<const void*>(src->data()), static_cast<const void*>(kDigits));  // no copy

  struct Case {
    std::uint64_t offset;
    std::size_t n;
    std::string expect;
  };
  // A read that crosses the end is cut short: 4 bytes from offset 8 of 10 give "89". At the end
  // (10) or beyond it (11) the result is 0 bytes and not an error.
  const Case cases[] = {
      {0, 4, "0123"}, {3, 3, "345"}, {8, 4, "89"}, {9, 1, "9"}, {0, 10, "0123456789"},
      {0, 100, "0123456789"}, {10, 4, ""}, {11, 4, ""}, {5, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // One byte longer than the read and filled with '#', so there is a guard byte even after a
    // full read. For offset 8 and n = 4 the buffer becomes "89###", and the byte at index 2 must
    // still be '#'.
    std::string buf(c.n + 1, '#');
    long long got = src->read_at(c.offset, buf.data(), c.n);
    ASSERT_EQ(got, static_cast<long long>(c.expect.size()));
    EXPECT_EQ(buf.substr(0, c.expect.size()), c.expect);
    EXPECT_EQ(buf[c.expect.size()], '#') << "wrote past the bytes read";
  }

  auto nul = open_ok(*tree, "/a-c");
  ASSERT_NE(nul, nullptr);
  // The explicit length is needed, as a string built from the literal alone would stop at the zero
  // byte.
  EXPECT_EQ(whole(*nul), std::string("a\0b", 3));
}

#ifdef __linux__
// Files from a page up are sent by the kernel from a sealed memory file of
// their own, which must hold exactly their bytes; smaller files have none.
TEST(AssetTree, GivesFilesFromAPageUpADescriptorHoldingExactlyTheirBytes) {
  // 4219 bytes, not a multiple of 4096, so a descriptor whose size was rounded up to whole pages
  // would fail the size check. The fixed seed gives the same bytes in every run.
  std::vector<unsigned char> big(4096 + 123);
  std::mt19937 rng(7);
  for (auto& b : big) b = static_cast<unsigned char>(rng());
  const AssetEntry table[] = {
      {"", true, nullptr, 0},
      {"page", false, big.data(), 4096},
      {"under", false, big.data(), 4095},
      {"big", false, big.data(), big.size()},
  };
  // All three files start at the same address and differ only in length, so each descriptor has to
  // follow its own entry's size.
  auto tree = make_asset_tree(table, std::size(table));
  for (const char* name : {"/page", "/big"}) {
    SCOPED_TRACE(name);
    auto src = open_ok(*tree, name)->content();
    const int fd = src->native_handle();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(src->native_handle(), fd) << "made once";
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ASSERT_EQ(static_cast<std::uint64_t>(st.st_size), src->size());
    std::string got(src->size(), '\0');
    ASSERT_EQ(::pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, std::string(src->data(), src->size()));
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "a launched browser must not inherit it";
    // The same descriptor is handed out on each call, so a write that succeeded would change what
    // later replies send.
    EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1) << "sealed against writing";
  }
  // One byte under the page size there is no descriptor, and callers have to send from memory.
  EXPECT_EQ(open_ok(*tree, "/under")->content()->native_handle(), -1);
}
#endif

// ---------------------------------------------------------------------------
// The compiled-in tree against web/ on disk

TEST(EmbeddedAssets, HoldsExactlyTheWebDirectory) {
  const fs::path web = source_root() / "web";
  ASSERT_TRUE(fs::is_directory(web)) << web;
  auto tree = embedded_assets();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree.get(), embedded_assets().get()) << "built once and shared";

  std::size_t checked = 0;
  // Every directory on disk is listed exactly like its visible children, and
  // every file's embedded bytes are the bytes on disk.
  std::vector<std::pair<fs::path, std::string>> dirs{{web, "/"}};
  while (!dirs.empty()) {
    // Takes a copy of the last pair; a reference would dangle after pop_back.
    auto [dir, name] = dirs.back();
    dirs.pop_back();
    std::vector<std::string> expected;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string child = e.path().filename().string();
      // The tree leaves out names that start with a dot. Skipping such a directory here also skips
      // everything below it.
      if (child.front() == '.') continue;
      // The root already ends in a slash: "/" gives "/assets", and "/assets" gives
      // "/assets/app.js". A doubled slash would not be found.
      std::string child_name = (name == "/" ? "/" : name + "/") + child;
      if (e.is_directory()) {
        expected.push_back(child + "/");
        dirs.emplace_back(e.path(), child_name);
        continue;
      }
      expected.push_back(child);
      SCOPED_TRACE(child_name);
      auto node = open_ok(*tree, child_name);
      ASSERT_NE(node, nullptr);
      ASSERT_FALSE(node->is_dir());
      std::string disk = slurp(e.path());
      EXPECT_EQ(node->size(), disk.size());
      EXPECT_TRUE(whole(*node) == disk) << "embedded bytes differ from the file";
      ++checked;
    }
    // The directory iterator promises no order, while the tree lists in a fixed one.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(*tree, name), expected) << name;
  }
  // Without this, a web/ that held no files would pass with nothing compared.
  EXPECT_GT(checked, 0u);
}

TEST(EmbeddedAssets, ServesTheReleaseFeedAndIcons) {
  auto tree = embedded_assets();
  EXPECT_EQ(listing(*tree, "/updates"), (std::vector<std::string>{"release.json"}));
  auto feed = open_ok(*tree, "/updates/release.json");
  ASSERT_NE(feed, nullptr);
  // Searches the raw text, including the single space after the colon, so a new version or a
  // reformatted release.json needs a change here too.
  EXPECT_NE(whole(*feed).find("\"version\": \"2.5.0\""), std::string::npos);
  for (const char* icon : {"/assets/brand.svg", "/assets/icon.ico", "/assets/icon.icns", "/assets/apple-touch-icon.png"}) {
    std::shared_ptr<const FileNode> node;
    EXPECT_EQ(tree->open(icon, node), FsError::ok) << icon;
  }
  std::shared_ptr<const FileNode> node;
  // A file has no children, so a path that continues below one is not found.
  EXPECT_EQ(tree->open("/assets/brand.svg/x", node), FsError::not_found);
  EXPECT_EQ(tree->open("/web/assets/brand.svg", node), FsError::not_found) << "the tree is rooted at web/";
}

// ---------------------------------------------------------------------------
// The generator, run on a temporary tree and its output compiled and read back

std::string quote(const std::string& s) {
  // Quotes one argument for a POSIX shell. Inside single quotes only the quote itself is special,
  // so each one closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'. Spaces and backslashes pass through unchanged.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Gives the command's exit code when it ended normally. If it was killed by a signal or could not
// be started, the raw status comes back, which is not 0 either, so callers can treat 0 alone as
// success.
int run(const std::string& command) {
  int status = std::system(command.c_str());
#ifndef _WIN32
  if (status != -1 && WIFEXITED(status)) return WEXITSTATUS(status);
#endif
  return status;
}

// Gives each test its own temporary folder. Only `root_` inside it is the generator's input; error
// text, generated tables and programs go beside it in `dir_`, or they would be embedded too.
class EmbedAssetsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers keep test processes that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("orvane-embed-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
    root_ = dir_ / "web";
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(dir_, ec);
  }

  // Returns the generator's exit code. Each call overwrites stderr.txt, so stderr_text() shows the
  // latest run only and has to be read before the next one.
  int embed(const fs::path& in, const fs::path& out) {
    return run(quote(ORVANE_EMBED_ASSETS) + " " + quote(in.string()) + " " + quote(out.string()) + " 2>" +
               quote((dir_ / "stderr.txt").string()));
  }
  std::string stderr_text() { return slurp(dir_ / "stderr.txt"); }

  // `has_data` is kept apart from `bytes` because an empty file and a directory both have no
  // bytes; the file must still have a non-null data pointer.
  struct Row {
    std::string path;
    bool is_dir;
    bool has_data;
    std::string bytes;
  };

  // Compiles the generated table with a small program that writes every entry
  // back out, and reads that dump.
  std::vector<Row> compile_and_dump(const fs::path& generated) {
    const fs::path dumper = dir_ / "dump.cpp";
    // Each entry is dumped as a line of four numbers, then the path and the bytes with nothing
    // between them. The file "a-c" holding "dash" becomes "3 0 1 4", a line feed and "a-cdash".
    // The lengths are needed because contents may hold line feeds and zero bytes.
    spill(dumper, R"(#include "asset_table.hpp"
#include <cstdio>
#include <cstring>
int main(int, char** argv) {
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  for (std::size_t i = 0; i < orvane::kAssetEntryCount; ++i) {
    const orvane::AssetEntry& e = orvane::kAssetEntries[i];
    std::fprintf(f, "%zu %d %d %zu\n", std::strlen(e.path), e.is_dir ? 1 : 0, e.data ? 1 : 0, e.size);
    std::fwrite(e.path, 1, std::strlen(e.path), f);
    if (e.size) std::fwrite(e.data, 1, e.size, f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
)");
    const fs::path exe = dir_ / "dump";
    const fs::path include = source_root() / "server";
    // With -Werror, a table that compiles but draws a warning fails as well. The include path
    // leads to server/, where asset_table.hpp is looked up.
    int rc = run(quote(ORVANE_TEST_CXX) + " -std=c++20 -Wall -Wextra -Werror -I" + quote(include.string()) + " " +
                 quote(generated.string()) + " " + quote(dumper.string()) + " -o " + quote(exe.string()));
    EXPECT_EQ(rc, 0) << "the generated table does not compile";
    // The empty result then fails the caller's row count check, so no rows are compared.
    if (rc != 0) return {};
    const fs::path out = dir_ / "dump.bin";
    EXPECT_EQ(run(quote(exe.string()) + " " + quote(out.string())), 0);
    std::string raw = slurp(out);
    std::vector<Row> rows;
    std::size_t pos = 0;
    while (pos < raw.size()) {
      // `pos` is at the start of an entry here, so the first line feed found ends its number line;
      // those inside a path or file contents have already been stepped over by length.
      std::size_t eol = raw.find('\n', pos);
      if (eol == std::string::npos) break;
      std::istringstream head(raw.substr(pos, eol - pos));
      std::size_t path_len = 0, size = 0;
      int is_dir = 0, has_data = 0;
      head >> path_len >> is_dir >> has_data >> size;
      pos = eol + 1;
      // Must come before `pos` moves on, since both pieces are cut relative to the end of the
      // number line.
      Row row{raw.substr(pos, path_len), is_dir != 0, has_data != 0, raw.substr(pos + path_len, size)};
      pos += path_len + size;
      rows.push_back(std::move(row));
    }
    return rows;
  }

  fs::path dir_, root_;
};

TEST_F(EmbedAssetsTool, EmbedsEveryFileByteForByteInPathOrder) {
  std::string all_bytes;
  // An int counter, as an unsigned char would wrap before it reached 256 and the loop would never
  // end. After doubling, the string is 512 bytes and has every byte value twice.
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  all_bytes += all_bytes;  // longer than one literal piece
  // Bytes that a careless escaper gets wrong: an escape followed by digits,
  // quotes and backslashes, a would-be trigraph, line ends, a lone high byte.
  const std::string tricky = std::string("\0" "12\0" "7\x01" "8", 7) + "\"\\\"?\?=?\?/\r\n\n\x80\xff" + "0\t9";
  // The literal is split because a hex escape takes every hex digit that follows: "\xAF" joined to
  // "code" would swallow the 'c'.
  const std::string utf8_name = "\xC3\xBC" "n\xC3\xAF" "code \xE2\x9C\x93.txt";

  fs::create_directories(root_ / "a b" / "nested" / "deeper");
  fs::create_directories(root_ / "a");
  // Stays empty, so its row can only come from the directory itself and not from the path of a
  // file in it.
  fs::create_directories(root_ / "void");
  fs::create_directories(root_ / ".git" / "objects");
  spill(root_ / "a b" / "nested" / "deeper" / "all.bin", all_bytes);
  spill(root_ / "a b" / "nested" / "tricky.bin", tricky);
  spill(root_ / "a" / "x", "x\n");
  spill(root_ / "a-c", "dash");
  spill(root_ / "Z", "upper");
  spill(root_ / "empty", "");
  spill(root_ / "ends in \\", "backslash");  // a name that could end a generated line with "\\"
  spill(root_ / utf8_name, "unicode name\n");
  // These three must leave no row: a hidden file at the root, one in a visible directory, and a
  // plain name inside a hidden directory.
  spill(root_ / ".hidden", "secret");
  spill(root_ / "a" / ".index.html.swp", "swap");
  spill(root_ / ".git" / "objects" / "pack", "pack");

  // The "out" folder does not exist yet, so the generator has to create it.
  const fs::path generated = dir_ / "out" / "asset_data.cpp";
  ASSERT_EQ(embed(root_, generated), 0) << stderr_text();

  // Byte order of whole paths: " " and "-" sort before "/", so "a b/..." and
  // "a-c" come before "a/x".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"", "/"},
      {"Z", "upper"},
      {"a", "/"},
      {"a b", "/"},
      {"a b/nested", "/"},
      {"a b/nested/deeper", "/"},
      {"a b/nested/deeper/all.bin", all_bytes},
      {"a b/nested/tricky.bin", tricky},
      {"a-c", "dash"},
      {"a/x", "x\n"},
      {"empty", ""},
      {"ends in \\", "backslash"},
      {"void", "/"},
      {utf8_name, "unicode name\n"},
  };
  auto rows = compile_and_dump(generated);
  // Stops the test on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(rows[i].path, expected[i].first);
    // A content of "/" marks a directory in `expected`; no file in this test may hold just that
    // text.
    bool is_dir = expected[i].second == "/";
    EXPECT_EQ(rows[i].is_dir, is_dir);
    EXPECT_EQ(rows[i].has_data, !is_dir);
    if (!is_dir) {
      // Compares inside EXPECT_TRUE so that a failure does not print the binary contents.
      EXPECT_TRUE(rows[i].bytes == expected[i].second) << "bytes differ";
    }
  }

  // The tree over the generated table lists by name, not by whole path.
  std::vector<AssetEntry> table;
  // The entries point into the strings of `rows`, so `r` must be a reference, and `rows` must stay
  // unchanged while the tree is in use. Directories get a non-null data pointer here, unlike in
  // the generated table, so the tree has to go by `is_dir`.
  for (const auto& r : rows)
    table.push_back(AssetEntry{r.path.c_str(), r.is_dir,
                               reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size()});
  auto tree = make_asset_tree(table.data(), table.size());
  EXPECT_EQ(listing(*tree, "/"),
            (std::vector<std::string>{"Z", "a/", "a b/", "a-c", "empty", "ends in \\", "void/", utf8_name}));
  EXPECT_EQ(listing(*tree, "/a b/nested"), (std::vector<std::string>{"deeper/", "tricky.bin"}));
  // An empty directory opens and lists nothing; it is not reported as missing.
  EXPECT_EQ(listing(*tree, "/void"), std::vector<std::string>{});
  auto node = open_ok(*tree, "/a b/nested/tricky.bin");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(whole(*node) == tricky);
}

TEST_F(EmbedAssetsTool, RewritesTheOutputOnlyWhenItChanges) {
  spill(root_ / "page.html", "one");
  const fs::path generated = dir_ / "asset_data.cpp";
  ASSERT_EQ(embed(root_, generated), 0) << stderr_text();
  const std::string first = slurp(generated);
  // Setting the time back a day makes a rewrite visible however coarse the file system's
  // timestamps are; two runs in quick succession could otherwise show the same time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(generated, old_time);

  ASSERT_EQ(embed(root_, generated), 0) << stderr_text();
  EXPECT_EQ(fs::last_write_time(generated), old_time) << "an unchanged tree rewrote the output";

  // Has the same length as "one", so a generator that compared only input sizes would miss the
  // change.
  spill(root_ / "page.html", "two");
  ASSERT_EQ(embed(root_, generated), 0) << stderr_text();
  EXPECT_NE(fs::last_write_time(generated), old_time);
  EXPECT_NE(slurp(generated), first);
  // No temporary file may be left beside the output after a successful run.
  EXPECT_FALSE(fs::exists(dir_ / "asset_data.cpp.tmp"));
}

TEST_F(EmbedAssetsTool, FailsClearlyAndKeepsTheOldOutput) {
  spill(root_ / "page.html", "one");
  const fs::path generated = dir_ / "asset_data.cpp";
  // A good run comes first, so that there is an earlier output for the failing run to leave alone.
  ASSERT_EQ(embed(root_, generated), 0) << stderr_text();
  const std::string good = slurp(generated);

  // A dangling link cannot be read: the run fails and the last good table stays.
  fs::create_symlink(root_ / "gone", root_ / "broken-link");
  EXPECT_NE(embed(root_, generated), 0);
  // The message must name the entry that could not be read, so whoever runs the build can find it.
  EXPECT_NE(stderr_text().find("broken-link"), std::string::npos) << stderr_text();
  EXPECT_EQ(slurp(generated), good);

  // A new output name: `generated` already exists, so it could not show that a failed run creates
  // nothing.
  const fs::path missing_out = dir_ / "never.cpp";
  EXPECT_NE(embed(dir_ / "no-such-dir", missing_out), 0);
  EXPECT_NE(stderr_text().find("no-such-dir"), std::string::npos) << stderr_text();
  EXPECT_FALSE(fs::exists(missing_out));

  // Called without embed(), which always passes both paths; the expected error text is thrown
  // away.
  EXPECT_NE(run(quote(ORVANE_EMBED_ASSETS) + " " + quote(root_.string()) + " 2>/dev/null"), 0) << "missing argument";
}

}  // namespace
