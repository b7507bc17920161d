#pragma once
// The headless host: the dispatcher and the embedded front end over HTTP on
// 127.0.0.1, for browser tests and machines without a display.
namespace quorvellin::app {

struct HeadlessOptions {
  int port = 0;  // 0 picks a free port
};

// Start-up, the setup hook, then serving until SIGINT or SIGTERM. Prints one
// line, http://127.0.0.1:PORT/#token=TOKEN, once it accepts connections.
// Answers the process's exit code: 0 after a signal, 101 when start-up fails.
int run_headless_host(const HeadlessOptions& options);

}  // namespace quorvellin::app
