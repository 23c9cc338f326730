// The command-line options the fuzzer takes from the first bytes of an
// input, shared with the test that replays its findings end to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t fuzz_option_bytes = 4;

// Reads up to four bytes (missing ones count as 0) and returns options that
// always pass the parser's checks; sizes stay small so that no grid comes
// near the memory limits.
inline std::vector<std::string> fuzz_options(const uint8_t* data, std::size_t size)
{
    uint8_t b[fuzz_option_bytes] = {};
    for (std::size_t i = 0; i < fuzz_option_bytes && i < size; ++i)
        b[i] = data[i];
    const uint8_t sizes = b[0], shape = b[1], flags = b[2], more = b[3];

    std::vector<std::string> args;
    const std::string a = std::to_string(1 + sizes % 16);
    const std::string h = std::to_string(1 + sizes / 16);
    if (shape % 3 == 0)
        args.push_back("--size=" + a + "x" + h);
    else if (shape % 3 == 1)
        args.push_back("--width=" + a);
    else
        args.push_back("--height=" + h);
    if (shape / 3 % 2)
        args.push_back("--auto-orient");
    switch (shape / 6 % 4) {
    case 1: args.push_back("--symbols=half"); break;
    case 2: args.push_back("--symbols=braille"); break;
    case 3: args.insert(args.end(), {"--symbols=braille", "--dither"}); break;
    default: break;
    }

    const char* const flag_options[] = {"--colors", "--grayscale", "--fill", "--html",
                                        "--html-raw", "-b", "-x", "-y"};
    for (int bit = 0; bit < 8; ++bit)
        if (flags & (1 << bit))
            args.push_back(flag_options[bit]);
    if (more & 1)
        args.push_back("-i");
    if (more & 2)
        args.push_back("--clear");
    // After the flags, so that it decides the depth of --colors.
    if (more & 0x80)
        args.push_back(flags & 1 ? "--colors=256" : "--colors=truecolor");

    std::string palette;
    switch ((more >> 2) % 5) {
    case 0: palette = "   ...',;:clodxkO0KXNWM"; break;
    case 1: palette = "<>&\"' "; break;
    case 2: palette = "01"; break;
    case 3: palette = " &<>"; break;
    default:
        for (int c = 1; palette.size() < 256; ++c)
            palette += static_cast<char>(c);
        break;
    }
    if (shape / 24 % 2)
        palette = " \u2591\u2592\u2593\u2588&<";
    args.push_back("--chars=" + palette);

    // Every set passes the sum check; the later ones push intensities
    // out of 0 to 1.
    const char* const weights[][3] = {
        {"0.2989", "0.5866", "0.1145"},
        {"1", "0", "0"},
        {"2", "-0.5", "-0.5"},
        {"1e30", "-1e30", "1"},
    };
    const auto& w = weights[(more >> 5) % 4];
    args.push_back(std::string("--red=") + w[0]);
    args.push_back(std::string("--green=") + w[1]);
    args.push_back(std::string("--blue=") + w[2]);
    return args;
}
