/*
 * Checks the disk-backed file tree against real files, along with two rules that need no disk:
 * which names are refused and how system errors become FsError values. The disk tests share a
 * fixture that builds a fresh folder to serve and a neighbouring one outside it. They make a tree,
 * open names that start with a slash and check the result code or the node's contents. Several
 * change the disk or the working directory between opens, which pins that a tree judges a path
 * anew each time.
 */
#include "disk_tree.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(NameRules, UnsafeComponents) {
  // A device name is matched without regard to case against the part before the first dot, less
  // trailing blanks: "nul.tar.gz" gives "nul" and "CON .txt" gives "CON", so both are refused,
  // while "com10" and " con" match nothing. A backslash, colon, NUL byte or trailing dot or blank
  // is refused too. The last row passes its length because a plain literal would stop at the NUL
  // and leave "a".
  const std::pair<std::string, bool> cases[] = {
      {"readme.txt", false},
      {"console", false},
      {"com", false},
      {"com10", false},
      {"lpt", false},
      {"nulls.txt", false},
      {" con", false},
      {"con-tents", false},
      {"CON", true},
      {"con", true},
      {"Prn", true},
      {"aux.log", true},
      {"nul.txt", true},
      {"nul.tar.gz", true},
      {"NUL ", true},
      {"CON .txt", true},
      {"con.", true},
      {"COM0", true},
      {"com9.zip", true},
      {"LPT1", true},
      {"lpt9", true},
      {"COM\xC2\xB9", true},
      {"lpt\xC2\xB2.txt", true},
      {"COM\xC2\xB3", true},
      {"COM\xC2\xB4", false},  // not a superscript digit
      {"CONIN$", true},
      {"conout$.txt", true},
      {"a\\b", true},
      {"c:", true},
      {"file.txt:stream", true},
      {"setup.exe.", true},
      {"setup.exe ", true},
      {"...", true},
      {"notes. . ", true},
      {".hidden", false},
      {"a.b", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& [name, unsafe] : cases) EXPECT_EQ(is_unsafe_component(name), unsafe) << name;
  EXPECT_TRUE(is_unsafe_name("/ok/nul/x"));
  EXPECT_TRUE(is_unsafe_name("/ok/x/C:"));
  EXPECT_FALSE(is_unsafe_name("/"));
  EXPECT_FALSE(is_unsafe_name("/ok/fine.txt"));
}

TEST(NameRules, ErrorMapping) {
  EXPECT_EQ(fs_error_from({}), FsError::ok);
  EXPECT_EQ(fs_error_from(std::make_error_code(std::errc::no_such_file_or_directory)), FsError::not_found);
  // Using a file as a folder partway through a path counts as plain absence, which is why /b.txt/x
  // further down gives not_found.
  EXPECT_EQ(fs_error_from(std::make_error_code(std::errc::not_a_directory)), FsError::not_found);
  EXPECT_EQ(fs_error_from(std::make_error_code(std::errc::permission_denied)), FsError::permission);
  EXPECT_EQ(fs_error_from(std::make_error_code(std::errc::operation_not_permitted)), FsError::permission);
  EXPECT_EQ(fs_error_from(std::make_error_code(std::errc::too_many_symbolic_link_levels)), FsError::io);
}

// Lays out base_/downloads, the folder served, beside base_/outside, which a tree over downloads
// must not reach even through links.
class DiskTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. The remove_all that follows clears
    // anything an earlier run left under the same name, so listing tests can count entries
    // exactly.
    base_ = fs::temp_directory_path() / ("orvane-disk-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "downloads";
    fs::create_directories(root_ / "sub");
    fs::create_directories(base_ / "outside");
    write(root_ / "b.txt", "bee");
    write(root_ / "a.bin", std::string("\x00\x01\x02", 3));
    write(root_ / "sub" / "inner.txt", "inner");
    write(base_ / "outside" / "secret.txt", "secret");
  }
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

  // Takes files only, since content() is null for a directory. One read_at call must return the
  // full size, so a short read fails the test. The check is EXPECT because ASSERT needs a function
  // that returns void.
  static std::string read_all(const FileNode& n) {
    std::string s(n.size(), '\0');
    EXPECT_EQ(n.content()->read_at(0, s.data(), s.size()), static_cast<long long>(s.size()));
    return s;
  }

  std::vector<DirEntry> list(const FileTree& tree, const std::string& name) {
    std::shared_ptr<const FileNode> n;
    EXPECT_EQ(tree.open(name, n), FsError::ok);
    std::vector<DirEntry> out;
    std::string err;
    EXPECT_EQ(n->list(out, err), FsError::ok) << err;
    return out;
  }

  fs::path base_, root_;
};

