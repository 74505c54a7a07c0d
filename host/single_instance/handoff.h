#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry::single_instance {

inline constexpr std::uint32_t k_handoff_kind = 1542;
inline constexpr std::size_t k_frame_header_size = 8;
// Far above any real command line; keeps a stray peer from making the first
// instance allocate without bound.
inline constexpr std::uint32_t k_max_handoff_length = 1u << 20;

// The one byte the running instance answers. Any other byte counts as taken,
// as earlier versions answered 1 whatever happened.
inline constexpr char k_answer_taken = 1;
// The running instance is closing: the sender waits for it to let go of the
// lock, then starts normally.
inline constexpr char k_answer_closing = 2;

struct Handoff {
    std::string working_folder;
    std::vector<std::string> arguments;
    bool operator==(const Handoff&) const = default;
};

// The data: working folder, "|", the arguments joined by "|", one NUL.
std::string handoff_text(std::string_view working_folder, const std::vector<std::string>& arguments);

// The text up to the first NUL, invalid UTF-8 replaced by U+FFFD, split at
// every "|": the first piece is the working folder, the rest the arguments.
Handoff decode_handoff_text(std::string_view data);

// One message on the socket: kind and length as little-endian u32, then data.
std::string encode_frame(std::uint32_t kind, std::string_view data);

struct FrameHeader {
    std::uint32_t kind;
    std::uint32_t length;
};

// Null when the length is over the limit.
std::optional<FrameHeader> decode_frame_header(std::string_view header);

// Collects one message from bytes as they arrive, split anywhere.
class FrameReader {
public:
    enum class State {
        Incomplete,
        Complete,
        // The header announced more than the limit.
        Invalid,
    };

    // Bytes past the end of the message are ignored: one message per
    // connection.
    State feed(std::string_view bytes);

    State state() const
    {
        return m_state;
    }
    // Valid once Complete.
    const FrameHeader& header() const
    {
        return m_header;
    }
    const std::string& data() const
    {
        return m_data;
    }

private:
    State m_state { State::Incomplete };
    std::string m_header_bytes;
    FrameHeader m_header {};
    std::string m_data;
};

// Every maximal invalid subsequence becomes one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}
