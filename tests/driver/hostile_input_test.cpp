// Broken and hostile image sources, run end to end: no crash, the right
// status and message, and nothing of a failing image in the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/grix_binary.h"
#include "support/jpeg_edit.h"
#include "support/jpeg_fixture.h"

namespace {

class HostileInput : public ::testing::Test {
protected:
    TempDir dir;

    RunResult convert(const std::string& path, const std::string& size = "--size=8x4")
    {
        return exec_grix({size, path}, without_terminal());
    }
};

TEST_F(HostileInput, LibraryMessagesEndTheRun)
{
    const Bytes gray = pattern_jpeg(1);
    Bytes bad_table = gray;
    // A Huffman table claiming more codes than its length allows.
    const std::size_t dht = segment_start(bad_table, 0xc4);
    std::fill_n(bad_table.begin() + static_cast<std::ptrdiff_t>(dht) + 5, 16, 0xff);
    const struct {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"empty", {}, "Empty input file\n"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "Not a JPEG file: starts with 0x68 0x65\n"},
        {"only start of image", Bytes{0xff, 0xd8}, "Premature end of JPEG file\nJPEG datastream contains no image\n"},
        {"bad Huffman table", bad_table, "Bogus Huffman table definition\n"},
        {"12-bit", with_frame(gray, 32, 16, 12), "Unsupported JPEG data precision 12\n"},
        {"zero width", with_frame(gray, 0, 16), "Empty JPEG image (DNL not supported)\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = convert(dir.write("in.jpg", c.bytes));
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
    }
}

// Cut before the first scan, the image is refused; cut inside a baseline
// scan, the rows that arrived are drawn after the library's warning. In
// between, and in a progressive file's later segments, either may happen,
// but never a half-written image.
TEST_F(HostileInput, CutAtEveryPoint)
{
    for (const bool progressive : {false, true}) {
        JpegOptions options;
        options.progressive = progressive;
        const Bytes whole = pattern_jpeg(3, options);
        const std::size_t scan_start = segment_start(whole, 0xda);
        const std::size_t scan = segment_end(whole, 0xda);
        // Every few bytes, and every byte around the scan header and the end.
        std::vector<std::size_t> cuts;
        for (std::size_t cut = 0; cut < whole.size(); ++cut)
            if (cut % 5 == 0 || (cut + 2 >= scan_start && cut <= scan + 2) || cut + 3 >= whole.size())
                cuts.push_back(cut);
        for (const std::size_t cut : cuts) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const RunResult r = convert(dir.write("cut.jpg", part));
            const std::string where = (progressive ? "progressive, cut at " : "cut at ") + std::to_string(cut);
            ASSERT_EQ(r.signal, 0) << where;
            EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << where << ": " << r.err;
            if (r.status == 0) {
                EXPECT_TRUE(is_picture(r.out, 8, 4)) << where << ": " << r.out;
            } else {
                EXPECT_EQ(r.out, "") << where;
            }
            if (cut < scan_start) {
                EXPECT_EQ(r.status, 1) << where;
            }
            if (cut >= scan && !progressive) {
                EXPECT_EQ(r.status, 0) << where << ": " << r.err;
                EXPECT_NE(r.err.find("Premature end of JPEG file\n"), std::string::npos) << where << ": " << r.err;
            }
        }
    }
}

TEST_F(HostileInput, CorruptScanDataIsDrawnWithWarnings)
{
    Bytes jpeg = pattern_jpeg(3);
    const std::size_t scan = segment_end(jpeg, 0xda);
    // Garbage that makes no marker: no 0xff is written or overwritten.
    for (std::size_t i = scan + 4; i + 2 < jpeg.size(); i += 7)
        if (jpeg[i] != 0xff && jpeg[i - 1] != 0xff)
            jpeg[i] = 0x55;
    const RunResult r = convert(dir.write("corrupt.jpg", jpeg));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_picture(r.out, 8, 4)) << r.out;
    EXPECT_EQ(r.err.rfind("Corrupt JPEG data: ", 0), 0u) << r.err;
}

