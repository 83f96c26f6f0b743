#include "disk_tree.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "syntax.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane {
namespace fs = std::filesystem;
namespace {

fs::path utf8_path(std::string_view s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string path_utf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// `inner` equals `outer` or lies below it (both canonical).
bool within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

#ifdef _WIN32
FsError error_from_win32(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:  // "<", "?" and the like: no such file can exist
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return FsError::not_found;
    case ERROR_ACCESS_DENIED:
      return FsError::permission;
    default:
      return FsError::io;
  }
}

// Folders open too; links and junctions are followed to what they name.
HANDLE open_handle(const fs::path& p, DWORD access) {
  return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Where the open handle really is, after every link, junction and short name.
FsError final_path(HANDLE h, fs::path& out) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), flags);
    if (n == 0) return error_from_win32(GetLastError());
    if (n < buf.size()) {
      buf.resize(n);
      out = fs::path(buf);
      return FsError::ok;
    }
    buf.resize(n);
  }
}

// The real path of `p`, kept only when it stays inside `real_root`. The check
// is made on an open handle, so the answer is about the object itself.
FsError resolve_inside(const fs::path& p, const fs::path& real_root, fs::path& out) {
  HANDLE h = open_handle(p, 0);
  if (h == INVALID_HANDLE_VALUE) return error_from_win32(GetLastError());
  const FsError e = final_path(h, out);
  CloseHandle(h);
  if (e != FsError::ok) return e;
  if (!within(out, real_root)) return FsError::not_found;
  return FsError::ok;
}

// Whole seconds, like the other systems: a file dated centuries away must not
// overflow a finer clock. FILETIME counts 100-nanosecond ticks since 1601-01-01.
std::chrono::sys_seconds from_filetime(const FILETIME& ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
  return std::chrono::sys_seconds(
      std::chrono::seconds(static_cast<std::int64_t>(ticks / 10000000u) - kEpochDifference));
}
#else
// The real path of `p`, kept only when it stays inside `real_root`.
FsError resolve_inside(const fs::path& p, const fs::path& real_root, fs::path& out) {
  std::error_code ec;
  out = fs::canonical(p, ec);
  if (ec) return fs_error_from(ec);
  if (!within(out, real_root)) return FsError::not_found;
  return FsError::ok;
}
#endif

#ifdef _WIN32
class FileBytes final : public ByteSource {
 public:
  FileBytes(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  ~FileBytes() override { CloseHandle(h_); }
  std::uint64_t size() const override { return size_; }
  long long read_at(std::uint64_t offset, char* buf, std::size_t n) const override {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!ReadFile(h_, buf, want, &got, &ov)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
  }

 private:
  HANDLE h_;
  std::uint64_t size_;
};
#else
class FileBytes final : public ByteSource {
 public:
  FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBytes() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  long long read_at(std::uint64_t offset, char* buf, std::size_t n) const override {
    for (;;) {
      ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }
  int native_handle() const override { return fd_; }

 private:
  int fd_;
  std::uint64_t size_;
};
#endif

class DiskNode final : public FileNode {
 public:
  DiskNode(fs::path real, fs::path real_root, bool is_dir, std::uint64_t size,
           std::chrono::sys_seconds mtime, std::shared_ptr<const ByteSource> bytes)
      : real_(std::move(real)), real_root_(std::move(real_root)), is_dir_(is_dir), size_(size), mtime_(mtime),
        bytes_(std::move(bytes)) {}

  bool is_dir() const override { return is_dir_; }
  std::uint64_t size() const override { return size_; }
  std::optional<std::chrono::sys_seconds> mtime() const override { return mtime_; }
  std::shared_ptr<const ByteSource> content() const override { return bytes_; }

  FsError list(std::vector<DirEntry>& out, std::string& error_text) const override {
    out.clear();
    if (!is_dir_) {
      error_text = "not a directory";
      return FsError::io;
    }
    std::error_code ec;
    fs::directory_iterator it(real_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::directory_entry& e = *it;
#ifdef _WIN32
      // Links, junctions and mount points are not always marked as such (and
      // other file systems mounted in may not say so at all): every entry is
      // checked for where it really is. One that cannot be opened at all
      // still shows; a request for it gets the open's own error.
      {
        fs::path target;
        const FsError where = resolve_inside(e.path(), real_root_, target);
        if (where == FsError::not_found) continue;
      }
#else
      std::error_code lec;
      if (e.is_symlink(lec)) {
        fs::path target;
        if (resolve_inside(e.path(), real_root_, target) != FsError::ok) continue;
      }
#endif
      std::error_code dec;
      out.push_back(DirEntry{path_utf8(e.path().filename()), e.is_directory(dec)});
    }
    if (ec) {
      error_text = ec.message();
      out.clear();
      return fs_error_from(ec) == FsError::permission ? FsError::permission : FsError::io;
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return FsError::ok;
  }

 private:
  fs::path real_;
  fs::path real_root_;
  bool is_dir_;
  std::uint64_t size_;
  std::chrono::sys_seconds mtime_;
  std::shared_ptr<const ByteSource> bytes_;
};

class DiskTree final : public FileTree {
 public:
  explicit DiskTree(std::string root) : root_(utf8_path(root)) {}

