#pragma once
// A failure is one text, never an exception across a module boundary.
#include <expected>
#include <string>

namespace quorvellin {

// [[nodiscard]] so that a failure can never be dropped by accident; a caller
// that means to ignore one says so with a (void) cast.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using std::expected<T, std::string>::expected;
  Result(const std::expected<T, std::string>& other) : std::expected<T, std::string>(other) {}
  Result(std::expected<T, std::string>&& other) : std::expected<T, std::string>(std::move(other)) {}
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace quorvellin

// Propagates a failure of an expression yielding Result/Status; gives its value.
#define QV_TRY(expr)                                         \
  __extension__({                                            \
    auto&& qv_try_result_ = (expr);                          \
    if (!qv_try_result_) return ::quorvellin::fail(std::move(qv_try_result_).error()); \
    std::move(qv_try_result_).value();                       \
  })

#define QV_CHECK(expr)                                       \
  do {                                                       \
    auto&& qv_check_result_ = (expr);                        \
    if (!qv_check_result_) return ::quorvellin::fail(std::move(qv_check_result_).error()); \
  } while (0)
