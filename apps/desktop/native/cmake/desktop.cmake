# The desktop window (GTK 3 + WebKitGTK), the tray (AppIndicator), desktop
# notifications (libnotify) and the HTTP bridge (libcurl).
pkg_check_modules(QV_DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify libcurl icu-uc x11 fontconfig)
target_link_libraries(quorvellin_lib PUBLIC PkgConfig::QV_DESKTOP)

# The product AI service's API host: the HTTP bridge admits it and the page's
# policy lets scripts connect to it.
set(QUORVELLIN_AI_SERVICE_HOST "ai.quorvellin.app" CACHE STRING "host name of the product AI service")
if(NOT QUORVELLIN_AI_SERVICE_HOST MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
  message(FATAL_ERROR "QUORVELLIN_AI_SERVICE_HOST must be a lower-case DNS host name")
endif()
target_compile_definitions(quorvellin_lib PUBLIC QUORVELLIN_AI_SERVICE_HOST="${QUORVELLIN_AI_SERVICE_HOST}")