  FsError open(std::string_view name, std::shared_ptr<const FileNode>& out) const override {
    out.reset();
    if (name.empty() || name.front() != '/') return FsError::not_found;
    if (is_unsafe_name(name)) return FsError::unsafe_name;
    std::string_view rel = name.substr(1);
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);

#ifdef _WIN32
    fs::path real_root;
    {
      HANDLE h = open_handle(root_, 0);
      if (h == INVALID_HANDLE_VALUE) return error_from_win32(GetLastError());
      const FsError e = final_path(h, real_root);
      CloseHandle(h);
      if (e != FsError::ok) return e;
    }
#else
    if (FsError e = open_plain_file(rel, out); e == FsError::ok) return e;
    std::error_code ec;
    fs::path real_root = fs::canonical(root_, ec);
    if (ec) return fs_error_from(ec);
#endif
    fs::path real;
    if (FsError e = resolve_inside(rel.empty() ? root_ : root_ / utf8_path(rel), real_root, real); e != FsError::ok)
      return e;
    return open_real(real, real_root, out);
  }

 private:
#ifdef _WIN32
  // Opens what `real` names and checks once more, on the open handle, that it
  // is still inside the folder: a link swapped in between is caught here.
  static FsError open_real(const fs::path& real, const fs::path& real_root, std::shared_ptr<const FileNode>& out) {
    HANDLE h = open_handle(real, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return error_from_win32(GetLastError());
    fs::path where;
    if (FsError e = final_path(h, where); e != FsError::ok || !within(where, real_root)) {
      CloseHandle(h);
      return e != FsError::ok ? e : FsError::not_found;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
      const FsError e = error_from_win32(GetLastError());
      CloseHandle(h);
      return e;
    }
    const auto mtime = from_filetime(info.ftLastWriteTime);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CloseHandle(h);
      out = std::make_shared<DiskNode>(where, real_root, true, 0, mtime, nullptr);
      return FsError::ok;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    auto bytes = std::make_shared<const FileBytes>(h, size);
    out = std::make_shared<DiskNode>(where, real_root, false, size, mtime, bytes);
    return FsError::ok;
  }
#else
  // Whole seconds: a file dated centuries away must not overflow a finer clock.
  static std::chrono::sys_seconds mtime_of(const struct stat& st) {
    return std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec));
  }

  // The common case without resolving real paths: every component below the
  // folder is opened relative to its parent and none may be a symbolic link,
  // so the file cannot lie outside the folder's real path. A link, a
  // directory or any error leaves the decision to the full resolution, which
  // gives the same answer for everything this accepts.
  FsError open_plain_file(std::string_view rel, std::shared_ptr<const FileNode>& out) const {
    if (rel.empty()) return FsError::not_found;
    int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return FsError::not_found;
    int fd = -1;
    std::string component;
    for (std::size_t i = 0;;) {
      const std::size_t slash = std::min(rel.find('/', i), rel.size());
      component.assign(rel.substr(i, slash - i));
      const bool last = slash == rel.size();
      if (component.empty() || component == "." || component == "..") break;
      const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? 0 : O_DIRECTORY);
      const int next = ::openat(dir, component.c_str(), flags);
      if (next < 0) break;
      if (last) {
        fd = next;
        break;
      }
      ::close(dir);
      dir = next;
      i = slash + 1;
    }
    ::close(dir);
    if (fd < 0) return FsError::not_found;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return FsError::not_found;
    }
    auto bytes = std::make_shared<const FileBytes>(fd, static_cast<std::uint64_t>(st.st_size));
    out = std::make_shared<DiskNode>(fs::path(), fs::path(), false, bytes->size(), mtime_of(st), bytes);
    return FsError::ok;
  }

  static FsError open_real(const fs::path& real, const fs::path& real_root, std::shared_ptr<const FileNode>& out) {
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fs_error_from(std::error_code(errno, std::generic_category()));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return fs_error_from(ec);
    }
    auto mtime = mtime_of(st);
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      out = std::make_shared<DiskNode>(real, real_root, true, 0, mtime, nullptr);
      return FsError::ok;
    }
    auto bytes = std::make_shared<const FileBytes>(fd, static_cast<std::uint64_t>(st.st_size));
    out = std::make_shared<DiskNode>(real, real_root, false, bytes->size(), mtime, bytes);
    return FsError::ok;
  }
#endif

  fs::path root_;
};

}  // namespace

bool is_reserved_device_name(std::string_view c) {
  std::string_view stem = c.substr(0, c.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view n : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (iequals(stem, n)) return true;
  if (stem.size() < 4) return false;
  std::string_view head = stem.substr(0, 3), digit = stem.substr(3);
  if (!iequals(head, "COM") && !iequals(head, "LPT")) return false;
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool is_unsafe_component(std::string_view c) {
  if (c.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return true;
  // Windows drops trailing dots and blanks, so "setup.exe." would open
  // "setup.exe" and "..." would not be a name of its own.
  if (!c.empty() && (c.back() == '.' || c.back() == ' ')) return true;
  return is_reserved_device_name(c);
}

bool is_unsafe_name(std::string_view p) {
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i && is_unsafe_component(p.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

FsError fs_error_from(std::error_code ec) {
  if (!ec) return FsError::ok;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return FsError::not_found;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return FsError::permission;
  return FsError::io;
}

std::shared_ptr<const FileTree> make_disk_tree(std::string root) { return std::make_shared<const DiskTree>(std::move(root)); }

}  // namespace orvane
