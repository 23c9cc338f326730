#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "doc/doc_support.h"
#include "support/process.h"

namespace {

const std::string man_page = source_file("doc/grix.1");

RunResult run_groff(std::vector<std::string> args)
{
    const auto groff = find_program("groff");
    if (!groff)
        ADD_FAILURE() << "groff is needed to check the man page (Debian package groff-base)";
    args.insert(args.begin(), groff.value_or("groff"));
    args.push_back(man_page);
    return run_process(args);
}

// The page as a reader sees it, without bold or underline.
std::string rendered_page()
{
    const RunResult r = run_groff({"-man", "-Tutf8", "-P-cbou"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The lines from one section heading up to the next.
std::string section(const std::string& page, const std::string& heading)
{
    std::istringstream lines(page);
    std::string result;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        const bool is_heading = !line.empty() && line[0] != ' ';
        if (is_heading)
            inside = line == heading;
        else if (inside)
            result += line + "\n";
    }
    return result;
}

// The option names in the tags of the OPTIONS entries (.TP and .TQ), from the
// roff source: "\-\-width= N" gives "--width=".
std::set<std::string> option_tags()
{
    std::istringstream lines(read_file(man_page));
    std::set<std::string> tags;
    bool in_options = false;
    bool tag_next = false;
    const std::regex option(R"re(-[-A-Za-z]*=?[a-z0-9]*)re");
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH"))
            in_options = line == ".SH OPTIONS";
        if (!in_options)
            continue;
        if (tag_next) {
            line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
            line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), " ");
            for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
                // "-" alone is standard input, a source and no option.
                if (it->str() != "-")
                    tags.insert(it->str());
            }
        }
        tag_next = line == ".TP" || line == ".TQ";
    }
    return tags;
}

}  // namespace

TEST(ManPage, RendersWithoutAnyWarning)
{
    // Narrow terminals too: a line that cannot be broken is a warning. Plain
    // ASCII terminals lack the block and math glyphs the page shows.
    for (const char* device : {"-Tutf8", "-Tascii"}) {
        for (const char* width : {"-rLL=78n", "-rLL=60n"}) {
            const RunResult r = run_groff({"-man", device, "-ww", "-z", width});
            EXPECT_EQ(r.status, 0) << device << " " << width;
            EXPECT_EQ(r.err, "") << device << " " << width;
        }
    }
}

TEST(ManPage, EveryParserOptionHasAnEntry)
{
    const std::set<std::string> accepted = parser_options();
    ASSERT_GE(accepted.size(), 40u) << "the parser's options were not found in its source";
    ASSERT_TRUE(accepted.contains("--size=") && accepted.contains("--chars="));

    const std::set<std::string> documented = option_tags();
    for (const std::string& option : accepted)
        EXPECT_TRUE(documented.contains(option)) << option << " has no entry in OPTIONS";
    for (const std::string& option : documented)
        EXPECT_TRUE(accepted.contains(option)) << option << " is documented but not accepted";
}

TEST(ManPage, OptionsReadAsTypedOnTheRenderedPage)
{
    // Catches an option whose hyphens or font changes render wrongly.
    const std::string options = section(rendered_page(), "OPTIONS");
    ASSERT_FALSE(options.empty());
    for (const std::string& option : parser_options()) {
        // Option texts hold only letters, "-" and "=", none of them special.
        const std::regex whole("(^|[ ,])" + option + (option.ends_with("=") ? "" : "([ ,.;)]|$)"));
        bool found = false;
        std::istringstream lines(options);
        for (std::string line; !found && std::getline(lines, line);)
            found = std::regex_search(line, whole);
        EXPECT_TRUE(found) << option;
    }
}

TEST(ManPage, NamesThisVersionAndTheBugAddress)
{
    const std::string page = rendered_page();
    EXPECT_NE(page.find(version_text), std::string::npos) << version_text;
    EXPECT_NE(page.find(std::string("<") + maintainer_address + ">"), std::string::npos);
}

TEST(ManPage, HasTheSectionsReadersLookFor)
{
    const std::string page = rendered_page();
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT SIZE", "IMAGE SOURCES",
                                "EXIT STATUS", "ENVIRONMENT", "SAFEGUARDS", "EXAMPLES"})
        EXPECT_FALSE(section(page, heading).empty()) << heading;
}
