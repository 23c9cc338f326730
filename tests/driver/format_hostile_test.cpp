// Broken and hostile files of every format besides JPEG, run end to end:
// no crash, the right status and one clear line, the rows that arrived of a
// file cut short, and nothing lost between images on one stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <zlib.h>

#include "config/settings.h"
#include "input/source_rows.h"
#include "support/gif_fixture.h"
#include "support/grix_binary.h"
#include "support/image_files.h"
#include "support/jpeg_fixture.h"
#include "support/png_fixture.h"
#include "support/webp_fixture.h"

namespace {

const std::vector<unsigned char> gif_colours = {10, 20, 30, 200, 100, 50, 255, 255, 255, 0, 128, 0};

class PnmHostile : public ::testing::Test {
protected:
    TempDir dir;
    RunResult convert(const Bytes& bytes, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args = options;
        args.push_back("--size=4x2");
        args.push_back(dir.write("image", bytes));
        return exec_grix(args, without_terminal());
    }
};

TEST_F(PnmHostile, BrokenHeadersEndTheRunWithOneLine)
{
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"P5\n", "Invalid PGM file: bad header\n"},
        {"P5 4", "Invalid PGM file: bad header\n"},
        {"P6 4 4 x", "Invalid PPM file: bad header\n"},
        {"P6 -4 4 255\n", "Invalid PPM file: bad header\n"},
        {"P6 4 4 255", "Invalid PPM file: bad header\n"},  // nothing ends the maximum
        {"P6 4 4 255#\n", "Invalid PPM file: bad header\n"},
        {"P5 0 4 255\n", "Invalid PGM file: no pixels\n"},
        {"P5 4 0 255\n", "Invalid PGM file: no pixels\n"},
        {"P5 4 4 0\n", "Invalid PGM file: maximum sample value 0\n"},
        {"P5 4 4 65536\n", "Invalid PGM file: bad header\n"},
        {"P5 65536 1 255\n", "Invalid PGM file: bad header\n"},
        {"P5 1 99999999999999999999999 255\n", "Invalid PGM file: bad header\n"},
        {"P5 4x4 255\n", "Invalid PGM file: bad header\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = convert(text(c.bytes));
        EXPECT_EQ(r.status, 1) << c.bytes;
        EXPECT_EQ(r.out, "") << c.bytes;
        EXPECT_EQ(r.err, c.message) << c.bytes;
    }
}

// Cut anywhere in the samples, the rows that arrived are drawn and the
// rest is background, after one warning; cut in the header, the file is
// refused.
TEST_F(PnmHostile, CutAtEveryByte)
{
    std::vector<unsigned> white(8 * 4 * 3, 255);
    const Bytes whole = pnm_file(8, 4, 3, white);
    const std::size_t header = whole.size() - white.size();
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const RunResult r = convert(part, {"--chars= #"});
        if (cut < header) {
            EXPECT_EQ(r.status, 1) << cut;
            EXPECT_EQ(r.out, "") << cut;
            continue;
        }
        EXPECT_EQ(r.status, 0) << cut;
        EXPECT_EQ(r.err, "Premature end of PPM file\n") << cut;
        // Whole pixels only: those that came white, the others black.
        std::vector<unsigned> arrived(white.size(), 0);
        std::fill_n(arrived.begin(), (cut - header) / 3 * 3, 255);
        EXPECT_EQ(r.out, convert(pnm_file(8, 4, 3, arrived), {"--chars= #"}).out) << cut;
    }
}

// Missing, a pixel is the background the picture is shown on: black on a
// dark one, white on a light one (--invert), blank either way.
TEST_F(PnmHostile, MissingPixelsAreTheBackground)
{
    const Bytes header_only = pnm_file(8, 4, 1, std::vector<unsigned>{});
    for (const char* background : {"--background=dark", "--background=light"}) {
        EXPECT_EQ(convert(header_only, {"--chars= #", background}).out, "    \n    \n") << background;
        EXPECT_EQ(convert(header_only, {"--chars= #", background, "--colors=truecolor"}).out,
                  convert(pnm_file(8, 4, 1, std::vector<unsigned>(32, std::string(background).ends_with("dark") ? 0 : 255)),
                          {"--chars= #", background, "--colors=truecolor"}).out)
            << background;
    }
}

