#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform.hpp"
#include "win_text.hpp"

namespace orvane {

namespace {

// Quotes one argument so the child's command-line splitter gives it back unchanged.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) {
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) --n;
    out = narrow(std::wstring_view(text, n));
  }
  if (text) LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

// The launcher by its full path in the system folder: a bare "rundll32" would
// be looked up in the program's folder and the working directory first, where
// anyone able to drop a file there could put their own.
std::wstring system_program(const wchar_t* file) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::wstring path(dir, n);
  if (path.back() != L'\\') path += L'\\';
  return path + file;
}

bool write_all(HANDLE h, const char* p, std::size_t left) {
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

}  // namespace

std::vector<std::string> command_line(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide) {
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
  }
  for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> environment(const char* name) {
  const std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n counts the terminating null when the buffer was short
  }
}

bool open_browser(const std::string& url, std::string& error) {
  const std::wstring launcher = system_program(L"rundll32.exe");
  if (launcher.empty()) {
    error = "exec rundll32: " + system_message(GetLastError());
    return false;
  }
  std::wstring line;
  append_argument(line, launcher);
  append_argument(line, L"url.dll,FileProtocolHandler");
  append_argument(line, widen(url));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The launcher inherits no handles, so it never holds the listening socket.
  if (!CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    error = "exec rundll32: " + system_message(GetLastError());
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

void write_stderr(std::string_view bytes) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) {
    // A pipe or a file: the UTF-8 bytes as they are.
    write_all(h, bytes.data(), bytes.size());
    return;
  }
  // A console shows text in its own code page; the UTF-16 call bypasses it.
  const std::wstring text = widen(bytes);
  const wchar_t* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    // Never split a surrogate pair between two calls.
    if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(h, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

// Sockets are kernel handles here, not bounded by the C runtime's descriptor table.
void raise_open_file_limit() {}

// TransmitFile would need a file handle; the asset bytes are written from memory.
int memory_file(const char*, std::size_t) { return -1; }
void close_memory_file(int) {}

// The process heap gives large freed blocks back by itself.
void release_free_memory() {}

// The process heap serves large blocks from the system already.
void return_large_blocks_at_once() {}

}  // namespace orvane
