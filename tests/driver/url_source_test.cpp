#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>

#include "support/ftp_server.h"
#include "support/grix_binary.h"
#include "support/http_server.h"
#include "support/jpeg_fixture.h"

namespace {

// Pictures are compared byte for byte, so runs through grix() and the run started directly in the
// zombie test must share one size.
constexpr char size_option[] = "--size=40x15";

// Noise compresses badly, so the file is larger than a pipe holds and the
// download child has to keep pace with the decoder.
Bytes noisy_jpeg(int width, int height, unsigned seed)
{
    return encode_jpeg(width, height, 3, [seed](int x, int y, unsigned char* pixel) {
        for (int c = 0; c < 3; ++c) {
            // A pure function of seed, position and channel: equal arguments give equal pixels in
            // every run.
            unsigned v = seed ^ (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^
                         (static_cast<unsigned>(c) * 83492791u);
            // Multiplying carries bits upwards only, so the last shift brings high bits down into
            // the byte that is kept. Seed 1 at x = y = c = 0: v stays 1, becomes 0x5bd1e995, and
            // its low byte ends as 0x95 ^ 0xa3 = 0x36.
            v ^= v >> 13;
            v *= 0x5bd1e995u;
            v ^= v >> 15;
            pixel[c] = static_cast<unsigned char>(v);
        }
    }, 95);
}

RunResult grix(std::vector<std::string> args)
{
    args.insert(args.begin(), size_option);
    return exec_grix(args, without_terminal());
}

class UrlSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        photo = noisy_jpeg(320, 240, 1);
        // 65536 bytes is the usual capacity of a Linux pipe. A photo that fitted in whole would
        // let the child finish without ever waiting for the reader.
        ASSERT_GT(photo.size(), 65536u);
        photo_path = dir.write("photo.jpg", photo);
        local = grix({photo_path});
        ASSERT_EQ(local.status, 0) << local.err;
        ASSERT_EQ(local.err, "");
        // Two empty pictures would compare equal, so an empty yardstick must stop the test here.
        ASSERT_FALSE(local.out.empty());
    }

    TempDir dir;
    Bytes photo;
    std::string photo_path;
    RunResult local;
};

// One failure gives two lines: the first for the download, the second from the decoder, which
// finds no byte in the stream.
std::string empty_input_after(const std::string& url, const std::string& reason)
{
    return "Could not download '" + url + "': " + reason + "\nEmpty input file\n";
}

}  // namespace

TEST_F(UrlSource, ConvertsExactlyLikeTheLocalFile)
{
    // "/moved" needs two hops to reach the photo, so following just one redirect would not pass.
    HttpServer server({{"/photo.jpg", http_ok(photo)},
                       {"/moved", http_redirect("/moved-again")},
                       {"/moved-again", http_redirect("/photo.jpg")}});
    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"http", server.url("/photo.jpg")},
        {"redirects", server.url("/moved")},
        {"file", "file://" + photo_path},
    };
    for (const auto& c : cases) {
        const RunResult r = grix({c.url});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.out, local.out) << c.name;
    }
}

