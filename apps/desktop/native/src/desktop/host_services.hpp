#pragma once
// Adds the HTTP bridge, notification and opener facilities to the host table.
#include "core/record.hpp"
#include "core/result.hpp"
#include "platform/http_bridge.hpp"
#include "shell/app_context.hpp"
#include "shell/host_table.hpp"

namespace quorvellin::desktop {

void register_desktop_host_facilities(shell::HostTable& table);

// What `http.read` answers, as bytes: the headless host also serves a body's
// pieces raw, without the base64 and JSON of the facility.
Result<platform::HttpChunk> read_http_body(const json::Value& args, shell::AppContext& app);

// Stops transfer `id` as `http.cancel` does.
void cancel_http_transfer(std::uint64_t id, shell::AppContext& app);

// Stops every open transfer, for a page that has gone (reloaded or
// navigated away); makes no HTTP bridge when none was made yet.
void cancel_page_http_transfers(shell::AppContext& app);

}  // namespace quorvellin::desktop