// Nothing past an image's end is lost: the next image on the same stream
// starts right there, whatever the formats (a JPEG's reader keeps what it
// read past its end for the next one).
TEST_F(PnmHostile, ImagesOfEveryFormatFollowEachOtherOnOneStream)
{
    PngOptions gray;
    gray.color_type = 0;
    const Bytes images[] = {
        pnm_file(2, 2, 1, std::vector<unsigned>(4, 0)),
        solid_jpeg(16, 8, 255, 255, 255),
        encode_png(3, 3, std::vector<uint16_t>(9, 255), gray),
        pnm_file(2, 2, 3, std::vector<unsigned>(12, 255)),
        encode_png(2, 2, std::vector<uint16_t>(12, 0)),
        solid_jpeg(8, 8, 0, 0, 0),
    };
    Bytes all;
    std::string expected;
    std::vector<std::string> args = {"--size=4x2", "--chars= #"};
    for (const Bytes& image : images) {
        all.insert(all.end(), image.begin(), image.end());
        expected += convert(image, {"--chars= #"}).out;
        args.push_back("-");
    }
    EXPECT_EQ(expected, "    \n    \n####\n####\n####\n####\n####\n####\n    \n    \n    \n    \n");
    RunOptions run = without_terminal();
    run.input = std::string(all.begin(), all.end());
    const RunResult r = exec_grix(args, run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}


class PngHostile : public ::testing::Test {
protected:
    TempDir dir;
    RunResult convert(const Bytes& bytes, std::vector<std::string> options = {})
    {
        options.push_back("--size=4x2");
        options.push_back(dir.write("image", bytes));
        return exec_grix(options, without_terminal());
    }
};

std::vector<uint16_t> white(int width, int height, int channels)
{
    return std::vector<uint16_t>(static_cast<std::size_t>(width) * height * channels, 255);
}

// Cut at every chunk boundary and a few bytes around it: before the image
// data the file is refused in one line; from there on the rows that
// arrived are drawn after one warning, the rest as background.
TEST_F(PngHostile, CutAtEveryChunkBoundary)
{
    for (const bool interlaced : {false, true}) {
        PngOptions options;
        options.interlaced = interlaced;
        options.chunks_before_data = {{"tEXt", Bytes{'a', 0, 'b'}}};
        const Bytes whole = encode_png(16, 8, white(16, 8, 3), options);
        const std::vector<std::size_t> starts = png_chunk_starts(whole);
        const std::size_t data_start = starts[starts.size() - 2];  // the one IDAT
        std::vector<std::size_t> cuts = {0, 3, 8};
        for (std::size_t start : starts)
            for (std::size_t at : {start - 1, start, start + 4, start + 9})
                if (at < whole.size())
                    cuts.push_back(at);
        for (std::size_t cut = data_start + 8; cut < starts.back(); cut += 7)
            cuts.push_back(cut);
        for (const std::size_t cut : cuts) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const RunResult r = convert(part, {"--chars= #"});
            const std::string where = std::string(interlaced ? "interlaced, " : "") + "cut at " + std::to_string(cut);
            ASSERT_EQ(r.signal, 0) << where;
            if (cut < 8) {
                // Not a PNG before its signature is whole.
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_EQ(r.out, "") << where;
            } else if (cut < data_start + 8) {
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_EQ(r.out, "") << where;
                EXPECT_EQ(r.err.rfind("Invalid PNG file: ", 0), 0u) << where << ": " << r.err;
            } else {
                EXPECT_EQ(r.status, 0) << where;
                EXPECT_EQ(r.err, "Premature end of PNG file\n") << where;
                EXPECT_EQ(r.out.size(), 10u) << where;
            }
        }
    }
}

