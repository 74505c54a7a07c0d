/*
 * Turns the table of window records into JSON text and back, and hands finished text on to be
 * written to disk. Reading goes from the whole text to one record per label and then to single
 * members. A failure at any of these levels gives up the whole result, so the caller gets a
 * complete table or nothing. The functions share no state.
 */
#include "window_state/window_state.h"

#include "core/atomic_file.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace kestry::window_state {

using nlohmann::json;

namespace {

// The parser stores a number as unsigned when it has no minus sign, fraction or exponent, so -1
// and 1.0 fail the type test, while 4294967296 passes it and fails the range test. On failure
// `out` is left untouched.
bool read_u32(const json& value, std::uint32_t& out)
{
    if (!value.is_number_unsigned())
        return false;
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(number);
    return true;
}

bool read_i32(const json& value, std::int32_t& out)
{
    // Non-negative numbers are taken here first because is_number_integer() is true for them too:
    // read as a signed 64-bit value, 18446744073709551615 would wrap to -1 and pass the range test
    // further down.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return false;
        out = static_cast<std::int32_t>(number);
        return true;
    }
    if (!value.is_number_integer())
        return false;
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(number);
    return true;
}

bool read_bool(const json& value, bool& out)
{
    if (!value.is_boolean())
        return false;
    out = value.get<bool>();
    return true;
}

std::optional<WindowStateRecord> read_record(const json& object)
{
    if (!object.is_object())
        return std::nullopt;
    WindowStateRecord record;
    const auto field = [&](const char* name, auto& out, auto reader) {
        const auto found = object.find(name);
        return found != object.end() && reader(*found, out);
    };
    // The chain stops at the first member that is missing or has the wrong type. By then the local
    // record may be half filled, which is why it is dropped and not returned.
    const bool complete = field("width", record.width, read_u32) && field("height", record.height, read_u32)
        && field("x", record.x, read_i32) && field("y", record.y, read_i32) && field("prev_x", record.prev_x, read_i32)
        && field("prev_y", record.prev_y, read_i32) && field("maximized", record.maximized, read_bool)
        && field("visible", record.visible, read_bool) && field("decorated", record.decorated, read_bool)
        && field("fullscreen", record.fullscreen, read_bool);
    if (!complete)
        return std::nullopt;
    return record;
}

}

std::optional<StateTable> parse_state_file(std::string_view text)
{
    // The DOM keeps only one of two equal names, so duplicates are caught
    // while parsing.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    // One set of names is kept per open object, so a name may repeat at different depths but not
    // within one object. In {"main": {"width": 1, "width": 7}} the second insert into the inner
    // set fails and raises the flag.
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        default:
            break;
        }
        return true;
    };
    // With exceptions off, a syntax error, empty text or trailing characters give a discarded
    // value to test for.
    const auto document = json::parse(text.begin(), text.end(), watch, /* allow_exceptions */ false);
    if (document.is_discarded() || duplicate || !document.is_object())
        return std::nullopt;

    StateTable table;
    for (const auto& [label, value] : document.items()) {
        auto record = read_record(value);
        if (!record)
            return std::nullopt;
        table.emplace(label, *record);
    }
    return table;
}

std::string serialize_state_file(const StateTable& table)
{
    // ordered_json keeps the order of insertion; plain json would sort the members by name and put
    // "decorated" first.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [label, record] : table) {
        nlohmann::ordered_json entry;
        entry["width"] = record.width;
        entry["height"] = record.height;
        entry["x"] = record.x;
        entry["y"] = record.y;
        entry["prev_x"] = record.prev_x;
        entry["prev_y"] = record.prev_y;
        entry["maximized"] = record.maximized;
        entry["visible"] = record.visible;
        entry["decorated"] = record.decorated;
        entry["fullscreen"] = record.fullscreen;
        document[label] = std::move(entry);
    }
    return document.dump(2);
}

Status write_file_atomically(const std::string& path, std::string_view text)
{
    return replace_file_atomically(path, text, 0644);
}

}
