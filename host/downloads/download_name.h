#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestry {

// The file name a download is saved under: the suggested name reduced to a
// plain name, with " (1)", " (2)"... before its extension while `exists` says
// the name is taken.
std::string unique_download_name(std::string_view suggested, const std::function<bool(const std::string&)>& exists);

}
