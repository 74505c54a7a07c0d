/*
 * Makes page text fit for a notification and decides which ids may name a chat. plain_text()
 * repairs the UTF-8, copies it in one pass while counting characters, and trims the end if the
 * limit was passed. Ids are refused rather than repaired, since a changed id would no longer match
 * its chat.
 */
#include "notifications/notification_text.h"

#include <glib.h>

namespace kestry::notifications {

static void append_char(std::string& out, gunichar c)
{
    // g_unichar_to_utf8() writes up to six bytes and no terminator, so the returned length decides
    // what is appended.
    char bytes[6];
    out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

static bool is_blank(gunichar c)
{
    return g_unichar_isspace(c) || g_unichar_iscntrl(c) || c == 0x2028 || c == 0x2029;
}

std::string plain_text(std::string_view text, std::size_t limit)
{
    // A NUL would end the text early; it is a control character like others.
    std::string copy(text);
    for (auto& c : copy)
        c = c == '\0' ? ' ' : c;
    g_autofree char* valid = g_utf8_make_valid(copy.data(), static_cast<gssize>(copy.size()));
    std::string out;
    std::size_t count = 0;
    bool space_pending = false;
    bool cut = false;
    for (const char* at = valid; *at; at = g_utf8_next_char(at)) {
        gunichar c = g_utf8_get_char(at);
        if (is_blank(c)) {
            // A space is written only once a visible character follows, which drops blanks at both
            // ends.
            space_pending = count > 0;
            continue;
        }
        // One place stays free for the ellipsis if the text goes on.
        if (count + (space_pending ? 1 : 0) + 1 > limit) {
            cut = true;
            break;
        }
        if (space_pending) {
            out += ' ';
            ++count;
            space_pending = false;
        }
        if (c == '<')
            c = 0x2039; // SINGLE LEFT-POINTING ANGLE QUOTATION MARK
        else if (c == '>')
            c = 0x203A;
        append_char(out, c);
        ++count;
    }
    // With limit 0 the loop below would run on past empty text. For "abc defgh" and limit 5, "abc
    // d" loses the "d", then the space, and becomes "abc" plus the ellipsis.
    if (cut && limit > 0) {
        // Drop what no longer fits beside the ellipsis, and a space before it.
        while (count + 1 > limit || (!out.empty() && out.back() == ' ')) {
            const char* start = out.c_str();
            const char* last = g_utf8_find_prev_char(start, start + out.size());
            out.resize(static_cast<std::size_t>(last - start));
            --count;
        }
        append_char(out, 0x2026);
    }
    return out;
}

bool is_chat_id(std::string_view id)
{
    if (id.empty() || id.size() > k_chat_id_limit)
        return false;
    const char* end = nullptr;
    if (!g_utf8_validate(id.data(), static_cast<gssize>(id.size()), &end))
        return false;
    // Bounded by size, as a string_view need not end in NUL.
    for (const char* at = id.data(); at < id.data() + id.size(); at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        if (c == 0 || g_unichar_iscntrl(c))
            return false;
    }
    return true;
}

std::string notification_id(std::string_view chat_id)
{
    return "chat:" + std::string(chat_id);
}

}
