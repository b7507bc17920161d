# The application shell: secret store (libsecret), headless host (cpp-httplib),
# worker pool (Asio), and the generated sources that embed the source-tree
# manifest and the built front end.
pkg_check_modules(QV_SHELL_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(QV_SHELL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(QV_SHELL_ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::QV_SHELL_SECRET PkgConfig::QV_SHELL_HTTPLIB)
target_compile_definitions(quorvellin_lib PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)

add_executable(quorvellin_embed_gen ${CMAKE_CURRENT_SOURCE_DIR}/build_tools/embed_gen.cpp)
set_target_properties(quorvellin_embed_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/build_tools)
target_link_libraries(quorvellin_embed_gen PRIVATE quorvellin_warnings PkgConfig::QV_SHELL_ICU OpenSSL::Crypto
  nlohmann_json::nlohmann_json)

# Runs on every build (file lists change without CMake noticing); the
# generator rewrites its outputs only when their bytes change, and Ninja then
# recompiles only what depends on them.
set(QV_SHELL_GENERATED ${CMAKE_BINARY_DIR}/generated/shell)
add_custom_target(quorvellin_embedded ALL
  COMMAND quorvellin_embed_gen manifest ${QUORVELLIN_REPO_ROOT}
          ${QV_SHELL_GENERATED}/source-tree-manifest.json ${QV_SHELL_GENERATED}/source_tree_manifest.cpp
  COMMAND quorvellin_embed_gen assets ${QUORVELLIN_REPO_ROOT}/apps/desktop/dist
          ${QV_SHELL_GENERATED}/frontend_assets.cpp
  BYPRODUCTS ${QV_SHELL_GENERATED}/source-tree-manifest.json ${QV_SHELL_GENERATED}/source_tree_manifest.cpp
             ${QV_SHELL_GENERATED}/frontend_assets.cpp
  DEPENDS quorvellin_embed_gen
  COMMENT "Embedding the source-tree manifest and the front end"
  VERBATIM)
target_sources(quorvellin_lib PRIVATE ${QV_SHELL_GENERATED}/source_tree_manifest.cpp
  ${QV_SHELL_GENERATED}/frontend_assets.cpp)
add_dependencies(quorvellin_lib quorvellin_embedded)
