/*
 * Starts the built binary for a test and judges one memory-cap case. A test can take its options
 * from without_terminal, hand them with the arguments to exec_grix and pass the result to
 * expect_capped_or_converted, whose failure messages name the case through command_line.
 */
#include "support/grix_binary.h"

#include <gtest/gtest.h>

RunResult exec_grix(const std::vector<std::string>& args, const RunOptions& options)
{
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), GRIX_BINARY);
    return run_process(argv, options);
}

std::string command_line(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args)
        text += a + " ";
    return text;
}

RunOptions without_terminal()
{
    RunOptions options;
    options.env["TERM"] = std::nullopt;
    options.env["COLUMNS"] = std::nullopt;
    options.env["LINES"] = std::nullopt;
    return options;
}

void expect_capped_or_converted(const RunResult& r, const std::vector<std::string>& args, const std::string& refusal)
{
    const std::string capped = " MiB allowed; --max-memory=MIB raises the limit.\n";
    const std::string name = command_line(args);
    if (refusal.empty()) {
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
        return;
    }
    // These checks do not stop the test on failure, so one run reports every mismatch of the case.
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_TRUE(r.err.starts_with(refusal)) << name << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with(capped)) << name << ": " << r.err;
}
