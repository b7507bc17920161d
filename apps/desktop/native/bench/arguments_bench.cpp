// Memory of reading a command's arguments as the headless host does, for
// hostile bodies within its 256 MiB cap: the body checked, then the members a
// command asks for read from it (one it lacks, and one of its records). The
// peak of resident memory during the read above where it started (the body
// itself included), against the body's size (goal: <= 4), and what stays
// resident once all is gone and freed memory is returned.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/command_arguments.hpp"
#include "shell/command_table.hpp"
#include "snapshot/records.hpp"
#include "support/resident_memory.hpp"

namespace {

std::string repeated(std::string_view head, std::string_view unit, std::string_view tail, std::size_t bytes) {
  std::string body(head);
  body.reserve(bytes + unit.size() + tail.size());
  while (body.size() + unit.size() + tail.size() < bytes) {
    body += unit;
    body += ',';
  }
  body += unit;
  body += tail;
  return body;
}

void measure(const char* label, const std::string& body) {
  ::malloc_trim(0);
  quorvellin::bench::reset_peak();
  const std::size_t before = quorvellin::bench::status_bytes("VmRSS");
  bool read = false;
  {
    auto text = quorvellin::app::read_command_arguments(body);
    read = text.has_value();
    if (read) {
      const quorvellin::shell::CommandArgs args("persist_product_state", *text);
      (void)args.get<std::string>("persistedAt");
      (void)args.get<quorvellin::snapshot::ProductSnapshot>("x");
    }
  }
  const std::size_t peak = quorvellin::bench::status_bytes("VmHWM");
  ::malloc_trim(0);
  const std::size_t after = quorvellin::bench::status_bytes("VmRSS");
  const double mb = 1e6;
  std::printf("%-34s body %7.1f MB  %-7s peak +%7.1f MB = ratio %6.2f (goal <= 4)  kept after +%.1f MB\n", label,
              static_cast<double>(body.size()) / mb, read ? "read" : "refused",
              static_cast<double>(peak - std::min(peak, before)) / mb,
              static_cast<double>(peak - std::min(peak, before)) / static_cast<double>(body.size()),
              static_cast<double>(after - std::min(after, before)) / mb);
}

}  // namespace

int main() {
  constexpr std::size_t kBody = 250'000'000;
  measure("[0,0,...]", repeated("[", "0", "]", kBody));
  measure("{\"x\":[{},{},...]}", repeated("{\"x\":[", "{}", "]}", kBody));
  measure("{\"x\":[\"text...\",...]}", repeated("{\"x\":[", "\"" + std::string(4000, 'a') + "\"", "]}", kBody));
  return 0;
}
