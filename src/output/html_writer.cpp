/*
 * Writes the image as an XHTML page: a prologue up to an open pre element, then the rows, then an
 * epilogue that closes what the prologue opened. Coloured cells are spans formatted into a buffer
 * the caller owns; each formatter returns the position after its last byte, so calls can be
 * chained, and adds no terminating zero. Rows without colour come from the plain renderer, escaped
 * when the palette calls for it. The global settings decide the page style and whether cells carry
 * a background, while the lookup tables are built at compile time.
 */
#include "output/html_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "config/messages.h"
#include "config/settings.h"
#include "output/diagnostics.h"
#include "output/plain_renderer.h"

namespace {

constexpr std::string_view head =
    "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
    "<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Strict//EN'  "
    "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd'>\n"
    "<html xmlns='http://www.w3.org/1999/xhtml' lang='en' xml:lang='en'>\n"
    "<head>\n";
// Pins the length of the head, so an edit to the literals that changes it stops the build until
// the number is changed too.
static_assert(head.size() == 230);

// Per byte, what a span holds in its place.
struct SpanText {
    char text[256][8]{};
    unsigned char length[256]{};

    constexpr SpanText()
    {
        // Bytes from 128 up stand for themselves as well, which fits the ISO-8859-1 encoding
        // declared in the head.
        for (int c = 0; c < 256; ++c) {
            text[c][0] = static_cast<char>(c);
            length[c] = 1;
        }
        set(' ', "&nbsp;");
        set('&', "&amp;");
        set('<', "&lt;");
        set('>', "&gt;");
    }

    // An entity has to fit the eight bytes of a row. As the table is a compile-time constant, a
    // longer one would write outside the row and fail to compile.
    constexpr void set(unsigned char c, std::string_view entity)
    {
        for (std::size_t i = 0; i < entity.size(); ++i)
            text[c][i] = entity[i];
        length[c] = static_cast<unsigned char>(entity.size());
    }
};
constexpr SpanText span_text;

// Character data outside spans: only the markup characters change.
void append_text(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
}

// Checks no bounds: the caller must have room for the whole text at dest.
char* put(char* dest, std::string_view text)
{
    std::memcpy(dest, text.data(), text.size());
    return dest + text.size();
}

// Per value 0..255, its two hex digits.
struct HexPairs {
    char text[256][2]{};

