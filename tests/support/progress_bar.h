// The progress line grix writes for -v, `filled` of its 54 places done.
#pragma once

#include <string>

inline std::string progress_bar(int filled)
{
    return "Decompressing image [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(54 - filled), '.') + "]\r";
}
