#pragma once
// The upload route's handler: one attempt per session, the envelope opened
// with the session key, the image checked, stored in the student's inbox as
// evidence, recorded and listed in the session. Every outcome is an answer.
#include <optional>
#include <string>
#include <string_view>

#include "phone_upload/session.hpp"

namespace quorvellin::phone_upload {

inline constexpr std::size_t kMaxEnvelopeBytes = 8'454'144;
inline constexpr std::size_t kMaxImageBytes = 8'388'608;
inline constexpr std::string_view kPhoneUploadFolder = "手机上传";

struct UploadAnswer {
  int status = 0;
  std::string body;  // JSON
};

UploadAnswer handle_phone_upload(PhoneUploadSessionState& state, std::string_view token,
                                 std::optional<std::string_view> content_type, std::string_view body);

// The display name of an upload: the last component of the phone's name read
// as a Windows path, cut to 200 characters; "手机上传图片.<extension>" when
// nothing usable is left.
std::string upload_display_name(std::string_view display_name, std::string_view extension);

// "00_收件箱/手机上传/<file name>".
std::string phone_upload_stored_path(std::string_view file_name);

// {"error": code}.
std::string upload_error_body(std::string_view code);

}  // namespace quorvellin::phone_upload
