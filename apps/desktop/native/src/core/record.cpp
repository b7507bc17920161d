/*
 * Plain JSON parsing and writing over the detail reader and writer, plus madvise hints that cover
 * only whole pages of a large string's room.
 */
#include "core/record.hpp"

#include <sys/mman.h>

#include <cstdint>

#include "core/record_copy.hpp"

namespace quorvellin::json {

Result<Value> parse(std::string_view text) {
  detail::TextReader reader(text);
  Value value;
  if (!reader.read_value(value)) return fail(reader.error());
  // skip_ws answers a negative value only at the end of the text, so anything after the value is
  // refused; "1 2" fails at the 2.
  if (reader.skip_ws() >= 0) {
    reader.fail_at_peek("trailing characters");
    return fail(reader.error());
  }
  return value;
}

std::string dump(const Value& value) {
  std::string out;
  detail::write_value(out, value, 0, 0);
  return out;
}

std::string dump_pretty(const Value& value) {
  std::string out;
  detail::write_value(out, value, 2, 0);
  return out;
}

void append_string(std::string& out, std::string_view text) { detail::append_json_string(out, text); }

namespace detail {

void advise_room(std::string& buffer, int advice) {
  constexpr std::uintptr_t kPage = 4096;
  if (buffer.capacity() < (std::size_t{2} << 20)) return;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  // Start rounded up and end rounded down to 4096-byte pages, so only pages wholly inside the room
  // are advised; start 0x1010 gives begin 0x2000.
  const std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (start + buffer.capacity()) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

void advise_huge_pages(std::string& buffer) { advise_room(buffer, MADV_HUGEPAGE); }

}  // namespace detail

}  // namespace quorvellin::json
