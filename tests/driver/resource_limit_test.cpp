// Small files that ask for huge work: whole-image buffers beyond the cap,
// scans without end, input that never ends. Each is made here, a few
// hundred bytes, by patching the header of a small real image.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "support/grix_binary.h"
#include "support/jpeg_edit.h"
#include "support/jpeg_fixture.h"

namespace {

using std::chrono::seconds;

// The frame header claims another size; the file ends a few bytes into
// its first scan, so it stays a few hundred bytes long.
Bytes claiming(const Bytes& jpeg, int width, int height)
{
    Bytes claim = with_frame(jpeg, width, height);
    claim.resize(segment_end(claim, 0xda) + 8);
    return claim;
}

Bytes progressive(int components, int width, int height)
{
    JpegOptions options;
    options.progressive = true;
    return claiming(pattern_jpeg(components, options), width, height);
}

class ResourceLimit : public ::testing::Test {
protected:
    TempDir dir;
    const std::string white = dir.write("white.jpg", gray_jpeg(4, 4, 255));  // "MM\n" at --size=2x1
};

std::string refused(const char* size, int needed, int allowed, const char* by = "")
{
    return std::string("Image of ") + size + " pixels needs " + std::to_string(needed) +
           " MiB of memory to decode, more than the " + std::to_string(allowed) + " MiB " +
           (*by ? std::string("that ") + by + " allows" : "allowed") + "; --max-memory=MIB raises the limit.\n";
}

std::string jpegmem_ignored(const std::string& value)
{
    return "warning: JPEGMEM=" + value +
           " is ignored: no count of thousands of bytes (or of millions with m); the limit is 1024 MiB\n";
}

// 4000x4000 gray, progressive: 500 x 500 blocks of 128 bytes, 30.5 MiB.
// 1024x512 gray needs 128 x 64 blocks, exactly 1 MiB; 24x21848 one block
// more (3 x 2731).
TEST_F(ResourceLimit, WholeImageBuffersAreCappedBeforeTheyExist)
{
    const std::string colour_30k = dir.write("colour-30k.jpg", progressive(3, 30000, 30000));
    const std::string gray_65k = dir.write("gray-65k.jpg", progressive(1, 65500, 65500));
    const std::string gray_4k = dir.write("gray-4k.jpg", progressive(1, 4000, 4000));
    const std::string gray_1mib = dir.write("gray-1mib.jpg", progressive(1, 1024, 512));
    const std::string gray_1mib_and_block = dir.write("gray-1mib-and-block.jpg", progressive(1, 24, 21848));
    JpegOptions baseline;
    const std::string single_scan = dir.write("single-scan.jpg", claiming(pattern_jpeg(1, baseline), 8000, 8000));
    EXPECT_LT(read_file(colour_30k).size(), 1000u);

    const struct {
        std::vector<std::string> args;
        std::optional<std::string> jpegmem;
        std::string refusal;  // empty: converts
        std::string warning = "";
    } cases[] = {
        {{colour_30k}, {}, refused("30000x30000", 5150, 1024)},
        {{gray_65k}, {}, refused("65500x65500", 8185, 1024)},
        {{"--max-memory=8000", gray_65k}, {}, refused("65500x65500", 8185, 8000)},
        {{gray_4k}, {}, ""},
        {{"--max-memory=30", gray_4k}, {}, refused("4000x4000", 31, 30)},
        {{"--max-memory=31", gray_4k}, {}, ""},
        {{"--max-memory=0", gray_4k}, {}, ""},
        // Exactly 1 MiB of coefficients, and the rows, the grid and the
        // picture's buffers besides, all under the one cap.
        // That check comes once the output size is known, after libjpeg has
        // read the (short) scans into the buffer.
        {{"--max-memory=1", gray_1mib}, {}, "Premature end of JPEG file\n" + refused("1024x512", 2, 1)},
        {{"--max-memory=2", gray_1mib}, {}, ""},
        {{"--max-memory=1", gray_1mib_and_block}, {}, refused("24x21848", 2, 1)},
        {{"--max-memory=2", gray_1mib_and_block}, {}, ""},
        // JPEGMEM counts thousands of bytes, or millions with an m, rounded
        // up to whole MiB: never down to 0, which would mean no limit.
        {{gray_4k}, "30000", refused("4000x4000", 31, 29, "JPEGMEM")},
        {{gray_4k}, "30M", refused("4000x4000", 31, 29, "JPEGMEM")},
        {{gray_4k}, "1m", refused("4000x4000", 31, 1, "JPEGMEM")},
        {{gray_4k}, "1", refused("4000x4000", 31, 1, "JPEGMEM")},
        {{gray_4k}, "33m", ""},
        {{gray_4k}, "0", ""},
        {{"--max-memory=31", gray_4k}, "1", ""},
        {{"--max-memory=1", gray_4k}, "33m", refused("4000x4000", 31, 1)},
        // What is no such count leaves the default, and says so once.
        {{gray_4k, gray_4k}, "", "", jpegmem_ignored("")},
        {{gray_4k}, "plenty", "", jpegmem_ignored("plenty")},
        {{gray_4k}, "-1", "", jpegmem_ignored("-1")},
        {{gray_4k}, "-5m", "", jpegmem_ignored("-5m")},
        {{gray_4k}, "9223372036854775807", "", jpegmem_ignored("9223372036854775807")},
        {{gray_4k}, "9999999999999m", "", jpegmem_ignored("9999999999999m")},
        {{gray_65k}, "-1", jpegmem_ignored("-1") + refused("65500x65500", 8185, 1024)},
        {{"--max-memory=0", gray_4k}, "plenty", ""},
        // One scan is decoded row by row: no whole-image buffer to cap.
        {{single_scan}, {}, ""},
        {{"--max-memory=1", single_scan}, {}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--size=2x1", white};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions options = without_terminal();
        options.env["JPEGMEM"] = c.jpegmem;
        options.time_limit = seconds(60);
        const auto started = std::chrono::steady_clock::now();
        const RunResult r = exec_grix(args, options);
        const std::string name = command_line(args) + (c.jpegmem ? "JPEGMEM=" + *c.jpegmem : "");
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << name << r.err;
            const auto images = std::count_if(args.begin(), args.end(), [](const std::string& a) { return a[0] != '-'; });
            EXPECT_TRUE(is_picture(r.out, 2, static_cast<int>(images))) << name << r.out;
            std::string err = c.warning;
            for (auto cut = images - 1; cut > 0; --cut)  // every image but the white one ends early
                err += "Premature end of JPEG file\n";
            EXPECT_EQ(r.err, err) << name;
        } else {
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.out, "MM\n") << name;
            EXPECT_EQ(r.err, c.refusal) << name;
            EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5)) << name;
        }
    }

    // Limits that once wrapped around: 2^32 to none, 2^32 + 1 to 1 MiB.
    for (const char* value : {"-1", "4294967296", "4294967297", "-4294967295", "2147483648", "", "lots"}) {
        const std::string option = std::string("--max-memory=") + value;
        const RunResult r = exec_grix({"--size=2x1", option, white}, without_terminal());
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.err, "Invalid memory limit specified\n") << option;
    }
}

