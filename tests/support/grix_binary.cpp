#include "support/grix_binary.h"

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
