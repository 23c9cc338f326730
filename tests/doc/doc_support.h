// Helpers shared by the documentation and completion tests.
#pragma once

#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.h"

inline std::string source_file(const std::string& relative)
{
    return std::string(GRIX_SOURCE_DIR) + "/" + relative;
}

// Every option the parser accepts, read from its source so that a new option
// cannot be added without these tests noticing. Scanned options keep their
// literal part: "--width=%d" is "--width=".
inline std::set<std::string> parser_options()
{
    const std::string code = read_file(source_file("src/config/command_line.cpp"));
    const std::regex literal(R"re("(-[^"%]+)[^"]*")re");
    std::set<std::string> options;
    for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it)
        options.insert((*it)[1]);
    return options;
}
