#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::phone_upload {

// start_phone_upload_session and load_phone_uploaded_image (asynchronous),
// phone_upload_session_status and cancel_phone_upload_session (synchronous:
// they take the manager's lock and signal the server, never wait for it).
void register_phone_upload_commands(shell::CommandTable& table);

}  // namespace quorvellin::phone_upload
