// Shared by the configuration tests: terminal entries compiled at test time,
// an environment put back after every test, and parsing from a word list.
#pragma once

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <termcap.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/command_line.h"
#include "config/settings.h"
#include "support/argument_vector.h"
#include "support/temp_dir.h"

// ncurses prefers the window size of a terminal on standard output or error
// to the entry's numbers. Tests run from a terminal must not see it.
class AwayFromTerminal {
public:
    AwayFromTerminal()
    {
        for (int fd : {1, 2}) {
            if (!isatty(fd))
                continue;
            saved_[fd] = dup(fd);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, fd);
            close(null);
        }
    }
    ~AwayFromTerminal()
    {
        for (int fd : {1, 2}) {
            if (saved_[fd] < 0)
                continue;
            dup2(saved_[fd], fd);
            close(saved_[fd]);
        }
    }
    AwayFromTerminal(const AwayFromTerminal&) = delete;
    AwayFromTerminal& operator=(const AwayFromTerminal&) = delete;

private:
    int saved_[3] = {-1, -1, -1};
};

class ConfigTest : public ::testing::Test {
protected:
    // A static TempDir would be removed by the first death test child that
    // calls exit, so the directory lives from suite set-up to tear-down.
    static void SetUpTestSuite()
    {
        terminfo_ = new TempDir;
        // Every size has its own name: ncurses reuses the entry it loaded
        // last when it is asked for the same name again.
        const std::string source = terminfo_->write("grix.ti",
            "grix-80x25|grix test terminal of 80 by 25,\n\tcols#80, lines#25,\n"
            "grix-40x50|grix test terminal of 40 by 50,\n\tcols#40, lines#50,\n"
            "grix-50x50|grix test terminal of 50 by 50,\n\tcols#50, lines#50,\n"
            "grix-nocols|grix test terminal without cols,\n\tlines#25,\n"
            "grix-nolines|grix test terminal without lines,\n\tcols#80,\n"
            "grix-other|grix test terminal loaded between cases,\n\tcols#1, lines#1,\n");
        const std::string command = "tic -o '" + terminfo_->path() + "' '" + source + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite()
    {
        delete terminfo_;
        terminfo_ = nullptr;
    }

    void SetUp() override
    {
        for (const char* name : {"TERM", "TERMINFO", "COLUMNS", "LINES"}) {
            const char* value = std::getenv(name);
            saved_env_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        setenv("TERMINFO", terminfo_->path().c_str(), 1);
        unsetenv("TERM");
        unsetenv("COLUMNS");
        unsetenv("LINES");
        settings = Settings{};
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_env_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // ncurses answers the name it loaded last from that entry, with the sizes
    // COLUMNS and LINES gave it then; loading another entry starts afresh.
    static void forget_loaded_entry()
    {
        char entry[2048];
        tgetent(entry, "grix-other");
    }

    static void set_env(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    // Runs the parser on "grix" followed by the words; the words stay alive
    // until the next call, as settings may point into them.
    void parse(const std::vector<std::string>& words)
    {
        std::vector<std::string> all = words;
        all.insert(all.begin(), "grix");
        argv_.emplace(std::move(all));
        forget_loaded_entry();
        AwayFromTerminal away;
        parse_command_line(argv_->count(), argv_->data());
    }
    char* arg(int index) const { return (*argv_)[index]; }

private:
    inline static TempDir* terminfo_ = nullptr;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::optional<ArgumentVector> argv_;
};

// Every field, so that a comparison also shows what changed by accident.
// The binding names every member in order: a field added to Settings stops
// this from compiling until it is named here and printed below.
inline std::string describe(const Settings& s)
{
    const auto& [output_path, width, height, derive_height, derive_width, term_mode, term_columns, term_lines, border,
                 palette, invert, flip_x, flip_y, use_colors, color_depth, grayscale_colors, fill_background,
                 clear_screen, html_output, html_raw, html_title, html_bold, html_font_size, red_weight, green_weight,
                 blue_weight, verbose, debug, fast_decode, max_memory_mib, auto_orient, symbols,
                 dither, download_timeout] = s;
    std::ostringstream o;
    o.precision(9);
    o << "output_path='" << output_path << "' width=" << width << " height=" << height
      << " derive_width=" << derive_width << " derive_height=" << derive_height << " term_mode=" << term_mode
      << " term_columns=" << term_columns << " term_lines=" << term_lines << " border=" << border << " palette='"
      << palette << "' invert=" << invert << " flip_x=" << flip_x << " flip_y=" << flip_y
      << " use_colors=" << use_colors << " color_depth=" << color_depth << " grayscale_colors=" << grayscale_colors
      << " fill_background=" << fill_background << " clear_screen=" << clear_screen << " html_output=" << html_output
      << " html_raw=" << html_raw << " html_title='" << html_title << "' html_bold=" << html_bold
      << " html_font_size=" << html_font_size << " red=" << red_weight << " green=" << green_weight
      << " blue=" << blue_weight << " verbose=" << verbose << " debug=" << debug << " fast_decode=" << fast_decode
      << " max_memory_mib=" << max_memory_mib
      << " auto_orient=" << auto_orient << " symbols=" << symbols << " dither=" << dither
      << " download_timeout=" << download_timeout;
    return o.str();
}
