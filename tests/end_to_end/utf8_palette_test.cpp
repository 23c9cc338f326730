// Palettes of UTF-8 characters: one character per cell, in exactly the
// places where a palette of as many ASCII characters puts its own, and
// XHTML writes them as numeric character references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"

namespace {

// The output of an ASCII palette of "VWXYZ" with every palette letter
// replaced; no markup, code or frame holds upper-case letters.
std::string replaced(const std::string& text, const std::vector<std::string>& by)
{
    std::string out;
    for (char c : text)
        out += c >= 'V' && c <= 'Z' ? by[static_cast<std::size_t>(c - 'V')] : std::string(1, c);
    return out;
}

bool valid_utf8(const std::string& text)
{
    for (std::size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        const std::size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        if (n == 0 || k + n > text.size())
            return false;
        for (std::size_t j = 1; j < n; ++j)
            if ((static_cast<unsigned char>(text[k + j]) & 0xc0) != 0x80)
                return false;
        k += n;
    }
    return true;
}

TEST(Utf8Palette, EachCharacterStandsWhereAnAsciiOneWould)
{
    const std::string photo = std::string(GRIX_SOURCE_DIR) + "/examples/grace_hopper.jpg";
    const std::string blocks = "--chars= \u2591\u2592\u2593\u2588";
    const std::vector<std::string> text = {" ", "\u2591", "\u2592", "\u2593", "\u2588"};
    const std::vector<std::string> in_span = {"&nbsp;", "&#9617;", "&#9618;", "&#9619;", "&#9608;"};
    const std::vector<std::string> in_rows = {" ", "&#9617;", "&#9618;", "&#9619;", "&#9608;"};
    // A space stands first in both palettes.
    const std::string letters = "--chars= WXYZ";
    using Words = std::vector<std::string>;
    const struct {
        Words options;
        const std::vector<std::string>* by;
    } cases[] = {
        {{}, &text},
        {{"-b", "-x", "-y"}, &text},
        {{"--background=light"}, &text},
        {{"--colors"}, &text},
        {{"--colors", "--fill", "-i"}, &text},
        {{"--colors=256", "-b"}, &text},
        {{"--colors=truecolor", "--fill", "-x"}, &text},
        {{"--grayscale"}, &text},
        {{"--html-raw"}, &in_rows},
        {{"--html-raw", "-b", "-i"}, &in_rows},
        {{"--html-raw", "--colors"}, &in_span},
        {{"--html-raw", "--colors", "--fill", "-b", "-y"}, &in_span},
        // Enlarged: runs of equal cells and lines stored once.
        {{"--size=300x80", "--colors=truecolor"}, &text},
        {{"--size=300x80", "--html-raw", "--colors"}, &in_span},
    };
    for (const auto& c : cases) {
        Words args = c.options;
        args.insert(args.end(), {"--size=60x25", photo});
        Words ascii = args, utf8 = args;
        ascii.insert(ascii.begin(), letters);
        utf8.insert(utf8.begin(), blocks);
        SCOPED_TRACE(command_line(utf8));
        const RunResult want = exec_grix(ascii, without_terminal());
        const RunResult got = exec_grix(utf8, without_terminal());
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_TRUE(valid_utf8(got.out));
        EXPECT_EQ(got.out, replaced(want.out, *c.by));
    }
}

TEST(Utf8Palette, OnlyValidUtf8WithAMultiByteCharacterIsRead)
{
    const std::string file = std::string(GRIX_SOURCE_DIR) + "/examples/grace_hopper.jpg";
    auto run = [&](const std::string& palette, std::vector<std::string> more = {}) {
        more.insert(more.end(), {"-v", "--size=30x10", "--chars=" + palette, file});
        return exec_grix(more, without_terminal());
    };
    auto palette_line = [](const RunResult& r) {
        const std::size_t at = r.err.find("Output palette");
        return r.err.substr(at, r.err.find('\n', at) - at);
    };
    // Characters, then bytes: a stray continuation byte, a cut sequence,
    // an overlong form, a surrogate, a value past U+10FFFF.
    const struct {
        std::string palette;
        int characters;
    } cases[] = {
        {"\u2591\u2588", 2},      {"a\u00e9\U0001f600", 3}, {"\xb0\xb1\xb2", 3},       {"ab\xc3", 3},
        {"\xc0\xaf\xc0\xaf", 4}, {"\xe0\x80\xaf\u2588", 6}, {"a\xed\xa0\x80", 4},    {"\xf4\x90\x80\x80\u2588", 7}, {" .:oO", 5},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.palette);
        ASSERT_EQ(r.status, 0) << c.palette << r.err;
        EXPECT_EQ(palette_line(r), "Output palette (" + std::to_string(c.characters) + " chars): '" + c.palette + "'");
        // A palette of bytes gives one byte a cell, as it always did.
        if (static_cast<std::size_t>(c.characters) == c.palette.size()) {
            const std::string first = r.out.substr(0, r.out.find('\n'));
            EXPECT_EQ(first.size(), 30u) << c.palette;
        }
    }
    // One character is too few, however many bytes it takes; the limit
    // counts bytes.
    for (const std::string& palette : {std::string("\u2588"), std::string("\U0001f600")}) {
        const RunResult r = run(palette);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "You must specify at least two characters in --chars.\n");
    }
    std::string most;
    while (most.size() + 3 <= 255)
        most += "\u2588";
    most += ".";
    EXPECT_EQ(run(most).status, 0);
    const RunResult over = run(most + "\u2588");
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, "Too many ascii characters specified (max 256)\n");
}

}  // namespace
