#pragma once
// Loading an image the phone sent in the current session back as image
// evidence, re-read from the student's folder and checked against its row.
#include "core/result.hpp"
#include "evidence/import_records.hpp"
#include "phone_upload/requests.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::phone_upload {

Result<evidence::ImportedImageEvidence> load_phone_uploaded_image(shell::AppContext& app,
                                                                  const LoadPhoneUploadedImageRequest& request);

}  // namespace quorvellin::phone_upload
