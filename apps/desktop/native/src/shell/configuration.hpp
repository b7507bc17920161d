#pragma once
// The application's compiled-in configuration.
#include <string_view>

namespace quorvellin::shell {

inline constexpr std::string_view kProductName = "澄栎";
inline constexpr std::string_view kVersion = "0.1.48";
// Names the application data folder and the credential-store service.
inline constexpr std::string_view kIdentifier = "app.quorvellin.desktop";

// Present (whatever its value) = validation mode.
inline constexpr const char* kValidationDirVariable = "QUORVELLIN_VALIDATION_APP_DATA_DIR";
inline constexpr std::string_view kValidationDirPrefix = "QuorvellinProfile-";

// Main window.
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 1120;
inline constexpr int kWindowMinHeight = 720;

// Origins the window's page reaches: embedded assets and the command bridge
// (each under its own scheme and its http local-host form), and the product's
// AI service.
inline constexpr std::string_view kAssetOrigin = "qv-asset://localhost";
inline constexpr std::string_view kAssetHttpOrigin = "http://qv-asset.localhost";
inline constexpr std::string_view kBridgeOrigin = "qv-bridge://localhost";
inline constexpr std::string_view kBridgeHttpOrigin = "http://qv-bridge.localhost";
// The AI service's host is a build setting (cmake/desktop.cmake).
#ifndef QUORVELLIN_AI_SERVICE_HOST
#define QUORVELLIN_AI_SERVICE_HOST "ai.quorvellin.app"
#endif
inline constexpr std::string_view kAiServiceHost = QUORVELLIN_AI_SERVICE_HOST;
inline constexpr std::string_view kAiServiceOrigin = "https://" QUORVELLIN_AI_SERVICE_HOST;

// Content security policy of every page served from the embedded front end.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' data: qv-asset://localhost http://qv-asset.localhost; "
    "style-src 'self' 'unsafe-inline'; "
    // Object URLs of the audio duration probe and of cloud speech.
    "media-src 'self' blob:; "
    "connect-src 'self' qv-bridge://localhost http://qv-bridge.localhost https://" QUORVELLIN_AI_SERVICE_HOST;

}  // namespace quorvellin::shell