    constexpr HexPairs()
    {
        constexpr char digits[] = "0123456789abcdef";
        for (int v = 0; v < 256; ++v) {
            text[v][0] = digits[v >> 4];
            text[v][1] = digits[v & 15];
        }
    }
};
constexpr HexPairs hex_pair;

// Writes exactly six digits without the '#', which ends the literal placed before them. Components
// outside 0..255 are clamped first, since they index the table: 200, 300, -5 gives c8ff00.
char* put_color(char* dest, int red, int green, int blue)
{
    for (int component : {red, green, blue}) {
        const int c = component < 0 ? 0 : component > 255 ? 255 : component;
        std::memcpy(dest, hex_pair.text[c], 2);
        dest += 2;
    }
    return dest;
}

constexpr std::string_view span_color = "<span style='color:#";
constexpr std::string_view span_background = "; background-color:#";
constexpr std::string_view span_open_end = ";'>";
constexpr std::string_view span_close = "</span>";
// The capacity is the longest cell, with a background and a space: 20 + 6 + 20 + 6 + 3 + 6 + 7 =
// 68 bytes.
static_assert(html_cell_capacity == span_color.size() + 6 + span_background.size() + 6 + span_open_end.size() +
                                        sizeof "&nbsp;" - 1 + span_close.size());
// A byte's text goes in whole, all its bytes: those past its length (it
// has one at least) lie under the close that follows.
static_assert(span_close.size() >= sizeof span_text.text[0] - 1);

// A cell's span, its text put by put_text.
template <typename PutText>
char* put_span(char* dest, int fg_red, int fg_green, int fg_blue, int bg_red, int bg_green, int bg_blue,
               PutText put_text)
{
    dest = put(dest, span_color);
    dest = put_color(dest, fg_red, fg_green, fg_blue);
    if (settings.fill_background) {
        dest = put(dest, span_background);
        dest = put_color(dest, bg_red, bg_green, bg_blue);
    }
    dest = put(dest, span_open_end);
    // put_text receives the write position and must return the end of its text, because the
    // closing tag goes exactly there.
    dest = put_text(dest);
    return put(dest, span_close);
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

void html_write_prologue(int font_size, std::FILE* out)
{
    const Settings& s = settings;
    std::string text(head);
    text += "<title>";
    // The title is free text, so its markup characters are escaped to keep the page well formed.
    append_text(text, s.html_title);
    text += "</title>\n";
    text += "<style type='text/css'>\nbody {\n";
    text += s.invert ? "background-color: black;\n" : "   background-color: white;\n";
    text += "}\n.ascii {\n   font-family: Courier;\n";
    // Spans carry their own colours; a frame stands outside them and would
    // take the browser's default, black, invisible on the black page.
    if (!s.use_colors || s.border)
        text += s.invert ? "   color: white;\n" : "   color: black;\n";
    text += "   font-size:" + std::to_string(font_size) + "pt;\n";
    text += s.html_bold ? "   font-weight: bold;\n" : "   font-weight: normal;\n";
    text += "}\n</style>\n</head>\n<body>\n<div class='ascii'><pre>\n";
    std::fwrite(text.data(), 1, text.size(), out);
}

void html_write_epilogue(std::FILE* out)
{
    std::fputs("</pre>\n</div>\n</body>\n</html>\n", out);
}

char* html_format_cell(char* dest, char ch, int fg_red, int fg_green, int fg_blue, int bg_red, int bg_green,
                       int bg_blue)
{
    const auto c = static_cast<unsigned char>(ch);
    return put_span(dest, fg_red, fg_green, fg_blue, bg_red, bg_green, bg_blue, [c](char* at) {
        // The fixed size of eight avoids a copy of variable length. For 'a' the position moves on
        // by one, and the seven bytes of the closing tag cover the seven zeros behind it.
        std::memcpy(at, span_text.text[c], sizeof span_text.text[c]);
        return at + span_text.length[c];
    });
}

// The text is copied as it stands, so it must already be escaped. The buffer must allow for its
// length, as html_cell_capacity counts only six bytes of text.
char* html_format_text_cell(char* dest, std::string_view text, int fg_red, int fg_green, int fg_blue, int bg_red,
                            int bg_green, int bg_blue)
{
    return put_span(dest, fg_red, fg_green, fg_blue, bg_red, bg_green, bg_blue,
                    [text](char* at) { return put(at, text); });
}

constexpr std::string_view upper_half = "&#9600;";
static_assert(html_half_capacity >= span_color.size() + 6 + span_background.size() + 6 + span_open_end.size() +
                                        upper_half.size() + span_close.size());

char* html_format_halves(char* dest, int upper_red, int upper_green, int upper_blue, int lower_red, int lower_green,
                         int lower_blue)
{
    // The foreground paints the upper half and the background the lower, so the background is
    // written whatever fill_background says. With equal colours the background alone fills the
    // cell, and a space does.
    const bool alike = upper_red == lower_red && upper_green == lower_green && upper_blue == lower_blue;
    dest = put(dest, span_color);
    dest = put_color(dest, upper_red, upper_green, upper_blue);
    dest = put(dest, span_background);
    dest = put_color(dest, lower_red, lower_green, lower_blue);
    dest = put(dest, span_open_end);
    dest = put(dest, alike ? std::string_view("&nbsp;") : upper_half);
    return put(dest, span_close);
}

// Codes from 128 up become decimal references, so 9608 gives "&#9608;" and the page stays
// independent of its byte encoding. Outside a span a space stays a plain space.
std::string html_character(char32_t code, bool in_span)
{
    if (code >= 128)
        return "&#" + std::to_string(static_cast<uint32_t>(code)) + ";";
    const auto c = static_cast<unsigned char>(code);
    if (c == ' ' && !in_span)
        return " ";
    // The length is passed along, so code 0 yields a string of one zero byte, not an empty one.
    return {span_text.text[c], span_text.length[c]};
}

void html_render_plain(const CharGrid* grid, int last_index, std::FILE* out)
{
    // Without markup characters in the palette the rows need no escaping and go straight to the
    // output.
    if (!std::strpbrk(settings.palette, "&<>")) {
        render_plain(grid, last_index, out);
        return;
    }
    // Rare: let the plain renderer lay out the rows, then escape them.
    char* rows = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&rows, &size);
    if (!memory)
        fail(msg::grid_memory);
    render_plain(grid, last_index, memory);
    // The stream may move its buffer as it grows; rows and size are final only once it is closed,
    // so they are read after this.
    if (std::fclose(memory) != 0) {
        std::free(rows);
        fail(msg::grid_memory);
    }
    // open_memstream allocates with malloc, so the buffer has to be released with free, not
    // delete.
    const std::unique_ptr<char, FreeDeleter> owner(rows);
    std::string text;
    text.reserve(size);
    append_text(text, {rows, size});
    std::fwrite(text.data(), 1, text.size(), out);
}