TEST_F(UrlSource, FtpConvertsExactlyLikeTheLocalFile)
{
    // GTEST_SKIP returns from the test, so the optional is dereferenced only when it holds a
    // value.
    const std::optional<std::string> python = find_pyftpdlib_python();
    if (!python)
        GTEST_SKIP() << "needs python3 with pyftpdlib";
    FtpServer server(*python, dir.path());

    const RunResult r = grix({server.url("photo.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, local.out);
}

TEST_F(UrlSource, FailedDownloadIsReportedAndTheEmptyStreamEndsTheRun)
{
    HttpServer server({});
    RefusingPort refusing;
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/photo.jpg";
    const struct {
        std::string url;
        // The wording is libcurl's own text for its error codes.
        const char* reason;
    } cases[] = {
        {server.url("/missing.jpg"), "HTTP response code said error"},
        {refused, "Couldn't connect to server"},
        {"file://" + dir.file("missing.jpg"), "Couldn't read a file:// file"},
        {"http://", "URL using bad/illegal format or missing URL"},
    };
    for (const auto& c : cases) {
        // The bad URL stands between two good files: a single copy of the picture in the output
        // shows that the first was still written and that the run ended before the third argument.
        const RunResult r = grix({photo_path, c.url, photo_path});
        EXPECT_EQ(r.status, 1) << c.url;
        EXPECT_EQ(r.err, empty_input_after(c.url, c.reason)) << c.url;
        EXPECT_EQ(r.out, local.out) << c.url;
    }
}

TEST_F(UrlSource, TransferCutShortGivesThePartialPicture)
{
    const std::size_t half = photo.size() / 2;
    // The same half read from a local file is the yardstick, so a cut transfer must give exactly
    // the picture of a cut file.
    const RunResult cut_local = grix({dir.write("half.jpg", Bytes(photo.begin(), photo.begin() + half))});
    ASSERT_EQ(cut_local.err, "Premature end of JPEG file\n");
    HttpServer server({{"/photo.jpg", http_truncated(photo, half)}});

    const std::string url = server.url("/photo.jpg");
    const RunResult r = grix({url});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Could not download '" + url + "': Transferred a partial file\nPremature end of JPEG file\n");
    EXPECT_EQ(r.out, cut_local.out);
    // Makes sure the cut falls early enough to change the picture; otherwise the comparison above
    // could not tell half a photo from a whole one.
    EXPECT_NE(r.out, local.out);
}

// The decoder stops at the end of the image and closes the pipe while the
// child still has data to write: that is not a failed download.
TEST_F(UrlSource, DataAfterTheImageIsDroppedSilently)
{
    Bytes padded = photo;
    // 1 MiB is sixteen times 65536 bytes, so the padding cannot all sit in the pipe when the
    // decoder stops.
    padded.resize(photo.size() + (1 << 20), 0x5a);
    const std::string url = "file://" + dir.write("padded.jpg", padded);

    const RunResult r = grix({url, photo_path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, local.out + local.out);
}

TEST_F(UrlSource, SeveralUrlsConvertOneAfterAnother)
{
    const Bytes second = noisy_jpeg(200, 300, 2);
    const Bytes third = gray_jpeg(64, 16, 90);
    const std::string second_path = dir.write("second.jpg", second);
    const std::string third_path = dir.write("third.jpg", third);
    const RunResult expected = grix({photo_path, second_path, third_path, photo_path});
    ASSERT_EQ(expected.status, 0) << expected.err;
    HttpServer server({{"/photo.jpg", http_ok(photo)}, {"/third.jpg", http_ok(third)}});

    const RunResult r =
        grix({server.url("/photo.jpg"), "file://" + second_path, server.url("/third.jpg"), server.url("/photo.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected.out);
    // The photo is listed twice: a repeated URL is downloaded again, and the requests keep the
    // order of the arguments.
    EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/photo.jpg", "/third.jpg", "/photo.jpg"}));
}

TEST_F(UrlSource, VerboseNamesTheUrlBeforeTheDownload)
{
    HttpServer server({});
    const std::string url = server.url("/missing.jpg");
    const RunResult r = grix({"-v", url});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "URL: " + url + "\n" + empty_input_after(url, "HTTP response code said error"));
}

TEST_F(UrlSource, DebugShowsTheTransferTrace)
{
    HttpServer server({{"/photo.jpg", http_ok(photo)}});
    const RunResult r = grix({"-d", server.url("/photo.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only one line of the trace is looked for, since the rest holds details such as the port that
    // differ between runs.
    EXPECT_NE(r.err.find("> GET /photo.jpg HTTP/1.1\r\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, local.out);
}

// A forked child inherits a copy of output its parent has buffered but not yet written. Were both
// to flush it, the first picture would appear twice, hence an image ahead of the download.
TEST_F(UrlSource, ImageBeforeADownloadIsWrittenOnce)
{
    const std::string url_path = dir.write("gray.jpg", gray_jpeg(30, 30, 200));
    const RunResult expected = grix({photo_path, url_path});
    ASSERT_EQ(expected.status, 0) << expected.err;
    HttpServer server({{"/gray.jpg", http_ok(gray_jpeg(30, 30, 200))}});

    const std::string output_path = dir.file("out.txt");
    const RunResult to_file = grix({"--output=" + output_path, photo_path, server.url("/gray.jpg")});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(read_file(output_path), expected.out) << "--output";

    // exec_grix sends standard output to a file, so it is fully buffered.
    const RunResult to_stdout = grix({photo_path, server.url("/gray.jpg")});
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, expected.out) << "standard output";
}

TEST(UrlArgument, CapitalisedSchemeIsAFileName)
{
    // "Can't open" as the whole message shows that the argument was tried as a path and no
    // download was started.
    for (const char* arg : {"HTTP://127.0.0.1/photo.jpg", "File:///photo.jpg", "Ftp://127.0.0.1/photo.jpg"}) {
        const RunResult r = grix({arg});
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_EQ(r.err, std::string("Can't open ") + arg + "\n") << arg;
        EXPECT_EQ(r.out, "") << arg;
    }
}

namespace {

struct Child {
    int pid;
    char state;
};

// Finds direct children by reading the parent's pid from each process's stat file. Without /proc
// the list is empty, which the caller's size check reports as a failure.
std::vector<Child> children_of(pid_t parent)
{
    std::vector<Child> children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for names that do not start with a number, such as "self", so these entries
        // are skipped.
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        // A process may end between the listing and this read; it is then left out.
        if (!std::getline(stat, line))
            continue;
        // The command name may hold spaces and parentheses; the fields after it do not.
        const std::size_t close = line.rfind(')');
        char state = 0;
        int ppid = 0;
        // For "812 (a) b) S 700 ..." the last parenthesis is the one after b, so the scan reads
        // state S and parent 700.
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent)
            children.push_back({pid, state});
    }
    closedir(proc);
    return children;
}

}  // namespace

// Looked at while the last download is still waiting for its server: the
// children of the finished downloads must be gone already.
TEST_F(UrlSource, FinishedDownloadsLeaveNoZombies)
{
    HttpReply slow = http_ok(photo);
    slow.held = true;
    HttpServer server({{"/photo.jpg", http_ok(photo)}, {"/slow.jpg", slow}});
    RunOptions options = without_terminal();
    options.time_limit = std::chrono::seconds(30);
    StartedProcess run({GRIX_BINARY, size_option, server.url("/photo.jpg"), server.url("/photo.jpg"),
                        server.url("/photo.jpg"), server.url("/slow.jpg")},
                       options);

    // Downloads run one after another, so once the held request arrives the three before it are
    // over.
    const bool waiting = server.wait_for_held_request(std::chrono::seconds(20));
    // Must come before release(), after which the last child may end too.
    const std::vector<Child> children = children_of(run.pid());
    server.release();
    const RunResult r = run.wait();

    // The checks wait until the server is released and grix has ended, because a failed ASSERT
    // leaves the test at once. The size check also guards children[0] below.
    ASSERT_TRUE(waiting) << "the last download never reached the server";
    ASSERT_EQ(children.size(), 1u) << "only the running download should be a child";
    EXPECT_NE(children[0].state, 'Z');
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, local.out + local.out + local.out + local.out);
}