// What these decode to is known: the same picture as a plain file.
TEST_F(HostileInput, UnusualButValidFilesConvertLikePlainOnes)
{
    const Bytes plain_gray = pattern_jpeg(1);
    const Bytes plain_rgb = pattern_jpeg(3);
    JpegOptions many_scans;
    many_scans.scans = 442;
    JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    JpegOptions markers;
    markers.markers = {
        {JPEG_APP0 + 1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}},
        {JPEG_APP0 + 2, Bytes(300, 0xff)},
        {JPEG_APP0 + 13, Bytes{'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0}},
        {JPEG_COM, Bytes{'<', '&', '>'}},
        {JPEG_COM, Bytes{}},
    };
    JpegOptions restarts;
    restarts.restart_rows = 1;
    const struct {
        const char* name;
        Bytes bytes;
        const Bytes& plain;
    } cases[] = {
        {"442 scans", pattern_jpeg(1, many_scans), plain_gray},
        {"arithmetic", pattern_jpeg(3, arithmetic), plain_rgb},
        {"markers", pattern_jpeg(3, markers), plain_rgb},
        {"restart markers", pattern_jpeg(3, restarts), plain_rgb},
    };
    const std::string expected_gray = convert(dir.write("gray.jpg", plain_gray), "--size=16x6").out;
    ASSERT_TRUE(is_picture(expected_gray, 16, 6)) << expected_gray;
    for (const auto& c : cases) {
        for (const char* colours : {"--size=16x6", "--colors"}) {
            const RunResult r =
                exec_grix({"--size=16x6", colours, dir.write("in.jpg", c.bytes)}, without_terminal());
            const RunResult plain =
                exec_grix({"--size=16x6", colours, dir.write("plain.jpg", c.plain)}, without_terminal());
            EXPECT_EQ(r.status, 0) << c.name << " " << colours << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.name << " " << colours;
            EXPECT_EQ(r.out, plain.out) << c.name << " " << colours;
        }
    }
}

// Only the first of the four samples counts, like a gray level.
TEST_F(HostileInput, CmykReadsTheFirstSampleAsGray)
{
    JpegOptions cmyk;
    cmyk.cmyk = true;
    const Bytes four = encode_jpeg(16, 16, 4, [](int, int, unsigned char* p) {
        p[0] = 255;
        p[1] = 0;
        p[2] = 0;
        p[3] = 0;
    }, cmyk);
    for (const char* colours : {"--size=4x2", "--colors"}) {
        const RunResult r = exec_grix({"--size=4x2", colours, dir.write("cmyk.jpg", four)}, without_terminal());
        EXPECT_EQ(r.status, 0) << colours << ": " << r.err;
        EXPECT_EQ(r.out, std::string(colours) == "--colors" ? "\x1b[1mM\x1b[0m\x1b[1mM\x1b[0m\x1b[1mM\x1b[0m\x1b[1mM\x1b[0m\n"
                                                            "\x1b[1mM\x1b[0m\x1b[1mM\x1b[0m\x1b[1mM\x1b[0m\x1b[1mM\x1b[0m\n"
                                                          : "MMMM\nMMMM\n")
            << colours;
    }
}

TEST_F(HostileInput, OnePixelImageFillsTheGrid)
{
    const RunResult gray = convert(dir.write("one.jpg", gray_jpeg(1, 1, 255)), "--size=3x2");
    EXPECT_EQ(gray.status, 0) << gray.err;
    EXPECT_EQ(gray.out, "MMM\nMMM\n");
    const RunResult derived = convert(dir.write("one.jpg", solid_jpeg(1, 1, 0, 0, 0)), "--width=4");
    EXPECT_EQ(derived.status, 0) << derived.err;
    EXPECT_EQ(derived.out, "    \n    \n");
}

// A header promising 65500 x 65500 pixels with a few bytes of scan: every
// row is still decoded (about 5 s), in one row's worth of memory.
// A header that claims far more rows than its data holds: once the data
// has ended (the stream's end, or a marker such as the image's end inside
// the scan), libjpeg would decode every claimed row from nothing, 43 s for
// an arithmetic-coded 65500 x 65500 file. The decoding stops after 64
// megapixels of that, the pictures before it kept.
TEST_F(HostileInput, DecodingStopsSoonAfterTheDataEnds)
{
    const auto claim = [](Bytes jpeg, int width, int height) {
        jpeg = with_frame(jpeg, width, height);
        jpeg.resize(segment_end(jpeg, 0xda) + 8);
        return jpeg;
    };
    JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    JpegOptions cmyk;
    cmyk.cmyk = true;
    JpegOptions restarts;
    restarts.restart_rows = 1;
    const std::string premature = "Premature end of JPEG file\n";
    const std::string stopped = "decoding stops after 64 more megapixels of fill.\n";
    // A whole image of more than 64 MP with a restart marker after every
    // row of blocks: those markers are no end of its data.
    JpegOptions whole_restarts = restarts;
    whole_restarts.quality = 50;
    const Bytes restarted = encode_jpeg(8200, 8200, 1, [](int x, int y, unsigned char* p) { *p = (x / 64 + y / 64) & 1 ? 200 : 50; },
                                        whole_restarts);
    const struct {
        const char* name;
        Bytes jpeg;
        std::vector<std::string> options;
        std::string err;
        bool stops = true;
    } cases[] = {
        // Its few bytes hold the whole scan, end marker included.
        {"end marker in the scan", claim(gray_jpeg(16, 16, 200), 65500, 65500), {},
         "Corrupt JPEG data: premature end of data segment\nImage data ends at row 1 of 65500; " + stopped},
        {"arithmetic", claim(pattern_jpeg(3, arithmetic), 65500, 65500), {},
         premature + "Image data ends at row 1 of 65500; " + stopped},
        {"CMYK", claim(pattern_jpeg(4, cmyk), 65500, 65500), {}, premature + "Image data ends at row 1 of 65500; " + stopped},
        {"restart markers", claim(pattern_jpeg(3, restarts), 30000, 30000), {},
         premature + "Image data ends at row 1 of 30000; " + stopped},
        // Counted in the image's pixels, not the fewer it is decoded to.
        {"scaled", claim(pattern_jpeg(3), 65500, 65500), {"--fast-decode"},
         premature + "Image data ends at row 1 of 8188; " + stopped},
        {"a little over 64 MP", claim(pattern_jpeg(1), 8200, 8200), {},
         premature + "Image data ends at row 1 of 8200; " + stopped},
        {"just under 64 MP", claim(pattern_jpeg(1), 8000, 8000), {}, premature, false},
        {"a whole image with restart markers", restarted, {}, "", false},
    };
    const std::string white = dir.write("white.jpg", gray_jpeg(4, 4, 255));
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--size=2x1", white, dir.write("claim.jpg", c.jpeg)};
        args.insert(args.begin(), c.options.begin(), c.options.end());
        RunOptions options = without_terminal();
        options.time_limit = std::chrono::seconds(60);
        const RunResult r = exec_grix(args, options);
        const bool stops = c.stops;
        EXPECT_EQ(r.status, stops ? 1 : 0) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out.substr(0, 3), "MM\n") << c.name;
        EXPECT_EQ(r.out.size(), stops ? 3u : 6u) << c.name;
    }
}

