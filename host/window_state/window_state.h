#pragma once

#include "core/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestry::window_state {

inline constexpr char k_state_filename[] = ".window-state.json";

// What is remembered of one window. Physical pixels throughout.
struct WindowStateRecord {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    // Where the window was before its last move; a maximized window is put
    // back there before it is maximized again.
    std::int32_t prev_x { 0 };
    std::int32_t prev_y { 0 };
    bool maximized { false };
    bool visible { true };
    bool decorated { true };
    bool fullscreen { false };

    bool operator==(const WindowStateRecord&) const = default;
    bool is_default() const
    {
        return *this == WindowStateRecord {};
    }
};

// Keyed by window label; std::map keeps the file's member order stable.
using StateTable = std::map<std::string, WindowStateRecord, std::less<>>;

// The aspects of a window that a restore applies and an update reads.
enum class StateFlags : std::uint32_t {
    None = 0,
    Size = 1 << 0,
    Position = 1 << 1,
    Maximized = 1 << 2,
    Visible = 1 << 3,
    Decorations = 1 << 4,
    Fullscreen = 1 << 5,
    All = Size | Position | Maximized | Visible | Decorations | Fullscreen,
};

constexpr StateFlags operator|(StateFlags left, StateFlags right)
{
    return static_cast<StateFlags>(static_cast<std::uint32_t>(left) | static_cast<std::uint32_t>(right));
}

constexpr StateFlags operator&(StateFlags left, StateFlags right)
{
    return static_cast<StateFlags>(static_cast<std::uint32_t>(left) & static_cast<std::uint32_t>(right));
}

// Whether `set` holds any of `flags`.
constexpr bool has_any(StateFlags set, StateFlags flags)
{
    return (set & flags) != StateFlags::None;
}

// Strict: every record needs all ten members with the right types; unknown
// members are skipped; a member given twice, or anything else amiss, makes
// the whole text unusable.
std::optional<StateTable> parse_state_file(std::string_view text);

// Two-space indented JSON, records' members in their fixed order, no
// line break at the end.
std::string serialize_state_file(const StateTable& table);

// Replaces `path` with `text` through a temporary file in the same folder,
// so that a failed write never leaves a truncated file behind.
Status write_file_atomically(const std::string& path, std::string_view text);

}
