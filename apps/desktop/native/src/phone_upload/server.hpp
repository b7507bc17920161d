#pragma once
// Each session's own HTTP server: the phone page, its encryption script and
// the single upload, on the one address the link names. It runs on a thread
// of its own with bounded resources and stops gracefully: the socket is
// released at once, open requests finish. It logs nothing (its paths hold
// the token).
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "phone_upload/session.hpp"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace quorvellin::phone_upload {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
inline constexpr std::string_view kExpiredPageText = "上传会话已失效，请回到电脑重新扫码";

void set_no_store_headers(httplib::Response& response);
void set_security_headers(httplib::Response& response);

// The phone page and /crypto.js as the build embedded them.
struct UploadPages {
  std::string_view page;
  std::string_view script;
};
UploadPages embedded_upload_pages();

class UploadServer : public std::enable_shared_from_this<UploadServer> {
 public:
  // Binds `address` on a port the system picks. Fails with
  // "无法启动手机上传服务：" and the system's text.
  static Result<std::shared_ptr<UploadServer>> bind(const std::string& address,
                                                    std::shared_ptr<PhoneUploadSessionState> state,
                                                    UploadPages pages);
  ~UploadServer();
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  int port() const { return port_; }
  // Serves on a thread of its own, which holds the server until it stops.
  void start();
  // Releases the socket at once; open requests finish on the server thread.
  void stop();

 private:
  UploadServer();
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

}  // namespace quorvellin::phone_upload
