// Formats are told by their first bytes alone, and every byte read to tell
// them stays for the decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "input/image_format.h"
#include "input/input_stream.h"
#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"

namespace {

// Accepted signatures stand beside near misses, so a looser match fails: seven of the eight PNG
// signature bytes, GIF90a, a RIFF file holding WAVE, P6 followed by a letter, and text that merely
// begins with BM.
TEST(ImageFormat, FirstBytesTellTheFormat)
{
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside a literal, where a plain C string would end at the
    // first. "\x18" is split from "ftyp" because f is a hex digit and would be taken into the
    // escape.
    const struct {
        std::string bytes;
        ImageFormat format;
    } cases[] = {
        {"\xff\xd8\xff\xe0rest"s, ImageFormat::jpeg},
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, ImageFormat::png},
        {"\x89PNG\r\n\x1a"s, ImageFormat::unknown},
        {"GIF87a\x01\0"s, ImageFormat::gif},
        {"GIF89a\x01\0"s, ImageFormat::gif},
        {"GIF90a\x01\0"s, ImageFormat::unknown},
        {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::webp},
        {"RIFF\x10\0\0\0WAVEfmt "s, ImageFormat::unknown},
        {"P5\n1 1\n255\n\x80"s, ImageFormat::pgm},
        {"P6 1 1 255 abc"s, ImageFormat::ppm},
        {"P6#x\n1 1 255 abc"s, ImageFormat::ppm},
        {"P3\n1 1\n255\n"s, ImageFormat::unknown},
        {"P6x"s, ImageFormat::unknown},
        {"BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, ImageFormat::bmp},
        {"BMW cars\n"s, ImageFormat::unknown},
        {"II*\0\x08\0\0\0"s, ImageFormat::tiff},
        {"MM\0*\0\0\0\x08"s, ImageFormat::tiff},
        {"\0\0\0\x18" "ftypheic\0\0\0\0"s, ImageFormat::heif},
        {"\0\0\0\x18" "ftypmif1\0\0\0\0"s, ImageFormat::heif},
        {"\0\0\0\x1c" "ftypavif\0\0\0\0"s, ImageFormat::avif},
        {"\0\0\0\x18" "ftypisom\0\0\0\0"s, ImageFormat::unknown},
        {"\xff\x0a\xfa"s, ImageFormat::jpeg_xl},
        {"\0\0\0\x0cJXL \r\n\x87\n"s, ImageFormat::jpeg_xl},
        {"hello"s, ImageFormat::unknown},
        {""s, ImageFormat::unknown},
    };
    for (const auto& c : cases) {
        // fmemopen takes a writable buffer, and c is const; the copy has to outlive the stream.
        std::string bytes = c.bytes;
        std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
        // A zero-length buffer may be refused by fmemopen, so the empty case reads a file that
        // ends at once.
        if (bytes.empty())
            f = std::fopen("/dev/null", "rb");
        ASSERT_NE(f, nullptr);
        InputStream in(f);
        // Detection runs first, as it fills the head. The head is then compared with the whole
        // input, so a case must be short enough to be read entirely; the longest here has 18
        // bytes.
        EXPECT_EQ(detect_format(in), c.format) << c.bytes;
        // What was read stays for the decoder, in order.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.head()), in.head_size()), c.bytes) << c.bytes;
        std::fclose(f);
    }
}

TEST(ImageFormat, FormatsNotReadAreNamedInOneLine)
{
    TempDir dir;
    // Explicit lengths carry the zero bytes into the string; a wrong count would cut the signature
    // or read past the literal.
    const struct {
        std::string bytes;
        const char* name;
    } cases[] = {
        {std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18) + "pixels", "BMP"},
        {std::string("II*\0\x08\0\0\0", 8), "TIFF"},
        {std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), "HEIF"},
        {std::string("\0\0\0\x1c" "ftypavif\0\0\0\0", 16), "AVIF"},
        {std::string("\xff\x0a\xfa\0", 4), "JPEG XL"},
    };
    const Bytes jpeg = solid_jpeg(8, 8, 200, 10, 10);
    const std::string first = dir.write("first.jpg", jpeg);
    for (const auto& c : cases) {
        // The readable JPEG goes first, so status 1 must come from the second file, whose name has
        // no extension to hint at its format.
        const RunResult r = exec_grix({"--size=4x2", first, dir.write("image", Bytes(c.bytes.begin(), c.bytes.end()))},
                                      without_terminal());
        EXPECT_EQ(r.status, 1) << c.name;
        // The whole of the error output is compared, so an extra line from a decoder would fail
        // too.
        EXPECT_EQ(r.err, std::string("Cannot read ") + c.name + " images; grix reads JPEG, PNG, GIF, WebP and binary PGM/PPM.\n");
        // The image before it is complete.
        EXPECT_EQ(r.out, exec_grix({"--size=4x2", first}, without_terminal()).out) << c.name;
    }
}

}  // namespace
