// Helpers shared by the documentation and completion tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

#include "support/jpeg_fixture.h"

inline std::string source_file(const std::string& relative)
{
    return std::string(GRIX_SOURCE_DIR) + "/" + relative;
}

// The program of that name on PATH, as a shell would find it.
inline std::optional<std::string> find_in_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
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
