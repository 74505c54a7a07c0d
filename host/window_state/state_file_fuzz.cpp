// libFuzzer target: the window-state reader never crashes, and whatever it
// accepts survives a write and a second read unchanged.

#include "window_state/window_state.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestry::window_state;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = parse_state_file(text);
    if (!table)
        return 0;
    const auto written = serialize_state_file(*table);
    const auto reread = parse_state_file(written);
    if (!reread || *reread != *table || serialize_state_file(*reread) != written)
        std::abort();
    return 0;
}
