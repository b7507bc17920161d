# Exports: the lesson page template (src/exports/interactive_lesson_template.html)
# compiled in as a generated source, and libzip for the DOCX package. The same
# file, run with `cmake -P`, writes the generated source.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: INPUT (the template) and OUTPUT are given.
  file(READ ${INPUT} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  file(WRITE ${OUTPUT}.tmp
    "// Generated from src/exports/interactive_lesson_template.html; do not edit.\n"
    "#include \"exports/lesson_page.hpp\"\n\n"
    "namespace quorvellin::exports {\nnamespace {\nconstexpr char kTemplate[] = {${bytes} 0};\n}  // namespace\n\n"
    "std::string_view interactive_lesson_template() { return std::string_view(kTemplate, ${size}); }\n\n"
    "}  // namespace quorvellin::exports\n")
  file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUTPUT}.tmp)
  return()
endif()

set(QUORVELLIN_LESSON_TEMPLATE ${CMAKE_CURRENT_SOURCE_DIR}/src/exports/interactive_lesson_template.html)
set(QUORVELLIN_LESSON_TEMPLATE_SOURCE ${CMAKE_BINARY_DIR}/generated/exports/lesson_template.cpp)
add_custom_command(
  OUTPUT ${QUORVELLIN_LESSON_TEMPLATE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QUORVELLIN_LESSON_TEMPLATE} -DOUTPUT=${QUORVELLIN_LESSON_TEMPLATE_SOURCE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${QUORVELLIN_LESSON_TEMPLATE} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the interactive lesson template"
  VERBATIM)
target_sources(quorvellin_lib PRIVATE ${QUORVELLIN_LESSON_TEMPLATE_SOURCE})

pkg_check_modules(QUORVELLIN_EXPORTS_LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::QUORVELLIN_EXPORTS_LIBZIP)
