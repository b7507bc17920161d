# Trusted keys of the knowledge packs and the official support component, and
# the signed component release compiled into the program.
#
# Keys are build settings: 43 base64url characters (32 bytes) each. The
# defaults are development key pairs whose private halves live only under
# tests/fixtures/keys/; a release build passes its own keys and its own
# component signing key (a PEM Ed25519 private key read by the build step
# only, never compiled in).
set(QUORVELLIN_PACK_PUBLIC_KEY_1 "SfERbqZYa41vZ7TIMNXI8axre0pndv5tL9Re8BtO_8E" CACHE STRING
    "first trusted knowledge pack public key (base64url)")
set(QUORVELLIN_PACK_PUBLIC_KEY_2 "Ag2OT1q1t7TStjSF_PsA9ivcxnehVSIQbVfmawlu6As" CACHE STRING
    "second trusted knowledge pack public key (base64url)")
set(QUORVELLIN_COMPONENT_PUBLIC_KEY "FIHhcsaRyXQpGvSrQb4OaAtlFimv5he71SGT4FqKkrQ" CACHE STRING
    "official support component public key (base64url)")
set(QUORVELLIN_COMPONENT_SIGNING_KEY "${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/keys/component-dev.pem" CACHE FILEPATH
    "PEM Ed25519 private key that signs the official support component at build time")

# 43 characters of the URL-safe alphabet whose last one leaves no stray bits:
# the canonical text of exactly 32 bytes.
foreach(setting QUORVELLIN_PACK_PUBLIC_KEY_1 QUORVELLIN_PACK_PUBLIC_KEY_2 QUORVELLIN_COMPONENT_PUBLIC_KEY)
  string(LENGTH "${${setting}}" key_length)
  if(NOT key_length EQUAL 43 OR NOT "${${setting}}" MATCHES "^[A-Za-z0-9_-]*[AEIMQUYcgkosw048]$")
    message(FATAL_ERROR "${setting} must be 43 base64url characters of a 32-byte Ed25519 public key")
  endif()
endforeach()
if(NOT EXISTS "${QUORVELLIN_COMPONENT_SIGNING_KEY}")
  message(FATAL_ERROR "QUORVELLIN_COMPONENT_SIGNING_KEY names no file: ${QUORVELLIN_COMPONENT_SIGNING_KEY}")
endif()

set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/knowledge_packs/verification.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS QUORVELLIN_PACK_PUBLIC_KEY_1="${QUORVELLIN_PACK_PUBLIC_KEY_1}"
  QUORVELLIN_PACK_PUBLIC_KEY_2="${QUORVELLIN_PACK_PUBLIC_KEY_2}")

add_executable(quorvellin_component_release_gen ${CMAKE_CURRENT_SOURCE_DIR}/build_tools/component_release_gen.cpp)
set_target_properties(quorvellin_component_release_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/build_tools)
target_link_libraries(quorvellin_component_release_gen PRIVATE quorvellin_warnings OpenSSL::Crypto)

set(QV_COMPONENT_PAYLOAD ${CMAKE_CURRENT_SOURCE_DIR}/official-components/learning-methods-core-1.0.0.md)
set(QV_COMPONENT_SOURCE ${CMAKE_BINARY_DIR}/generated/support_components/official_release.cpp)
add_custom_command(
  OUTPUT ${QV_COMPONENT_SOURCE}
  COMMAND quorvellin_component_release_gen ${QV_COMPONENT_SOURCE} ${QV_COMPONENT_PAYLOAD}
          ${QUORVELLIN_COMPONENT_SIGNING_KEY} ${QUORVELLIN_COMPONENT_PUBLIC_KEY}
          qv-comp-v1.0 learning-methods-core 学习方法核心包 1.0.0 instruction_pack learning-methods-core.md none
  DEPENDS quorvellin_component_release_gen ${QV_COMPONENT_PAYLOAD} ${QUORVELLIN_COMPONENT_SIGNING_KEY}
  COMMENT "Signing and embedding the official support component"
  VERBATIM)
target_sources(quorvellin_lib PRIVATE ${QV_COMPONENT_SOURCE})
