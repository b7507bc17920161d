/*
 * Declares the three request shapes the phone upload commands take. Each member is bound by its
 * JSON name and marked required in its json::Record.
 */
#pragma once
// The requests of the phone upload commands; each reads from an object or an
// array of its members in this order.
#include <string>

#include "core/record.hpp"

namespace quorvellin::phone_upload {

struct StartPhoneUploadSessionRequest {
  std::string workspaceId;
  std::string studentId;
};

// The id that start answered; status, cancel and loading compare it with the current session's id
// by exact equality.
struct PhoneUploadSessionRequest {
  std::string sessionId;
};

// The workspace, student and evidence ids are validated as identifiers; the session id only needs
// to equal the current one.
struct LoadPhoneUploadedImageRequest {
  std::string sessionId;
  std::string workspaceId;
  std::string studentId;
  std::string evidenceId;
};

}  // namespace quorvellin::phone_upload

template <>
struct quorvellin::json::Record<quorvellin::phone_upload::StartPhoneUploadSessionRequest> {
  using T = quorvellin::phone_upload::StartPhoneUploadSessionRequest;
  static constexpr std::string_view name = "StartPhoneUploadSessionRequest";
  // Both ids are validated as identifiers before any current session is ended.
  static constexpr auto members = std::tuple{required("workspaceId", &T::workspaceId), required("studentId", &T::studentId)};
};

template <>
struct quorvellin::json::Record<quorvellin::phone_upload::PhoneUploadSessionRequest> {
  using T = quorvellin::phone_upload::PhoneUploadSessionRequest;
  static constexpr std::string_view name = "PhoneUploadSessionRequest";
  static constexpr auto members = std::tuple{required("sessionId", &T::sessionId)};
};

template <>
struct quorvellin::json::Record<quorvellin::phone_upload::LoadPhoneUploadedImageRequest> {
  using T = quorvellin::phone_upload::LoadPhoneUploadedImageRequest;
  static constexpr std::string_view name = "LoadPhoneUploadedImageRequest";
  static constexpr auto members =
      std::tuple{required("sessionId", &T::sessionId), required("workspaceId", &T::workspaceId),
                 required("studentId", &T::studentId), required("evidenceId", &T::evidenceId)};
};