// The limit on both sides: 500 scans are decoded, 501 are not.
// The grid and the picture's buffers follow the output size, which a tiny
// file can make huge: they count against the cap with the image's buffers,
// before they exist. 2 x 65500 at --width=300 would be a grid of 4.9
// million lines, 24 GB with colours.
TEST_F(ResourceLimit, OutputSizedBuffersCountAgainstTheCap)
{
    JpegOptions baseline;
    const std::string tall = dir.write("tall.jpg", claiming(pattern_jpeg(1, baseline), 2, 65500));
    const std::string gray = dir.write("gray.jpg", gray_jpeg(16, 16, 128));
    const struct {
        std::vector<std::string> args;
        std::string refusal;  // its start, then the limit; empty: converts
    } cases[] = {
        {{"--width=300", "--html", "--colors", "--fill", tall}, "Image of 2x65500 pixels needs 2"},
        {{"--width=300", tall}, "Image of 2x65500 pixels needs 5"},
        // 500 x 500 cells of 16 bytes are 3.8 MiB.
        {{"--size=500x500", "--colors", "--max-memory=3", gray}, "Image of 16x16 pixels needs 4 MiB of memory to decode, more than the 3"},
        {{"--size=500x500", "--colors", "--max-memory=5", gray}, ""},
        // A line of 400000 coloured cells: its buffer, up to 70 bytes a
        // cell, is a third of the 90 MiB, the grid's arrays the rest.
        {{"--size=400000x1", "--colors", "--max-memory=80", gray}, "Image of 16x16 pixels needs "},
        // Plain XHTML rows from a palette with markup characters are
        // escaped whole: 2000 x 1000 characters, up to five bytes each.
        {{"--size=2000x1000", "--html", "--max-memory=10", gray}, ""},
        {{"--size=2000x1000", "--html", "--chars=&.", "--max-memory=10", gray}, "Image of 16x16 pixels needs 2"},
        {{"--size=2000x1000", "--html", "--chars=&.", "--max-memory=30", gray}, ""},
    };
    for (const auto& c : cases) {
        RunOptions options = without_terminal();
        options.time_limit = seconds(60);
        const RunResult r = exec_grix(c.args, options);
        expect_capped_or_converted(r, c.args, c.refusal);
    }
}

