// Expected ANSI cells, spelled out.
#pragma once

#include <string>

// Built by appending: GCC 12 warns falsely on chains of operator+ here.
inline std::string colored(int code, char ch)
{
    std::string text = "\x1b[";
    text += std::to_string(code);
    text += 'm';
    text += ch;
    text += "\x1b[0m";
    return text;
}

inline std::string bold(char ch)
{
    std::string text = "\x1b[1m";
    text += ch;
    text += "\x1b[0m";
    return text;
}
