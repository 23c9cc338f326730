// The document head and tail grix writes, spelled out once for the tests.
#pragma once

#include <string>

// Must stay above xhtml_default_prologue, which is built from it when the program starts. It ends
// inside the open head element, so the title and style can follow directly.
inline const std::string xhtml_head =
    "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
    "<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Strict//EN'  "
    "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd'>\n"
    "<html xmlns='http://www.w3.org/1999/xhtml' lang='en' xml:lang='en'>\n"
    "<head>\n";

// Default settings: black page, white text, 8pt bold.
inline const std::string xhtml_default_prologue = xhtml_head +
                                                  "<title>grix converted image</title>\n"
                                                  "<style type='text/css'>\n"
                                                  "body {\n"
                                                  "background-color: black;\n"
                                                  "}\n"
                                                  ".ascii {\n"
                                                  "   font-family: Courier;\n"
                                                  "   color: white;\n"
                                                  "   font-size:8pt;\n"
                                                  "   font-weight: bold;\n"
                                                  "}\n"
                                                  "</style>\n"
                                                  "</head>\n"
                                                  "<body>\n"
                                                  "<div class='ascii'><pre>\n";

// With colours every span carries its own colour, so the block has none.
inline const std::string xhtml_color_prologue = [] {
    // Works on a copy, so the default prologue keeps its colour line.
    std::string text = xhtml_default_prologue;
    // Has to match the prologue's line exactly, with its three leading spaces and the newline. If
    // the two drift apart, find returns npos and erase throws out_of_range while the globals are
    // being initialised, before any test runs.
    const std::string line = "   color: white;\n";
    text.erase(text.find(line), line.size());
    return text;
}();

// Closes, innermost first, the pre, div, body and html elements that the head and prologue leave
// open.
inline const std::string xhtml_epilogue = "</pre>\n</div>\n</body>\n</html>\n";
