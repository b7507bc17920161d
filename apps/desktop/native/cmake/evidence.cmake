# Text extraction: PDF text, Office packages, image recognition.
pkg_check_modules(QUORVELLIN_POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(QUORVELLIN_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(QUORVELLIN_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::QUORVELLIN_POPPLER PkgConfig::QUORVELLIN_LIBZIP
  PkgConfig::QUORVELLIN_TESSERACT)