Bytes deflated(std::size_t zeros)
{
    const std::vector<unsigned char> raw(zeros, 0);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

TEST_F(PngHostile, DamagedAndHugeFilesEndWithOneLine)
{
    const Bytes good = encode_png(4, 4, white(4, 4, 3));
    Bytes bad_crc = good;
    bad_crc[8 + 8 + 13] ^= 1;  // the header's checksum
    Bytes bad_data = good;
    const std::size_t data = png_chunk_starts(good)[1];
    bad_data[data + 8] ^= 0xff;  // the zlib header
    bad_data = Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(data));
    const Bytes garbage = png_chunk("IDAT", Bytes{0x78, 0x9c, 0xff, 0xff, 0xff, 0xff});
    bad_data.insert(bad_data.end(), garbage.begin(), garbage.end());
    Bytes huge = good;
    huge[16] = 0x7f;  // width 2^31 - 256 + 4
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"header checksum", bad_crc}, {"image data", bad_data}, {"huge width", huge}};
    for (const auto& c : cases) {
        const RunResult r = convert(c.bytes);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err.rfind("Invalid PNG file: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
}

// Compressed text and profiles are skipped unread: a bomb in them changes
// nothing.
TEST_F(PngHostile, CompressedChunksAreSkipped)
{
    const Bytes bomb = deflated(std::size_t{64} << 20);
    Bytes text = {'k', 0, 0};
    text.insert(text.end(), bomb.begin(), bomb.end());
    Bytes profile = {'p', 0, 0};
    profile.insert(profile.end(), bomb.begin(), bomb.end());
    PngOptions chunks;
    chunks.chunks_before_data = {{"zTXt", text}, {"iCCP", profile}, {"abCd", Bytes(100, 7)}};
    const RunResult r = convert(encode_png(4, 4, white(4, 4, 3), chunks));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, convert(encode_png(4, 4, white(4, 4, 3))).out);
}

// Image data past what the rows need, damaged further on, changes nothing,
// and the next image on the stream starts right after the file.
TEST_F(PngHostile, DataPastTheLastRowChangesNothing)
{
    const int width = 4, height = 4;
    Bytes rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);  // no filter
        rows.insert(rows.end(), width * 3, 255);
    }
    z_stream z{};
    deflateInit(&z, 9);
    Bytes data(1024);
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = data.data();
    z.avail_out = static_cast<uInt>(data.size());
    deflate(&z, Z_SYNC_FLUSH);  // every row decodable, the stream not ended
    // Then more data than the rows need, and then no valid deflate data.
    const Bytes extra(1000, 0);
    z.next_in = const_cast<Bytef*>(extra.data());
    z.avail_in = static_cast<uInt>(extra.size());
    deflate(&z, Z_SYNC_FLUSH);
    data.resize(data.size() - z.avail_out);
    deflateEnd(&z);
    data.insert(data.end(), 3000, 0xa5);
    const Bytes plain = encode_png(width, height, white(width, height, 3));
    Bytes png(plain.begin(), plain.begin() + 8 + 25);  // signature and header
    for (const Bytes& chunk : {png_chunk("IDAT", data), png_chunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    const RunResult r = convert(png);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, convert(plain).out);

    Bytes both = png;
    const Bytes next = pnm_file(2, 2, 1, std::vector<unsigned>(4, 0));
    both.insert(both.end(), next.begin(), next.end());
    RunOptions run = without_terminal();
    run.input = std::string(both.begin(), both.end());
    const RunResult two = exec_grix({"--size=4x2", "-", "-"}, run);
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out, convert(plain).out + convert(next).out);
}

