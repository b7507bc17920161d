#pragma once
// The RFC 3339 date-time check the records share.
#include <string_view>

namespace quorvellin {

// A full date, any single-byte separator, a time of day with seconds, an
// optional fraction and "Z"/"z" or a +hh:mm/-hh:mm offset; the day must exist
// in its month, and a leap second is allowed only at 23:59:60 UTC on the last
// day of a month.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace quorvellin
