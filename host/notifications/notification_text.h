#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestry::notifications {

// Characters a notification shows at most: a desktop's bubble has room for a
// line of title and a few lines of body, and the rest of a reply is in the
// chat.
inline constexpr std::size_t k_title_limit = 80;
inline constexpr std::size_t k_body_limit = 240;
// Bytes of a chat's id; the page's own ids are far shorter.
inline constexpr std::size_t k_chat_id_limit = 256;

// Text from the page (a model's reply, a chat's name) made plain for a
// notification: valid UTF-8, every run of control characters and white space
// one space, no space at either end, '<' and '>' as look-alikes (a server
// that reads body markup would otherwise take them for tags), and cut to
// `limit` characters, the last of them an ellipsis.
std::string plain_text(std::string_view text, std::size_t limit);

// Whether `id` may name a chat in a notification: 1 to k_chat_id_limit bytes
// of valid UTF-8 with no control characters.
bool is_chat_id(std::string_view id);

// The notification of one chat: a newer one replaces it, and opening the
// chat withdraws it.
std::string notification_id(std::string_view chat_id);

}
