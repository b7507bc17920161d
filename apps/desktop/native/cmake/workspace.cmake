# The workspace's platform layer: GTK's native folder chooser and GIO's
# default-application launcher.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::GTK3)
