# Search lower-cases by the Unicode default case mapping.
pkg_check_modules(QUORVELLIN_ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::QUORVELLIN_ICU_UC)
