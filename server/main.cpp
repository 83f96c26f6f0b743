// Start-up: flags, listener, banner, browser launch, handler, serving.

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "flags.hpp"
#include "http_server.hpp"
#include "listener.hpp"
#include "log.hpp"
#include "manifest_client.hpp"
#include "platform.hpp"
#include "release_check.hpp"
#include "routes.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
  using namespace orvane;

  // The content-type table and the version check are static data of their
  // modules, ready before the command line is read.

  // Arguments arrive as UTF-8 whatever the system's code page.
  const std::vector<std::string> words = command_line(argc, argv);
  const std::string program = words.empty() ? "orvane-notepad" : words.front();
  const std::vector<std::string> args(words.begin() + (words.empty() ? 0 : 1), words.end());
  FlagParse parsed = parse_flags(program, args);
  if (!parsed.run) {
    write_stderr(parsed.output);
    return parsed.exit_code;
  }
  const Flags& flags = parsed.flags;

  // Never destroyed: the browser-launch task may still log while main returns.
  alignas(Logger) static unsigned char log_storage[sizeof(Logger)];
  Logger& log = *new (log_storage) Logger;

  raise_open_file_limit();
  return_large_blocks_at_once();
  std::string error;
  std::unique_ptr<Listener> listener = open_listener(flags.host, flags.port, error);
  if (!listener) {
    log.line(error);
    return 1;
  }

  const std::string app_address = "http://localhost:" + std::to_string(flags.port) + "/app/";
  log.line(std::string(kProductName) + " " + kInstalledVersion + " | " + app_address + " | anonymous offline-first editor");
  if (flags.host != "127.0.0.1") log.line("Public hosting: use HTTPS via a reverse proxy");

  if (flags.open) {
    std::thread([app_address, &log] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::string why;
      if (!open_browser(app_address, why)) log.line("Open " + app_address + " manually: " + why);
    }).detach();
  }

  auto release = std::make_shared<const ReleaseChecker>(make_platform_manifest_client());
  Handler handler = routes(release, log);

  log.line(serve(*listener, std::move(handler), ServerLimits{}, log));
  return 1;
}
