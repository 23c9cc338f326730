/*
 * Checks which strings count as URLs, which local path a file URL stands for, and how a download
 * run in a child process behaves from opening to reaping. The stream tests write a file into a
 * temporary directory and read it back through its file URL, so they need no network. A reader
 * drains the stream first and then calls finish() for the child's wait status; one that just drops
 * the handle relies on its destructor for closing and reaping.
 */
#include "input/url_fetch.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

// fread gives 0 at the end and on an error alike, so the bytes alone don't show that the child
// succeeded; that takes the status from finish().
std::string drain(UrlStream& download)
{
    std::string bytes;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, download.stream())) > 0)
        bytes.append(buffer, n);
    return bytes;
}

// More than a pipe holds, so the child has to wait for the reader.
std::string large_payload()
{
    std::string bytes(300000, '\0');
    // The i / 251 term shifts the pattern as it goes: byte 0 is 0, byte 256 is 1. With i * 7 alone
    // it would repeat every 256 bytes, and blocks in the wrong place could look right.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

}  // namespace

TEST(LooksLikeUrl, OnlyTheSixPrefixesCount)
{
    struct Case {
        const char* text;
        int expected;
    };
    // The match is case-sensitive and at the very start of the text, both slashes are needed, and
    // nothing has to follow them.
    constexpr Case cases[] = {
        {"ftp://host/a.jpg", 1},  {"ftps://host/a.jpg", 1}, {"file:///tmp/a.jpg", 1},
        {"http://host/a.jpg", 1}, {"tftp://host/a.jpg", 1}, {"https://host/a.jpg", 1},
        {"ftp://", 1},            {"ftps://", 1},           {"file://", 1},
        {"http://", 1},           {"tftp://", 1},           {"https://", 1},
        {"http:/host/a.jpg", 0},  {"file:/tmp/a.jpg", 0},   {"https:/", 0},
        {"ftp:", 0},              {"http", 0},              {"", 0},
        {"HTTP://host/a.jpg", 0}, {"Https://host/a.jpg", 0}, {"FILE:///tmp/a.jpg", 0},
        {" http://host/a.jpg", 0}, {"sftp://host/a.jpg", 0}, {"a.jpg?http://", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looks_like_url(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FileUrlPath, NamesTheFileTheDownloadReads)
{
    // Dot segments go before escapes are decoded, an incomplete escape stays as written, and a
    // decoded zero byte gives no path, since it would end a C string early.
    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/a.jpg", "/tmp/a.jpg"},
        {"file://localhost/tmp/a.jpg", "/tmp/a.jpg"},
        {"file://LOCALHOST/tmp/a.jpg", "/tmp/a.jpg"},
        {"file://127.0.0.1/tmp/a.jpg", "/tmp/a.jpg"},
        {"file:///tmp/a%20b%2ejpg", "/tmp/a b.jpg"},
        {"file:///tmp/a%2Fb.jpg", "/tmp/a/b.jpg"},
        {"file:///tmp/100%.jpg", "/tmp/100%.jpg"},
        {"file:///tmp/a%4", "/tmp/a%4"},
        {"file:///tmp/a%41", "/tmp/aA"},
        {"file:///tmp/a.jpg?size=2#frag", "/tmp/a.jpg"},
        {"file:///tmp/x/../a.jpg", "/tmp/a.jpg"},
        {"file:///tmp/./a.jpg", "/tmp/a.jpg"},
        {"file:///../../tmp/a.jpg", "/tmp/a.jpg"},
        // An escaped dot is no dot segment; the file system resolves it.
        {"file:///tmp/x/%2e%2e/a.jpg", "/tmp/x/../a.jpg"},
        {"file:///", "/"},
        {"file://otherhost/tmp/a.jpg", std::nullopt},
        {"file://localhost.example/tmp/a.jpg", std::nullopt},
        {"file://", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"http://localhost/tmp/a.jpg", std::nullopt},
        {"/tmp/a.jpg", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_url_path(c.url), c.path) << c.url;
}

TEST(OpenUrlStream, FileUrlStreamsEveryByteAndTheChildEnds)
{
    TempDir dir;
    const std::string payload = large_payload();
    const std::string url = "file://" + dir.write("payload.bin", payload);

    UrlStream download = open_url_stream(url.c_str(), 0);
    EXPECT_EQ(drain(download), payload);
    const int status = download.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The child inherits the parent's stdio buffers; ending it must not write
// them out a second time.
TEST(OpenUrlStream, ChildLeavesTheParentsBufferedOutputAlone)
{
    TempDir dir;
    const std::string url = "file://" + dir.write("small.bin", std::string("abc"));
    const std::string out_path = dir.file("out.txt");
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The buffer is larger than the 13 bytes written, so they are still in memory when the child
    // starts, and a flush there would put them in the file again.
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    std::fputs("written once\n", out);

    UrlStream download = open_url_stream(url.c_str(), 0);
    EXPECT_EQ(drain(download), "abc");
    EXPECT_NE(download.finish(), -1);

    std::fclose(out);
    EXPECT_EQ(read_file(out_path), "written once\n");
}

// An owner that leaves early (an error return, an exception) must not leave
// the read end open or the child unreaped.
TEST(OpenUrlStream, LeavingTheHandleClosesTheReadEndAndReapsTheChild)
{
    TempDir dir;
    const std::string url = "file://" + dir.write("payload.bin", large_payload());
    // The child is the only one this process has: it is there while the
    // handle lives (blocked on the full pipe) and gone, reaped, after.
    ASSERT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    int fd = -1;
    {
        UrlStream download = open_url_stream(url.c_str(), 0);
        ASSERT_NE(download.stream(), nullptr);
        fd = fileno(download.stream());
        char byte;
        // With one byte read, the rest of the 300000 is still more than the pipe and the stdio
        // buffer take, so the child can't have finished.
        ASSERT_EQ(std::fread(&byte, 1, 1, download.stream()), 1u);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), 0);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    // An ended but unreaped child would give its process id here; -1 with ECHILD means none is
    // left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