// A zlib bomb after the rows' data: gigabytes of zeros that inflating
// would take many seconds over. The guard against a hang is generous; the
// rows come out and the rest is passed over in a moment.
TEST_F(PngHostile, ZlibBombAfterTheRowsIsNotInflated)
{
    const int width = 4, height = 4;
    Bytes rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), width * 3, 255);
    }
    z_stream z{};
    deflateInit(&z, 9);
    Bytes data(1 << 16);
    const auto put = [&](const Bytes& in, int flush) {
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = data.data();
        z.avail_out = static_cast<uInt>(data.size());
        deflate(&z, flush);
        return Bytes(data.begin(), data.end() - z.avail_out);
    };
    const Bytes head = put(rows, Z_FULL_FLUSH);
    // After a full flush a block of 1 MiB of zeros stands on its own, so
    // the same bytes repeated are 1 MiB more each time: 4 GiB in all.
    const Bytes block = put(Bytes(std::size_t{1} << 20, 0), Z_FULL_FLUSH);
    deflateEnd(&z);
    const Bytes plain = encode_png(width, height, white(width, height, 3));
    Bytes png(plain.begin(), plain.begin() + 8 + 25);
    Bytes idat = head;
    for (int i = 0; i < 4096; ++i)
        idat.insert(idat.end(), block.begin(), block.end());
    for (const Bytes& chunk : {png_chunk("IDAT", idat), png_chunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    RunOptions run = without_terminal();
    run.time_limit = std::chrono::seconds(5);
    const RunResult r = exec_grix({"--size=4x2", dir.write("bomb.png", png)}, run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, convert(plain).out);
}

// Indices past the palette's end are drawn (libpng reads them as black),
// never read out of bounds.
TEST_F(PngHostile, PaletteIndexOutOfRange)
{
    PngOptions palette;
    palette.color_type = 3;
    palette.palette = std::vector<unsigned char>(3 * 256, 255);
    Bytes png = encode_png(4, 4, std::vector<uint16_t>(16, 200), palette);
    // The palette cut to its first entry after the file was written.
    const std::size_t plte = png_chunk_starts(png)[1];
    const Bytes short_palette = png_chunk("PLTE", Bytes{255, 255, 255});
    png.erase(png.begin() + static_cast<std::ptrdiff_t>(plte), png.begin() + static_cast<std::ptrdiff_t>(plte + 12 + 768));
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(plte), short_palette.begin(), short_palette.end());
    const RunResult r = convert(png, {"--chars= #"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "    \n    \n");
}


class GifHostile : public ::testing::Test {
protected:
    TempDir dir;
    RunResult convert(const Bytes& bytes, std::vector<std::string> options = {})
    {
        options.push_back("--size=4x2");
        options.push_back(dir.write("image", bytes));
        return exec_grix(options, without_terminal());
    }
};

// Cut anywhere: before the first image's data the file is refused in one
// line; from there the rows that arrived are drawn after one warning.
TEST_F(GifHostile, CutAtEveryByte)
{
    for (const bool interlaced : {false, true}) {
        std::vector<unsigned char> indices(16 * 8);
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<unsigned char>(i * 2654435761u >> 30);
        const GifFrame frame{0, 0, 16, 8, indices, {}, -1, interlaced};
        const Bytes whole = encode_gif(16, 8, gif_colours, {frame, frame});
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const RunResult r = convert(part);
            const std::string where = std::string(interlaced ? "interlaced, " : "") + "cut at " + std::to_string(cut);
            ASSERT_EQ(r.signal, 0) << where;
            if (r.status == 0) {
                EXPECT_EQ(r.err, "Premature end of GIF file\n") << where;
                EXPECT_EQ(r.out.size(), 10u) << where;
            } else {
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_EQ(r.out, "") << where;
                // Before its signature is whole, it is no GIF yet.
                if (cut >= 6) {
                    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << where << ": " << r.err;
                }
            }
            // Once the first image's data has started, the picture is drawn.
            if (cut >= 13 + 12 + 10 + 2) {
                EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            }
        }
    }
}

