# Text extraction: PDF text, Office packages, image recognition.
pkg_check_modules(QUORVELLIN_POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(QUORVELLIN_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(QUORVELLIN_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::QUORVELLIN_POPPLER PkgConfig::QUORVELLIN_LIBZIP
  PkgConfig::QUORVELLIN_TESSERACT)

# Tests write their PDF fixtures through cairo's PDF surface; the test
# support library is defined after this file, hence the deferred call.
pkg_check_modules(QUORVELLIN_CAIRO IMPORTED_TARGET cairo)
if(QUORVELLIN_CAIRO_FOUND)
  cmake_language(DEFER CALL target_link_libraries quorvellin_test_support PUBLIC PkgConfig::QUORVELLIN_CAIRO)
endif()