TEST_F(HostileInput, SourcesThatAreNoRegularFile)
{
    RunOptions closed = without_terminal();
    closed.close_stdin = true;
    RunResult r = exec_grix({"--size=8x4", "-"}, closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Empty input file\n");

    // The open succeeds on a directory; the first read is what fails.
    r = convert(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Empty input file\n");

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes jpeg = gray_jpeg(8, 8, 255);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = write(fd, jpeg.data(), jpeg.size());
            close(fd);
        }
    });
    r = convert(fifo, "--size=2x1");
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MM\n");
}

// A parent program may leave standard input non-blocking: a read that
// finds no data yet is a wait, not the end (which would be a gray-filled
// picture with status 0, and a writer that gets EPIPE).
TEST_F(HostileInput, NonBlockingStandardInputWithAPausingWriter)
{
    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions baseline;
    for (const Bytes& jpeg : {pattern_jpeg(3, baseline), pattern_jpeg(1, progressive)}) {
        const std::string path = dir.write("photo.jpg", jpeg);
        const RunResult reference = convert(path, "--size=16x8");
        ASSERT_EQ(reference.status, 0);
        // Pauses in the header, in the scan data, before the end marker.
        for (const std::size_t pause_at : {std::size_t{20}, jpeg.size() / 2, jpeg.size() - 2}) {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
            RunOptions options = without_terminal();
            options.stdin_fd = ends[0];
            options.time_limit = std::chrono::seconds(30);
            StartedProcess grix({GRIX_BINARY, "--size=16x8", "-"}, options);
            close(ends[0]);
            bool written = true;
            std::thread writer([&] {
                sigset_t pipe_signal;
                sigemptyset(&pipe_signal);
                sigaddset(&pipe_signal, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // EPIPE, not death
                written = write(ends[1], jpeg.data(), pause_at) == static_cast<ssize_t>(pause_at);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const std::size_t rest = jpeg.size() - pause_at;
                written = written && write(ends[1], jpeg.data() + pause_at, rest) == static_cast<ssize_t>(rest);
                close(ends[1]);
            });
            const RunResult r = grix.wait();
            writer.join();
            EXPECT_TRUE(written) << "pause at " << pause_at;
            EXPECT_EQ(r.status, 0) << "pause at " << pause_at;
            EXPECT_EQ(r.err, "") << "pause at " << pause_at;
            EXPECT_EQ(r.out, reference.out) << "pause at " << pause_at;
        }
    }
}

TEST_F(HostileInput, UnreadableFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "run as root, who reads a file of mode 0 all the same";
    const std::string path = dir.write("secret.jpg", gray_jpeg(8, 8, 255));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const RunResult r = convert(path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't open " + path + "\n");
}

}  // namespace
