# Application updates: libarchive unpacks the package; the signing key and
# the manifest endpoint are build settings.
pkg_check_modules(QV_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::QV_ARCHIVE)

# Base64 of the publisher's minisign public-key file (152 characters). Empty
# in development and test builds: they answer "not configured" and send
# nothing.
set(QUORVELLIN_UPDATE_PUBLIC_KEY "" CACHE STRING "base64 of the minisign public-key file that signs updates")
set(QUORVELLIN_UPDATE_ENDPOINT "https://${QUORVELLIN_AI_SERVICE_HOST}/updates/beta/latest.json"
  CACHE STRING "URL of the update manifest")
if(NOT QUORVELLIN_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/=]*$")
  message(FATAL_ERROR "QUORVELLIN_UPDATE_PUBLIC_KEY must be base64")
endif()
if(QUORVELLIN_UPDATE_ENDPOINT MATCHES "[\"\\\\]")
  message(FATAL_ERROR "QUORVELLIN_UPDATE_ENDPOINT must not hold quotes or backslashes")
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/updates/rollout.cpp PROPERTIES COMPILE_DEFINITIONS
  "QUORVELLIN_UPDATE_PUBLIC_KEY=\"${QUORVELLIN_UPDATE_PUBLIC_KEY}\";QUORVELLIN_UPDATE_ENDPOINT=\"${QUORVELLIN_UPDATE_ENDPOINT}\"")
