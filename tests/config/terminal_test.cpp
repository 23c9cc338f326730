/*
 * Checks query_terminal_size against the real ncurses with the entries the fixture compiled, and
 * against faked answers for results the library would not give. The binary defines tgetent and
 * tgetnum itself, so calls to them arrive here first and are passed on unless a fake is set. Each
 * query starts from sentinel outputs and a forgotten entry, so a case sees neither the sizes nor
 * the message pointer of the one before.
 */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <termcap.h>

#include <gtest/gtest.h>

#include "config/terminal.h"
#include "config_fixture.h"

namespace {

// ncurses refuses names over 512 bytes as if the database were missing, and
// fills an absent "co" or "li" in from the window or 80 x 24. To reach the
// message cut and a stored -1, these tests can make the termcap calls of this
// binary answer for the library; otherwise the calls go through to it.
std::optional<int> fake_entry_result;
std::optional<int> fake_columns;

// With both calls defined here nothing else refers to the library, and the
// linker would drop it, leaving nothing to forward to.
[[gnu::used]] const auto keep_termcap_linked = &tgetflag;

}  // namespace

// Answers with the fake result when one is set, without loading an entry or touching the buffer.
extern "C" int tgetent(char* buffer, const char* name)
{
    if (fake_entry_result)
        return *fake_entry_result;
    using Real = int (*)(char*, const char*);
    // RTLD_NEXT finds the definition that follows this binary in search order; a plain call by
    // name would come back here and recurse without end.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tgetent"));
    return real(buffer, name);
}

extern "C" int tgetnum(const char* id)
{
    // Only "co" can be faked, so "li" still comes from the loaded entry.
    if (fake_columns && std::strcmp(id, "co") == 0)
        return *fake_columns;
    using Real = int (*)(const char*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tgetnum"));
    return real(id);
}

namespace {

// No entry or case yields this size, so finding it after a call proves the output was not written.
constexpr int untouched = -7;

// An unset optional removes the variable, while an empty string sets it to nothing: for TERM that
// is the difference between -2 and 0.
struct QueryCase {
    std::string what;
    std::optional<std::string> term, columns_env, lines_env;
    int result;
    std::string message;
    int columns, lines;
};

class TerminalTest : public ConfigTest {
protected:
    // The fakes are globals that outlive the fixture object, so one left set would leak into the
    // next test.
    void TearDown() override
    {
        fake_entry_result.reset();
        fake_columns.reset();
        ConfigTest::TearDown();
    }

    // Set the environment before calling: ncurses reads COLUMNS and LINES while loading the entry.
    int query(int& columns, int& lines, const char*& message)
    {
        columns = lines = untouched;
        message = nullptr;
        forget_loaded_entry();
        AwayFromTerminal away;
        return query_terminal_size(&columns, &lines, &message);
    }
};

TEST_F(TerminalTest, ResultsMessagesAndSizes)
{
    const std::string longest(512, 't');
    const std::vector<QueryCase> cases = {
        {"TERM unset", std::nullopt, {}, {}, -2, "Environment variable TERM not set.", untouched, untouched},
        {"known entry", "grix-80x25", {}, {}, 1, "", 80, 25},
        {"empty TERM", "", {}, {}, 0, "Terminal type '' not recognized.", untouched, untouched},
        {"unknown TERM", "grix-no-such-terminal", {}, {}, 0,
         "Terminal type 'grix-no-such-terminal' not recognized.", untouched, untouched},
        {"longest name ncurses looks up", longest, {}, {}, 0, "Terminal type '" + longest + "' not recognized.",
         untouched, untouched},
        {"name ncurses refuses", longest + "t", {}, {}, -1, "Could not access the termcap database.", untouched,
         untouched},
        {"COLUMNS and LINES override", "grix-80x25", "132", "43", 1, "", 132, 43},
        {"no range check", "grix-80x25", "70000", {}, 1, "", 70000, 25},
        {"entry without co", "grix-nocols", {}, {}, 1, "", 80, 25},
        {"entry without co, COLUMNS set", "grix-nocols", "100", {}, 1, "", 100, 25},
        {"entry without li", "grix-nolines", {}, {}, 1, "", 80, 24},
        {"entry without li, LINES set", "grix-nolines", {}, "50", 1, "", 80, 50},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.what);
        set_env("TERM", c.term);
        set_env("COLUMNS", c.columns_env);
        set_env("LINES", c.lines_env);
        int columns, lines;
        const char* message;
        EXPECT_EQ(query(columns, lines, message), c.result);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(lines, c.lines);
    }
}

// The message buffer is reused, so a pointer kept from a failure reads as empty after a later
// success.
TEST_F(TerminalTest, SuccessEmptiesTheMessageOfAFailure)
{
    int columns, lines;
    const char* message;
    ASSERT_EQ(query(columns, lines, message), -2);
    const char* failed = message;
    setenv("TERM", "grix-80x25", 1);
    ASSERT_EQ(query(columns, lines, message), 1);
    EXPECT_EQ(message, failed);
    EXPECT_STREQ(failed, "");
}

TEST_F(TerminalTest, MessagePointerMayBeNull)
{
    setenv("TERM", "grix-50x50", 1);
    int columns = untouched, lines = untouched;
    forget_loaded_entry();
    AwayFromTerminal away;
    EXPECT_EQ(query_terminal_size(&columns, &lines, nullptr), 1);
    EXPECT_EQ(columns, 50);
    EXPECT_EQ(lines, 50);
}

TEST_F(TerminalTest, UnknownNameIsCutToFitTheBufferWithItsNul)
{
    // ncurses would answer -1 for names this long; 0 leads to the message that quotes the name.
    fake_entry_result = 0;
    // The text around the name takes 32 bytes: 990 gives 1022 and fits whole, 991 loses the final
    // period, and 2000 is cut inside the name.
    for (size_t length : {990u, 991u, 2000u}) {
        SCOPED_TRACE("TERM of " + std::to_string(length) + " bytes");
        const std::string name(length, 'n');
        setenv("TERM", name.c_str(), 1);
        int columns, lines;
        const char* message;
        EXPECT_EQ(query(columns, lines, message), 0);
        const std::string whole = "Terminal type '" + name + "' not recognized.";
        EXPECT_EQ(std::string(message), whole.substr(0, 1022));
    }
}

TEST_F(TerminalTest, MissingCapabilityIsStoredAsTheLibraryAnswers)
{
    fake_columns = -1;
    setenv("TERM", "grix-80x25", 1);
    int columns, lines;
    const char* message;
    EXPECT_EQ(query(columns, lines, message), 1);
    EXPECT_EQ(columns, -1);
    EXPECT_EQ(lines, 25);

    // The parser's size check is what refuses the result.
    EXPECT_EXIT(parse({"-z", "photo.jpg"}), ::testing::ExitedWithCode(1),
        ::testing::Eq<std::string>("Invalid width or height specified\n"));
}

}  // namespace
