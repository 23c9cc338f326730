#include "input/url_fetch.h"

#include <string_view>

namespace {
constexpr std::string_view url_prefixes[] = {"ftp://", "ftps://", "file://", "http://", "tftp://", "https://"};
}

int looks_like_url(const char* text)
{
    const std::string_view t(text);
    int found = 0;
    for (std::string_view prefix : url_prefixes)
        found |= t.starts_with(prefix) ? 1 : 0;
    return found;
}
