# Vocabulary validation needs Unicode properties (Alphabetic, White_Space) and
# the full lower-case mapping: ICU's common library.
pkg_check_modules(QUORVELLIN_VOCABULARY_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::QUORVELLIN_VOCABULARY_ICU)
