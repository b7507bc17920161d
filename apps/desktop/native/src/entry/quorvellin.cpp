// The program: the desktop window, or with --headless the headless host.
//   quorvellin
//   quorvellin --headless [--port N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/headless_host.hpp"
#include "app/window_program.hpp"

// With no arguments the window program runs. Otherwise every argument must be --headless or a
// --port with a valid value, or the usage text is printed and the program exits 2.
int main(int argc, char** argv) {
  if (argc == 1) return quorvellin::app::run_window_program();
  quorvellin::app::HeadlessOptions options;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    // A --port that is the last argument has no value, so it falls through to the usage path
    // below, as does a --port given without --headless.
    if (arg == "--port" && i + 1 < argc) {
      const std::string value = argv[++i];
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      // The whole value must parse and lie in 1..65535. For example "8080" is accepted, "80x"
      // leaves end at 'x', and "0" or "70000" are out of range.
      if (!value.empty() && *end == '\0' && port > 0 && port <= 65535) {
        options.port = static_cast<int>(port);
        continue;
      }
    }
    // Reached for an unknown argument or a bad port. Clearing the flag sends even an earlier
    // --headless to the usage message.
    headless = false;
    break;
  }
  if (!headless) {
    std::fprintf(stderr, "usage: quorvellin [--headless [--port N]]\n");
    return 2;
  }
  return quorvellin::app::run_headless_host(options);
}