TEST_F(DiskTreeTest, OpensFilesAndDirectories) {
  auto tree = make_disk_tree(root_.string());
  std::shared_ptr<const FileNode> n;
  ASSERT_EQ(tree->open("/b.txt", n), FsError::ok);
  EXPECT_FALSE(n->is_dir());
  EXPECT_EQ(n->size(), 3u);
  EXPECT_EQ(read_all(*n), "bee");
  char two[2];
  // Two bytes from offset 1 of "bee" are "ee"; a read at offset 3, the end, returns 0 and is not
  // an error.
  EXPECT_EQ(n->content()->read_at(1, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "ee");
  EXPECT_EQ(n->content()->read_at(3, two, 2), 0);
  ASSERT_TRUE(n->mtime().has_value());
  auto age = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - *n->mtime();
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));

  ASSERT_EQ(tree->open("/sub", n), FsError::ok);
  EXPECT_TRUE(n->is_dir());
  EXPECT_EQ(n->content(), nullptr);
  ASSERT_EQ(tree->open("/sub/inner.txt", n), FsError::ok);
  EXPECT_EQ(read_all(*n), "inner");
}

TEST_F(DiskTreeTest, TimesBeyondANanosecondClockKeepTheirSeconds) {
  // 2400 lies past the last date a 64-bit count of nanoseconds reaches (2262)
  // and within what common file systems store; the tree reports the time the
  // file system kept.
  using namespace std::chrono;
  const sys_seconds t{sys_days{2400y / 1 / 1}};
  const timespec times[2] = {{t.time_since_epoch().count(), 0}, {t.time_since_epoch().count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "b.txt").c_str(), times, 0), 0);
  struct stat st {};
  // The expected time is read back with stat instead of taken from t, since a file system may
  // clamp a date it cannot store.
  ASSERT_EQ(::stat((root_ / "b.txt").c_str(), &st), 0);
  std::shared_ptr<const FileNode> n;
  ASSERT_EQ(make_disk_tree(root_.string())->open("/b.txt", n), FsError::ok);
  EXPECT_EQ(n->mtime(), sys_seconds{seconds{st.st_mtim.tv_sec}});
}

TEST_F(DiskTreeTest, ListsSortedWithDirectoryFlags) {
  auto tree = make_disk_tree(root_.string());
  auto entries = list(*tree, "/");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a.bin");
  EXPECT_EQ(entries[1].name, "b.txt");
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_FALSE(entries[0].is_dir);
  EXPECT_TRUE(entries[2].is_dir);
}

TEST_F(DiskTreeTest, MissingThingsAreNotFound) {
  auto tree = make_disk_tree(root_.string());
  std::shared_ptr<const FileNode> n;
  EXPECT_EQ(tree->open("/nope.txt", n), FsError::not_found);
  EXPECT_EQ(tree->open("/b.txt/x", n), FsError::not_found);
  // Making a tree over a folder that does not exist is no error; the absence shows at each open,
  // even of the root.
  auto missing = make_disk_tree((base_ / "no-such-folder").string());
  EXPECT_EQ(missing->open("/", n), FsError::not_found);
  EXPECT_EQ(missing->open("/b.txt", n), FsError::not_found);
}

TEST_F(DiskTreeTest, UnsafeNamesAreRefusedBeforeTheDisk) {
  // These two files really exist, so a lookup that reached the disk would find them; only a check
  // of the name itself can give unsafe_name.
  write(root_ / "nul.txt", "x");
  write(root_ / "a:b", "x");
  auto tree = make_disk_tree(root_.string());
  std::shared_ptr<const FileNode> n;
  for (const char* name : {"/nul.txt", "/a:b", "/sub/CON", "/a\\b", "/sub/lpt1.log"})
    EXPECT_EQ(tree->open(name, n), FsError::unsafe_name) << name;
}

