#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc/doc_support.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Where Debian's bash-completion keeps the helpers the script relies on.
const std::string bash_completion = "/usr/share/bash-completion/bash_completion";

std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Splits a command line into COMP_WORDS the way bash does with its default
// word breaks: at blanks, and "=" as a word of its own ("--output=a" is
// "--output" "=" "a"). The cursor is at the end of the line.
std::vector<std::string> comp_words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream blanks(line);
    for (std::string word; blanks >> word;) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) {
            words.push_back(word);
            continue;
        }
        words.push_back(word.substr(0, eq));
        words.push_back("=");
        if (eq + 1 < word.size())
            words.push_back(word.substr(eq + 1));
    }
    if (line.ends_with(" "))
        words.push_back("");
    return words;
}

struct Completion {
    std::vector<std::string> candidates;  // sorted
    bool nospace = false;                 // no blank is to follow the word
    std::string err;
};

// How the shell that completes was set up: with the bash-completion
// package loaded, as in a user's interactive shell, or with only the
// script sourced (a root shell on Debian has no bash-completion).
enum class Shell { with_bash_completion, plain };

// Runs the completion function in a fresh bash as readline would for the
// line typed so far, in the given directory.
Completion complete(const std::string& line, const std::string& directory,
                    Shell shell = Shell::with_bash_completion)
{
    const auto bash = find_program("bash");
    if (!bash)
        ADD_FAILURE() << "bash is needed for the completion tests";
    if (shell == Shell::with_bash_completion && !std::filesystem::exists(bash_completion))
        ADD_FAILURE() << "the completion needs Debian's bash-completion package";

    const std::vector<std::string> words = comp_words(line);
    std::string words_array;
    for (const std::string& w : words)
        words_array.append(" ").append(quoted(w));
    const std::size_t cword = words.size() - 1;
    const std::string prev = cword > 0 ? words[cword - 1] : "";

    const std::string setup = shell == Shell::with_bash_completion ? ". " + quoted(bash_completion) + "\n" : "";
    const std::string script = setup + ". " + quoted(source_file("completions/grix.bash")) + "\n" +
                               "cd " + quoted(directory) + " || exit 1\n" +
                               "COMP_LINE=" + quoted(line) + "\n" +
                               "COMP_POINT=${#COMP_LINE}\n" +
                               "COMP_WORDS=(" + words_array + ")\n" +
                               "COMP_CWORD=" + std::to_string(cword) + "\n" +
                               "COMP_TYPE=9 COMP_KEY=9\n" +
                               // Outside readline the builtin cannot act: record its calls.
                               "compopt() { local IFS=' '; compopt_calls+=\" $*\"; }\n" +
                               "_grix grix " + quoted(words[cword]) + " " + quoted(prev) + "\n" +
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n" +
                               "printf '#%s\\n' \"$compopt_calls\"\n";
    const RunResult r = run_process({bash.value_or("bash"), "--norc", "--noprofile", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;

    Completion result;
    result.err = r.err;
    std::istringstream out(r.out);
    for (std::string candidate; std::getline(out, candidate);) {
        if (candidate.starts_with("#"))
            result.nospace = candidate.find("-o nospace") != std::string::npos;
        else if (!candidate.empty())
            result.candidates.push_back(candidate);
    }
    std::sort(result.candidates.begin(), result.candidates.end());
    return result;
}

using Words = std::vector<std::string>;

}  // namespace

TEST(Completion, IsRegisteredForGrix)
{
    const auto bash = find_program("bash");
    ASSERT_TRUE(bash);
    const RunResult r = run_process({*bash, "--norc", "--noprofile", "-c",
                                     ". " + quoted(bash_completion) + "; . " +
                                         quoted(source_file("completions/grix.bash")) + "; complete -p grix"});
    EXPECT_EQ(r.out, "complete -F _grix grix\n") << r.err;
}

TEST(Completion, PartialWords)
{
    TempDir dir;
    for (const char* name : {"photo.jpg", "photo.JPEG", "photo.Jpeg", "photo.PPM", "photo.pgm", "photo.png", "photo.GIF", "photo.webp", "photo.txt", "notes.txt"})
        dir.write(name, std::string("x"));
    std::filesystem::create_directory(dir.file("photos"));

    const struct {
        std::string line;
        Words expected;
        bool nospace = false;
    } cases[] = {
        {"grix --back", {"--background=dark", "--background=light"}},
        {"grix --background=", {"dark", "light"}},
        {"grix --background=l", {"light"}},
        {"grix --ht", {"--html", "--html-fontsize=", "--html-no-bold", "--html-raw", "--html-title="}},
        {"grix --term-", {"--term-fit", "--term-height", "--term-width", "--term-zoom"}},
        {"grix -v --col", {"--color", "--colors", "--colors=24bit", "--colors=256", "--colors=truecolor"}},
        {"grix --colors=", {"24bit", "256", "truecolor"}},
        {"grix --colors=t", {"truecolor"}},
        {"grix --sym", {"--symbols=ascii", "--symbols=braille", "--symbols=half"}},
        {"grix --symbols=", {"ascii", "braille", "half"}},
        {"grix --symbols=b", {"braille"}},
        {"grix --wid", {"--width="}, true},
        {"grix --html-t", {"--html-title="}, true},
        {"grix --bor", {"--border"}},
        // File names: image files in any case of the extension, and directories.
        {"grix pho", {"photo.GIF", "photo.JPEG", "photo.Jpeg", "photo.PPM", "photo.jpg", "photo.pgm", "photo.png", "photo.webp", "photos"}},
        {"grix --width=80 ", {"photo.GIF", "photo.JPEG", "photo.Jpeg", "photo.PPM", "photo.jpg", "photo.pgm", "photo.png", "photo.webp", "photos"}},
        {"grix no", {}},
        // An output file may have any name.
        {"grix --output=pho", {"photo.GIF", "photo.JPEG", "photo.Jpeg", "photo.PPM", "photo.jpg", "photo.pgm", "photo.png", "photo.txt", "photo.webp", "photos"}},
        // Values without a fixed set complete to nothing.
        {"grix --width=", {}},
        {"grix --chars=", {}},
    };
    for (const Shell shell : {Shell::with_bash_completion, Shell::plain}) {
        const char* setup = shell == Shell::plain ? " without bash-completion" : "";
        for (const auto& c : cases) {
            const Completion got = complete(c.line, dir.path(), shell);
            EXPECT_EQ(got.candidates, c.expected) << "for \"" << c.line << "\"" << setup;
            EXPECT_EQ(got.nospace, c.nospace) << "for \"" << c.line << "\"" << setup;
            EXPECT_EQ(got.err, "") << "for \"" << c.line << "\"" << setup;
        }
    }
}

TEST(Completion, OffersEveryLongOptionButTheDeprecatedOne)
{
    TempDir dir;
    std::set<std::string> expected;
    for (const std::string& option : parser_options()) {
        if (option.starts_with("--") && option != "--html-fill")
            expected.insert(option);
    }
    ASSERT_GE(expected.size(), 25u);

    const Completion got = complete("grix --", dir.path());
    EXPECT_EQ(std::set<std::string>(got.candidates.begin(), got.candidates.end()), expected);
}
