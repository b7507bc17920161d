# Embeds the migration scripts (migrations/*.sql) into quorvellin_lib as a
# generated source. The same file, run with `cmake -P`, writes that source.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: OUTPUT and SCRIPTS (a ;-separated list of .sql paths) are given.
  set(body "// Generated from apps/desktop/native/migrations at build time; do not edit.\n")
  string(APPEND body "#include \"db/migration_scripts.hpp\"\n\nnamespace quorvellin::db {\nnamespace {\n\n")
  set(entries "")
  set(index 0)
  foreach(script ${SCRIPTS})
    get_filename_component(name ${script} NAME)
    file(READ ${script} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR byte_count "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "constexpr char kScript${index}[] = {${bytes} 0};\n")
    string(APPEND entries "    {\"${name}\", std::string_view(kScript${index}, ${byte_count})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND body "\nconstexpr EmbeddedScript kScripts[] = {\n${entries}};\n\n}  // namespace\n\n")
  string(APPEND body "std::span<const EmbeddedScript> embedded_migration_scripts() { return kScripts; }\n\n")
  string(APPEND body "}  // namespace quorvellin::db\n")
  file(WRITE ${OUTPUT}.tmp "${body}")
  file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUTPUT}.tmp)
  return()
endif()

file(GLOB QUORVELLIN_MIGRATION_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/migrations/*.sql)
list(SORT QUORVELLIN_MIGRATION_SCRIPTS)
set(QUORVELLIN_MIGRATIONS_SOURCE ${CMAKE_BINARY_DIR}/generated/db/migration_scripts.cpp)
add_custom_command(
  OUTPUT ${QUORVELLIN_MIGRATIONS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${QUORVELLIN_MIGRATIONS_SOURCE}
          "-DSCRIPTS=${QUORVELLIN_MIGRATION_SCRIPTS}" -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${QUORVELLIN_MIGRATION_SCRIPTS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding migration scripts"
  VERBATIM)
target_sources(quorvellin_lib PRIVATE ${QUORVELLIN_MIGRATIONS_SOURCE})
