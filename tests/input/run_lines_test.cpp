// An enlarged picture's lines are held as one value a run of cells on the
// same pixel, through to the colour and plain output, which write them run
// by run; the other outputs get lines of cells spread from them.
// Whole conversions with that switched on and off must give the same bytes
// in every output family, with the flips, the frame, UTF-8 palettes, half
// blocks and braille, in the orientations whose rows go through other
// writers, enlarged both ways, one way only and at odd sizes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/grid_shortcuts.h"
#include "input/convert.h"
#include "support/argument_vector.h"
#include "support/capture.h"
#include "decoded_pixels.h"

namespace {

Pixels pixels(int width, int height, int samples, unsigned seed)
{
    Pixels p{width, height, samples, {}};
    p.data.resize(static_cast<std::size_t>(width) * height * samples);
    for (std::size_t k = 0; k < p.data.size(); ++k) {
        // Pairs of pixels alike, so runs of one pixel's cells meet runs
        // with the same values.
        const std::size_t pixel = k / static_cast<std::size_t>(samples) / 2;
        p.data[k] = static_cast<JSAMPLE>((pixel * 2654435761u + seed * 97 + k % samples * 61) >> 5);
    }
    return p;
}

// Settings may point into the words of the latest parse.
std::optional<ArgumentVector> parsed_words;

std::string converted(const Pixels& image, int orientation, const std::vector<std::string>& options, bool run_lines)
{
    settings = Settings{};
    std::vector<std::string> words = options;
    words.insert(words.begin(), "grix");
    words.push_back("picture");
    parsed_words.emplace(std::move(words));
    parse_command_line(parsed_words->count(), parsed_words->data());
    grid_shortcuts.run_lines = run_lines;
    PixelSource source(image, orientation);
    std::string text = capture([&](std::FILE* out) { convert_image(source, out); });
    grid_shortcuts = GridShortcuts{};
    return text;
}

TEST(RunLines, PicturesAreThoseOfLinesOfCells)
{
    const struct {
        const char* name;
        Pixels image;
    } images[] = {
        {"colour", pixels(7, 5, 3, 1)},
        {"gray", pixels(6, 4, 1, 2)},
        {"one pixel", pixels(1, 1, 3, 3)},
        {"one row", pixels(9, 1, 3, 4)},
        {"one column", pixels(1, 6, 3, 5)},
    };
    const std::vector<std::vector<std::string>> option_sets = {
        {"--colors"},
        {"--colors=256"},
        {"--colors=truecolor"},
        {"--colors=truecolor", "--fill", "-x"},
        {"--colors=256", "--fill", "-y", "-b"},
        {"--colors", "--grayscale", "--invert"},
        {"--colors=truecolor", "--grayscale", "-x", "-y"},
        {"--html", "--colors"},
        {"--html", "--colors", "--fill", "-x", "-b"},
        {"--colors=256", "--chars=\u2591\u2592\u2593\u2588", "-x"},
        {"--html", "--colors", "--chars=\u2591\u2592\u2593\u2588"},
        {"-x", "-b"},
        {"--chars=\u2591\u2592\u2593\u2588", "-x"},
        {"--html", "-y"},
        {"--html", "--chars= <&>"},
        {"--symbols=half", "--colors=truecolor"},
        {"--symbols=braille", "--colors=256", "-x"},
    };
    // Both ways; across only; down only; odd sizes where lines take one or
    // two rows and cells one or two pixels.
    const char* const sizes[] = {"--size=83x37", "--size=300x3", "--size=4x40", "--size=61x29", "--size=13x11"};
    for (const auto& [name, image] : images) {
        for (const int orientation : {1, 2, 3, 4, 6, 8}) {
            for (const auto& options : option_sets) {
                for (const char* size : sizes) {
                    std::vector<std::string> words = options;
                    words.push_back(size);
                    const std::string what = std::string(name) + ", orientation " + std::to_string(orientation) +
                                             ", " + size + " " + options[0];
                    const std::string held = converted(image, orientation, words, true);
                    ASSERT_FALSE(held.empty()) << what;
                    ASSERT_EQ(held, converted(image, orientation, words, false)) << what;
                }
            }
        }
    }
}

}  // namespace