TEST_F(GifHostile, BrokenFilesEndWithOneLine)
{
    const Bytes good = encode_gif(4, 4, gif_colours, {GifFrame{0, 0, 4, 4, std::vector<unsigned char>(16, 1), {}, -1, false}});
    Bytes code_size = good;
    code_size[13 + 12 + 10] = 12;  // an LZW minimum code size beyond any table
    const Bytes no_image = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, ';'};
    // The global table's flag cleared and the table taken out.
    Bytes no_table = good;
    no_table[10] = static_cast<unsigned char>(no_table[10] & 0x7f);
    no_table.erase(no_table.begin() + 13, no_table.begin() + 13 + 12);
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"code size", code_size, nullptr},
        {"no image", no_image, "Invalid GIF file: no image\n"},
        {"no colour table", no_table, "Invalid GIF file: no colour table\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = convert(c.bytes);
        EXPECT_EQ(r.signal, 0) << c.name;
        if (c.message) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err, c.message) << c.name;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_TRUE(r.status == 1 ? r.out.empty() : r.out.size() == 10u) << c.name;
    }
}

// Indices past the table's end are black; an image reaching past the
// screen is cut at its edge.
TEST_F(GifHostile, IndicesPastTheTableAndImagesPastTheScreen)
{
    settings = Settings{};
    const GifFrame frame{3, 1, 4, 2, {7, 200, 0, 1, 1, 1, 1, 1}, {}, -1, false};
    // Written with a table of 256 entries, then cut to its first two: the
    // data still holds indices up to 200.
    Bytes gif = encode_gif(5, 3, std::vector<unsigned char>(768, 255), {frame});
    gif[10] = static_cast<unsigned char>(gif[10] & ~7);
    gif.erase(gif.begin() + 13 + 6, gif.begin() + 13 + 768);
    const SourceRows r = rows_of(gif);
    const std::vector<unsigned char> expected = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0,  // indices 7 and 200
        0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255,
    };
    EXPECT_EQ(r.data, expected);
}


class WebpHostile : public ::testing::Test {
protected:
    TempDir dir;
    RunResult convert(const Bytes& bytes)
    {
        return exec_grix({"--size=4x2", dir.write("image", bytes)}, without_terminal());
    }
};

// Cut anywhere: before the picture's size the file is refused in one
// line; after it the rows that arrived are drawn after one warning. An
// animation's size is its canvas's, which comes first.
TEST_F(WebpHostile, CutAtEveryPoint)
{
    const std::vector<unsigned char> pixels = rgba_noise(32, 16, false);
    const struct {
        const char* name;
        Bytes whole;
        std::size_t drawn_from;  // every cut from here on is drawn
    } cases[] = {
        {"lossy", encode_webp(32, 16, pixels, false, false), 64},
        {"lossless", encode_webp(32, 16, pixels, true, false), 64},
        {"animated", encode_animated_webp(32, 16, {WebpFrame{0, 0, 32, 16, pixels}, WebpFrame{2, 2, 4, 4, rgba_noise(4, 4, false)}}), 30},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut < c.whole.size(); cut += cut < 64 ? 1 : 7) {
            const Bytes part(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const RunResult r = convert(part);
            const std::string where = std::string(c.name) + ", cut at " + std::to_string(cut);
            ASSERT_EQ(r.signal, 0) << where;
            if (r.status == 0) {
                EXPECT_EQ(r.err, "Premature end of WebP file\n") << where;
                EXPECT_EQ(r.out.size(), 10u) << where;
            } else {
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_EQ(r.out, "") << where;
                if (cut >= 12) {
                    EXPECT_EQ(r.err.rfind("Invalid WebP file: ", 0), 0u) << where << ": " << r.err;
                }
            }
            if (cut >= c.drawn_from) {
                EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            }
        }
    }
}

// A RIFF size that claims more than there is costs only what arrives; one
// that claims less cuts the file there.
TEST_F(WebpHostile, RiffSizesThatLie)
{
    const Bytes good = encode_webp(16, 8, rgba_noise(16, 8, false), true, false);
    Bytes more = good;
    more[4] = more[5] = more[6] = 0xff;
    more[7] = 0x7f;
    const RunResult r = convert(more);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, convert(good).out);
    Bytes less = good;
    less[4] = 8;
    less[5] = less[6] = less[7] = 0;
    const RunResult cut = convert(less);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err.rfind("Invalid WebP file: ", 0), 0u) << cut.err;
}

}  // namespace