TEST_F(ResourceLimit, FilesWithMoreScansThanAnyEncoderWritesAreRefused)
{
    for (const int scans : {2, 442, 499, 500, 501, 505}) {
        JpegOptions many;
        many.scans = scans;
        const std::string file = dir.write("scans.jpg", pattern_jpeg(1, many));
        const RunResult r = exec_grix({"--size=2x1", white, file}, without_terminal());
        if (scans <= 500) {
            EXPECT_EQ(r.status, 0) << scans << " scans: " << r.err;
            EXPECT_EQ(r.err, "") << scans << " scans";
            EXPECT_EQ(r.out.substr(0, 3), "MM\n") << scans << " scans";
            EXPECT_TRUE(r.out.size() > 3 && is_picture(r.out.substr(3), 2, 1)) << scans << " scans: " << r.out;
        } else {
            EXPECT_EQ(r.status, 1) << scans << " scans";
            EXPECT_EQ(r.out, "MM\n") << scans << " scans";
            EXPECT_EQ(r.err, "Image has more than 500 scans; no encoder writes that many.\n") << scans << " scans";
        }
    }
}

// Input after the last useful byte is read only so far; a stream that
// does end keeps libjpeg's own warnings.
TEST_F(ResourceLimit, InputThatNeverEndsStopsBeingRead)
{
    JpegOptions plain;
    JpegOptions options;
    options.progressive = true;
    const std::string photo = dir.write("photo.jpg", pattern_jpeg(3, plain));
    const std::string progressive_photo = dir.write("progressive.jpg", pattern_jpeg(3, options));
    const std::string cut = "Input goes on for 64 MiB without anything the decoder can use; reading stops there.\n";
    const struct {
        std::string script;
        std::string err_start;
    } cases[] = {
        {"{ head -c -2 \"$1\"; cat /dev/zero; }", cut},
        {"{ head -c -2 \"$2\"; cat /dev/zero; }", cut},
        {"{ cat \"$1\"; cat /dev/zero; }", ""},
        {"head -c -2 \"$1\"", "Premature end of JPEG file\n"},
        {"{ head -c -2 \"$1\"; printf 'garbage'; }", "Premature end of JPEG file\n"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> argv = {"/bin/sh", "-c", c.script + " | \"$0\" --size=8x4 -", GRIX_BINARY,
                                               photo, progressive_photo};
        RunOptions options = without_terminal();
        options.time_limit = seconds(60);
        const RunResult r = run_process(argv, options);
        EXPECT_FALSE(r.timed_out) << c.script;
        EXPECT_EQ(r.status, 0) << c.script << ": " << r.err;
        EXPECT_TRUE(is_picture(r.out, 8, 4)) << c.script << ": " << r.out;
        if (c.err_start == cut) {
            EXPECT_EQ(r.err.substr(0, cut.size()), cut) << c.script;
        } else {
            EXPECT_EQ(r.err, c.err_start) << c.script;
        }
    }
}

// The bound itself: a start of image and zeros, read by the header reader
// without a byte it can use, are taken in whole up to 64 MiB, and cut there
// one byte later.
TEST_F(ResourceLimit, UnusedInputIsReadUpTo64MiB)
{
    const std::string cut = "Input goes on for 64 MiB without anything the decoder can use; reading stops there.\n";
    for (const long extra : {-1, 0, 1}) {
        const long zeros = (64L << 20) - 2 + extra;
        const std::vector<std::string> argv = {
            "/bin/sh", "-c", "{ printf '\\377\\330'; head -c \"$1\" /dev/zero; } | \"$0\" --size=2x1 -", GRIX_BINARY,
            std::to_string(zeros)};
        RunOptions options = without_terminal();
        options.time_limit = seconds(60);
        const RunResult r = run_process(argv, options);
        EXPECT_EQ(r.status, 1) << extra;
        EXPECT_EQ(r.out, "") << extra;
        if (extra <= 0)
            EXPECT_EQ(r.err, "Premature end of JPEG file\nJPEG datastream contains no image\n") << extra;
        else
            EXPECT_EQ(r.err.substr(0, cut.size()), cut) << extra;
    }
}

// The source reads in blocks of 4096 bytes and must see the end marker
// whichever way it falls on a block's end: with its FF as a block's last
// byte, grix would otherwise wait for the next block, which on a pipe that
// stays open never comes.
TEST_F(ResourceLimit, EndMarkerAcrossABlockBoundaryEndsTheImage)
{
    JpegOptions plain;
    const Bytes image = pattern_jpeg(3, plain);
    for (const std::size_t size : {4095u, 4096u, 4097u, 4098u}) {
        // A comment segment (4 bytes and its text) pads the file to `size`.
        JpegOptions padded;
        padded.markers = {{JPEG_COM, Bytes(size - image.size() - 4, 'x')}};
        const Bytes jpeg = pattern_jpeg(3, padded);
        ASSERT_EQ(jpeg.size(), size);
        ASSERT_EQ(jpeg[size - 2], 0xFF);
        const std::string path = dir.write("padded.jpg", jpeg);
        const std::vector<std::string> argv = {"/bin/sh", "-c", "{ cat \"$1\"; sleep 20; } | \"$0\" --size=8x4 -",
                                               GRIX_BINARY, path};
        RunOptions options = without_terminal();
        options.time_limit = seconds(30);
        StartedProcess grix(argv, options);
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        while (!is_picture(grix.out(), 8, 4) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(is_picture(grix.out(), 8, 4)) << "FF D9 at " << size - 2 << ": " << grix.out();
    }
}

// The picture is out as soon as the last row is in, while grix still
// waits for the end of its input.
TEST_F(ResourceLimit, PictureIsWrittenBeforeTheInputEnds)
{
    JpegOptions plain;
    const std::string photo = dir.write("photo.jpg", pattern_jpeg(3, plain));
    for (const std::string output : {"-", "file"}) {
        const std::string out_path = dir.file("out.txt");
        const std::string target = output == "-" ? "" : " --output=" + out_path;
        const std::vector<std::string> argv = {
            "/bin/sh", "-c", "{ head -c -2 \"$1\"; head -c 100000 /dev/zero; sleep 20; } | \"$0\" --size=8x4" + target + " -", GRIX_BINARY, photo};
        RunOptions options = without_terminal();
        options.time_limit = seconds(30);
        StartedProcess grix(argv, options);
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        std::string out;
        while (!is_picture(out, 8, 4) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            out = output == "-" ? grix.out() : read_file(out_path);
        }
        EXPECT_TRUE(is_picture(out, 8, 4)) << output << ": " << out;
    }
}

}  // namespace
