// Inputs the fuzzer found, replayed through the real program with the
// options the harness chose from their first bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_options.h"
#include "support/grix_binary.h"
#include "support/temp_dir.h"

namespace {

const std::string regressions = std::string(GRIX_SOURCE_DIR) + "/tests/fuzz/regressions/";

struct Replay {
    std::vector<std::string> args;
    RunResult result;
};

Replay replay(const TempDir& dir, const std::string& name)
{
    const std::string bytes = read_file(regressions + name);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    Replay r;
    r.args = fuzz_options(data, bytes.size());
    r.args.push_back(dir.write(name, bytes.size() > fuzz_option_bytes ? bytes.substr(fuzz_option_bytes) : ""));
    r.result = exec_grix(r.args, without_terminal());
    return r;
}

TEST(FuzzRegression, EveryKeptInputEndsCleanly)
{
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(regressions)) {
        const std::string name = entry.path().filename().string();
        const Replay r = replay(dir, name);
        EXPECT_EQ(r.result.signal, 0) << name << ": " << r.result.err;
        EXPECT_TRUE(r.result.status == 0 || r.result.status == 1) << name << ": " << r.result.err;
    }
}

// The fixed-point tables of the unused colour channels were filled from
// weights of 1e30 and overflowed; a gray image ignores the weights.
TEST(FuzzRegression, GrayImageHugeColourWeights)
{
    TempDir dir;
    const Replay r = replay(dir, "gray-image-huge-colour-weights.bin");
    ASSERT_NE(std::find(r.args.begin(), r.args.end(), "--red=1e30"), r.args.end());
    std::vector<std::string> plain;
    for (const std::string& arg : r.args)
        if (arg.rfind("--red=", 0) != 0 && arg.rfind("--green=", 0) != 0 && arg.rfind("--blue=", 0) != 0)
            plain.push_back(arg);
    const RunResult expected = exec_grix(plain, without_terminal());
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.out, expected.out);
    EXPECT_FALSE(r.result.out.empty());
}

}  // namespace
