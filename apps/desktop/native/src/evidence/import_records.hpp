/*
 * Declares the request and answer records of the evidence commands, and for each one a
 * json::Record specialisation that lists its JSON keys and how each key is read: required,
 * defaulted or optional. The remote request carries the content as Base64 text, and the local
 * request carries paths instead. The batch result pairs the imported records with one failure
 * entry per file that did not import. ImportedLocalEvidence, declared with the import core, is
 * what each successful local or remote import yields and what the batch result collects.
 */
#pragma once
// The requests and answers of the evidence commands.
#include <cstdint>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "evidence/import_core.hpp"
#include "evidence/publish.hpp"

namespace quorvellin::evidence {

// dataBase64 holds the whole content as standard Base64, which is the form import_evidence_file
// takes and checks before and after decoding.
struct ImportRemoteEvidenceRequest {
  std::string workspaceId;
  std::string studentId;
  std::string importedAt;
  std::string displayName;
  std::string dataBase64;
};

struct ImportLocalEvidenceRequest {
  std::string workspaceId;
  std::string studentId;
  std::string importedAt;
  std::vector<std::string> paths;  // absent: empty, and the dialog opens
};

// One file the batch could not import. displayName is the file name when it is valid UTF-8 and a
// fixed placeholder otherwise, and message is the error text of the step that failed.
struct EvidenceImportFailure {
  std::string displayName;
  std::string message;
};

// Each requested path lands in exactly one of the two lists. Both lists keep the order of the
// request's paths.
struct EvidenceBatchImportResult {
  std::vector<ImportedLocalEvidence> imported;
  std::vector<EvidenceImportFailure> failures;
};

struct LoadImportedAudioEvidenceRequest {
  std::string workspaceId;
  std::string studentId;
  std::string evidenceId;
};

// The request of both dialog imports.
struct ImportTextEvidenceRequest {
  std::string workspaceId;
  std::string studentId;
  std::string importedAt;
};

// The text answer carries the text itself as a required member. ImportedLocalEvidence holds
// extracted text only as an optional member.
struct ImportedTextEvidence {
  EvidenceDescriptor evidence;
  std::string text;
  std::string sha256;
  std::uint64_t byteLength = 0;
  std::string importedAt;
};

// Here mediaType and dataBase64 are required. ImportedLocalEvidence leaves dataBase64 null for
// kinds other than images and audio.
struct ImportedImageEvidence {
  EvidenceDescriptor evidence;
  std::string mediaType;
  std::string dataBase64;
  std::string sha256;
  std::uint64_t byteLength = 0;
  std::string importedAt;
};

}  // namespace quorvellin::evidence

// Each specialisation pairs an explicit JSON key with a field pointer. Renaming a C++ field leaves
// the key unchanged, but changing the key string breaks callers that send or read the old key.
template <>
struct quorvellin::json::Record<quorvellin::evidence::ImportRemoteEvidenceRequest> {
  using T = quorvellin::evidence::ImportRemoteEvidenceRequest;
  static constexpr std::string_view name = "ImportRemoteEvidenceRequest";
  static constexpr auto members =
      std::tuple{required("workspaceId", &T::workspaceId), required("studentId", &T::studentId),
                 required("importedAt", &T::importedAt), required("displayName", &T::displayName),
                 required("dataBase64", &T::dataBase64)};
};

template <>
struct quorvellin::json::Record<quorvellin::evidence::ImportLocalEvidenceRequest> {
  using T = quorvellin::evidence::ImportLocalEvidenceRequest;
  static constexpr std::string_view name = "ImportLocalEvidenceRequest";
  // defaulted lets the paths key be absent, which gives an empty vector. collect_paths treats an
  // empty vector as the signal to open the file dialog instead of failing.
  static constexpr auto members =
      std::tuple{required("workspaceId", &T::workspaceId), required("studentId", &T::studentId),
                 required("importedAt", &T::importedAt), defaulted("paths", &T::paths)};
};

template <>
struct quorvellin::json::Record<quorvellin::evidence::EvidenceImportFailure> {
  using T = quorvellin::evidence::EvidenceImportFailure;
  static constexpr std::string_view name = "EvidenceImportFailure";
  static constexpr auto members = std::tuple{required("displayName", &T::displayName), required("message", &T::message)};
};

template <>
struct quorvellin::json::Record<quorvellin::evidence::EvidenceBatchImportResult> {
  using T = quorvellin::evidence::EvidenceBatchImportResult;
  static constexpr std::string_view name = "EvidenceBatchImportResult";
  static constexpr auto members = std::tuple{required("imported", &T::imported), required("failures", &T::failures)};
};

template <>
struct quorvellin::json::Record<quorvellin::evidence::LoadImportedAudioEvidenceRequest> {
  using T = quorvellin::evidence::LoadImportedAudioEvidenceRequest;
  static constexpr std::string_view name = "LoadImportedAudioEvidenceRequest";
  static constexpr auto members = std::tuple{required("workspaceId", &T::workspaceId),
                                             required("studentId", &T::studentId), required("evidenceId", &T::evidenceId)};
};

template <>
struct quorvellin::json::Record<quorvellin::evidence::ImportTextEvidenceRequest> {
  using T = quorvellin::evidence::ImportTextEvidenceRequest;
  static constexpr std::string_view name = "ImportTextEvidenceRequest";
  static constexpr auto members = std::tuple{required("workspaceId", &T::workspaceId),
                                             required("studentId", &T::studentId), required("importedAt", &T::importedAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::evidence::ImportedTextEvidence> {
  using T = quorvellin::evidence::ImportedTextEvidence;
  static constexpr std::string_view name = "ImportedTextEvidence";
  static constexpr auto members =
      std::tuple{required("evidence", &T::evidence), required("text", &T::text), required("sha256", &T::sha256),
                 required("byteLength", &T::byteLength), required("importedAt", &T::importedAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::evidence::ImportedImageEvidence> {
  using T = quorvellin::evidence::ImportedImageEvidence;
  static constexpr std::string_view name = "ImportedImageEvidence";
  static constexpr auto members =
      std::tuple{required("evidence", &T::evidence), required("mediaType", &T::mediaType),
                 required("dataBase64", &T::dataBase64), required("sha256", &T::sha256),
                 required("byteLength", &T::byteLength), required("importedAt", &T::importedAt)};
};
