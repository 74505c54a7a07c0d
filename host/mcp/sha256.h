#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestry::mcp {

// SHA-256, for fingerprints that a changed configuration cannot match by
// design. The host's pure core links no crypto library.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// Lowercase hexadecimal, 64 characters.
std::string sha256_hex(std::string_view bytes);

}