TEST_F(DiskTreeTest, LinksLeavingTheFolderCountAsAbsent) {
  // Absolute and relative targets appear both among the links that lead out and among those that
  // stay inside, so the verdict must rest on where a path ends up, not on how the link is written.
  fs::create_symlink(base_ / "outside" / "secret.txt", root_ / "out-file");
  fs::create_directory_symlink(base_ / "outside", root_ / "out-dir");
  fs::create_symlink("../outside/secret.txt", root_ / "sub" / "relative-out");
  fs::create_symlink(root_ / "no-such", root_ / "dangling");
  fs::create_symlink("b.txt", root_ / "in-file");
  fs::create_directory_symlink(root_ / "sub", root_ / "in-dir");
  auto tree = make_disk_tree(root_.string());
  std::shared_ptr<const FileNode> n;
  for (const char* name : {"/out-file", "/out-dir", "/out-dir/secret.txt", "/sub/relative-out", "/dangling"})
    EXPECT_EQ(tree->open(name, n), FsError::not_found) << name;

  ASSERT_EQ(tree->open("/in-file", n), FsError::ok);
  EXPECT_EQ(read_all(*n), "bee");
  ASSERT_EQ(tree->open("/in-dir/inner.txt", n), FsError::ok);
  EXPECT_EQ(read_all(*n), "inner");

  std::vector<std::string> names;
  for (const auto& e : list(*tree, "/")) names.push_back(e.name + (e.is_dir ? "/" : ""));
  // Links that leave the folder or dangle are missing from the listing too, matching what open
  // says of them; in-dir takes its directory flag from its target.
  EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.txt", "in-dir/", "in-file", "sub/"}));
  EXPECT_TRUE(list(*tree, "/sub").size() == 1u);
}

TEST_F(DiskTreeTest, RootItselfMayBeALinkAndFilesChangeBetweenOpens) {
  // The rule against leaving the folder does not apply to the root's own path: the link is
  // followed and its target becomes the folder served.
  fs::create_directory_symlink(root_, base_ / "link-to-downloads");
  auto tree = make_disk_tree((base_ / "link-to-downloads").string());
  std::shared_ptr<const FileNode> n;
  ASSERT_EQ(tree->open("/b.txt", n), FsError::ok);
  EXPECT_EQ(read_all(*n), "bee");
  write(root_ / "b.txt", "changed");
  ASSERT_EQ(tree->open("/b.txt", n), FsError::ok);
  EXPECT_EQ(read_all(*n), "changed");
  fs::remove(root_ / "b.txt");
  EXPECT_EQ(tree->open("/b.txt", n), FsError::not_found);
}

TEST_F(DiskTreeTest, AFolderReplacedByALinkIsJudgedAfresh) {
  write(base_ / "outside" / "inner.txt", "outer");
  auto tree = make_disk_tree(root_.string());
  std::shared_ptr<const FileNode> n;
  ASSERT_EQ(tree->open("/sub/inner.txt", n), FsError::ok);
  EXPECT_EQ(read_all(*n), "inner");
  fs::rename(root_ / "sub", root_ / "kept");
  fs::create_directory_symlink(base_ / "outside", root_ / "sub");
  EXPECT_EQ(tree->open("/sub/inner.txt", n), FsError::not_found);
  fs::remove(root_ / "sub");
  // This link stays inside the root, so the same tree must open the path again; the not_found just
  // before may not be remembered.
  fs::create_directory_symlink("kept", root_ / "sub");
  ASSERT_EQ(tree->open("/sub/inner.txt", n), FsError::ok);
  EXPECT_EQ(read_all(*n), "inner");
}

TEST_F(DiskTreeTest, RelativeRootFollowsTheWorkingDirectory) {
  // The working directory belongs to the whole process, so the last line restores it. The checks
  // between are EXPECT, which lets a failing test still get there.
  auto old = fs::current_path();
  auto tree = make_disk_tree("downloads");
  std::shared_ptr<const FileNode> n;
  // The tree was made under a different working directory, so success here means "downloads" is
  // resolved at open and not when the tree is made.
  fs::current_path(base_);
  EXPECT_EQ(tree->open("/b.txt", n), FsError::ok);
  fs::current_path(base_ / "outside");
  EXPECT_EQ(tree->open("/b.txt", n), FsError::not_found);
  fs::current_path(old);
}

// Permissions do not bind the superuser, so as root the check runs in a child
// that has given up its rights.
TEST_F(DiskTreeTest, UnreadableThingsAreForbidden) {
  fs::permissions(root_ / "sub", fs::perms::none);
  fs::permissions(root_ / "b.txt", fs::perms::none);
  auto tree = make_disk_tree(root_.string());
  auto check = [&] {
    // The group must go first, since after setuid the process may no longer change it. Status 2
    // tells a failure to drop rights from a failed check, which exits with 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    std::shared_ptr<const FileNode> n;
    bool ok = tree->open("/sub/inner.txt", n) == FsError::permission && tree->open("/b.txt", n) == FsError::permission &&
              tree->open("/a.bin", n) == FsError::ok;
    std::_Exit(ok ? 0 : 1);
  };
  // EXPECT_EXIT runs check() in a child process, so neither the lost rights nor _Exit touch the
  // test runner.
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
  // Without its rights back, sub could not be emptied by TearDown under an ordinary user. b.txt
  // needs no such step, as deleting a file depends on the rights of its folder.
  fs::permissions(root_ / "sub", fs::perms::owner_all);
}

}  // namespace
}  // namespace orvane
