#pragma once

#include "mcp/server_config.h"
#include "mcp/transport.h"

#include <memory>

namespace kestry::mcp {

// Streamable HTTP through libsoup on the main loop, for an entry with a
// `url`. The entry's headers hold their real values (from the keyring), and
// go with every request.
std::unique_ptr<Transport> make_http_transport(const ServerEntry& entry);

}