namespace {

// Every whole-image buffer is counted against --max-memory before it
// exists: an interlaced PNG or GIF, and a WebP's file and canvas, are
// refused at a cap below them, while the same pixels streamed are not.
TEST(FormatMemory, WholeImageBuffersAreCappedBeforeTheyExist)
{
    TempDir dir;
    const int side = 1024;
    PngOptions interlaced;
    interlaced.interlaced = true;
    const std::vector<uint16_t> gray_rgb(static_cast<std::size_t>(side) * side * 3, 128);
    std::vector<unsigned char> indices(static_cast<std::size_t>(2 * side) * side, 1);
    const GifFrame plain_frame{0, 0, 2 * side, side, indices, {}, -1, false};
    GifFrame interlaced_frame = plain_frame;
    interlaced_frame.interlaced = true;
    const std::vector<unsigned char> rgba(static_cast<std::size_t>(side) * side * 4, 200);
    const struct {
        const char* name;
        Bytes bytes;
        bool whole;  // held whole while it is read
        const char* size;
    } cases[] = {
        {"PNG", encode_png(side, side, gray_rgb), false, "1024x1024"},
        {"interlaced PNG", encode_png(side, side, gray_rgb, interlaced), true, "1024x1024"},
        {"GIF", encode_gif(2 * side, side, gif_colours, {plain_frame}), false, "2048x1024"},
        {"interlaced GIF", encode_gif(2 * side, side, gif_colours, {interlaced_frame}), true, "2048x1024"},
        {"WebP", encode_webp(side, side, rgba, true, false), true, "1024x1024"},
    };
    for (const auto& c : cases) {
        const RunResult r = exec_grix({"--size=4x2", "--max-memory=1", dir.write("image", c.bytes)}, without_terminal());
        if (c.whole) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_EQ(r.err.rfind(std::string("Image of ") + c.size + " pixels needs ", 0), 0u) << c.name << ": " << r.err;
            EXPECT_NE(r.err.find("more than the 1 MiB allowed; --max-memory=MIB raises the limit.\n"), std::string::npos)
                << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        }
    }
}

// libwebp's own whole pictures count too: a lossless image's (4 bytes a
// pixel) and a lossy one's compressed alpha (5 at the most); at 1024x1024
// under a cap of 6 MiB only the lossy image without alpha fits beside its
// 3 MiB canvas (4 MiB with alpha).
TEST(FormatMemory, LibwebpsOwnPicturesAreCappedToo)
{
    TempDir dir;
    const int side = 1024;
    const std::vector<unsigned char> opaque(static_cast<std::size_t>(side) * side * 4, 200);
    std::vector<unsigned char> translucent = opaque;
    for (std::size_t i = 3; i < translucent.size(); i += 4)
        translucent[i] = 128;
    const struct {
        const char* name;
        Bytes bytes;
        bool fits;
    } cases[] = {
        {"lossy", encode_webp(side, side, opaque, false, false), true},
        {"lossless", encode_webp(side, side, opaque, true, false), false},
        {"lossy with alpha", encode_webp(side, side, translucent, false, true), false},
        {"animated", encode_animated_webp(side, side, {WebpFrame{0, 0, side, side, opaque}}), false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("image", c.bytes);
        const RunResult capped = exec_grix({"--size=4x2", "--max-memory=6", path}, without_terminal());
        EXPECT_EQ(capped.status, c.fits ? 0 : 1) << c.name << ": " << capped.err;
        if (!c.fits) {
            EXPECT_EQ(capped.out, "") << c.name;
            EXPECT_EQ(capped.err.rfind("Image of 1024x1024 pixels needs ", 0), 0u) << c.name << ": " << capped.err;
        }
        const RunResult roomy = exec_grix({"--size=4x2", "--max-memory=16", path}, without_terminal());
        EXPECT_EQ(roomy.status, 0) << c.name << ": " << roomy.err;
    }
}

}  // namespace
