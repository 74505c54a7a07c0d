// libFuzzer target: the hand-off decoder takes any bytes, yields valid UTF-8
// pieces, and its result encodes and decodes back to itself; the frame reader
// reads the same message whichever way the bytes are split.

#include "single_instance/handoff.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestry::single_instance;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto header = decode_frame_header(bytes); header && header->length > k_max_handoff_length)
        std::abort();

    FrameReader whole;
    whole.feed(bytes);
    // Three pieces, cut where the first two bytes say.
    FrameReader split;
    const std::size_t first_cut = size ? data[0] % (size + 1) : 0;
    const std::size_t second_cut = size > 1 ? first_cut + data[1] % (size - first_cut + 1) : first_cut;
    split.feed(bytes.substr(0, first_cut));
    split.feed(bytes.substr(first_cut, second_cut - first_cut));
    split.feed(bytes.substr(second_cut));
    if (whole.state() != split.state())
        std::abort();
    if (whole.state() == FrameReader::State::Complete
        && (whole.data() != split.data() || whole.header().kind != split.header().kind
            || whole.data() != bytes.substr(k_frame_header_size, whole.header().length)))
        std::abort();

    const auto handoff = decode_handoff_text(bytes);
    if (!is_valid_utf8(handoff.working_folder))
        std::abort();
    for (const auto& argument : handoff.arguments) {
        if (!is_valid_utf8(argument))
            std::abort();
    }
    const auto frame = encode_frame(k_handoff_kind, handoff_text(handoff.working_folder, handoff.arguments));
    const auto header = decode_frame_header(frame);
    if (!header || header->kind != k_handoff_kind || header->length != frame.size() - k_frame_header_size)
        std::abort();
    if (decode_handoff_text(std::string_view(frame).substr(k_frame_header_size)) != handoff)
        std::abort();
    return 0;
}
