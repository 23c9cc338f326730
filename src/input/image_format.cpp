/*
 * Works out what an image is from bytes peeked at the head of its stream, taking none of them, so
 * that the chosen decoder still gets them. The resulting ImageFormat then decides whether the
 * image is read and what name the messages give it. A failure writes its line to stderr first and
 * then calls image_failed, which does not return; the cut-short warning lets the caller go on.
 */
#include "input/image_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "config/messages.h"
#include "input/decode_guard.h"

namespace {

bool starts(const unsigned char* head, std::size_t size, const char* text, std::size_t length, std::size_t at = 0)
{
    // The size is tested first, so memcmp never reads past the bytes that have arrived.
    return size >= at + length && std::memcmp(head + at, text, length) == 0;
}

bool pnm_space(unsigned char c)
{
    // '#' counts too, since a comment may follow the magic number directly.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '#';
}

uint32_t little_endian32(const unsigned char* p)
{
    // The top byte is widened first: as a promoted int, 0x80 or more shifted by 24 would reach the
    // sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int clamped(uint64_t value)
{
    return value > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(value);
}

}  // namespace

// Each first byte leads to the one format it can start, and only as many
// bytes as that format's signature are waited for.
ImageFormat detect_format(InputStream& in)
{
    if (in.peek(1) == 0)
        return ImageFormat::unknown;
    const auto has = [&in](std::size_t at, const char* text, std::size_t length) {
        // At the end of the stream peek gives fewer than at + length bytes, and the match fails.
        return starts(in.head(), in.peek(at + length), text, length, at);
    };
    switch (in.head()[0]) {
    case 0xFF:
        if (has(0, "\xff\xd8", 2))
            return ImageFormat::jpeg;
        if (has(0, "\xff\x0a", 2))
            return ImageFormat::jpeg_xl;
        break;
    case 0x89:
        if (has(0, "\x89PNG\r\n\x1a\n", 8))
            return ImageFormat::png;
        break;
    case 'G':
        if (has(0, "GIF87a", 6) || has(0, "GIF89a", 6))
            return ImageFormat::gif;
        break;
    case 'R':
        if (has(0, "RIFF", 4) && has(8, "WEBP", 4))
            return ImageFormat::webp;
        break;
    case 'P':
        if (in.peek(3) == 3 && (in.head()[1] == '5' || in.head()[1] == '6') && pnm_space(in.head()[2]))
            return in.head()[1] == '5' ? ImageFormat::pgm : ImageFormat::ppm;
        break;
    case 'B':
        // A BMP file header is followed by an info header of one of the
        // sizes the versions of the format define.
        if (has(0, "BM", 2) && in.peek(18) == 18) {
            // The info header starts at offset 14 with its own size: the hex bytes 28 00 00 00
            // give 40, which is accepted.
            const uint32_t info = little_endian32(in.head() + 14);
            if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124)
                return ImageFormat::bmp;
        }
        break;
    case 'I':
    case 'M':
        if (has(0, "II*\0", 4) || has(0, "MM\0*", 4))
            return ImageFormat::tiff;
        break;
    case 0:
        if (has(0, "\0\0\0\x0cJXL \r\n\x87\n", 12))
            return ImageFormat::jpeg_xl;
        // An ISO media file opens with a four-byte box size, then ftyp, then the major brand at
        // offset 8. Compatible brands further on are not looked at.
        if (has(4, "ftyp", 4)) {
            for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
                if (has(8, brand, 4))
                    return ImageFormat::heif;
            if (has(8, "avif", 4) || has(8, "avis", 4))
                return ImageFormat::avif;
        }
        break;
    default: break;
    }
    return ImageFormat::unknown;
}

const char* format_name(ImageFormat format)
{
    switch (format) {
    case ImageFormat::jpeg: return "JPEG";
    case ImageFormat::png: return "PNG";
    case ImageFormat::gif: return "GIF";
    case ImageFormat::webp: return "WebP";
    case ImageFormat::pgm: return "PGM";
    case ImageFormat::ppm: return "PPM";
    case ImageFormat::bmp: return "BMP";
    case ImageFormat::tiff: return "TIFF";
    case ImageFormat::heif: return "HEIF";
    case ImageFormat::avif: return "AVIF";
    case ImageFormat::jpeg_xl: return "JPEG XL";
    case ImageFormat::unknown: break;
    }
    return "unknown";
}

bool format_is_read(ImageFormat format)
{
    // A format added to the enum counts as not read until it is listed here.
    switch (format) {
    case ImageFormat::unknown:
    case ImageFormat::jpeg:
    case ImageFormat::png:
    case ImageFormat::gif:
    case ImageFormat::webp:
    case ImageFormat::pgm:
    case ImageFormat::ppm: return true;
    default: return false;
    }
}

void refuse_format(ImageFormat format)
{
    std::fprintf(stderr, msg::unsupported_format, format_name(format));
    image_failed();
}

void warn_cut_short(ImageFormat format)
{
    std::fprintf(stderr, msg::cut_short, format_name(format));
}

void fail_damaged(ImageFormat format, const char* reason)
{
    std::fprintf(stderr, msg::damaged_file, format_name(format), reason);
    image_failed();
}

void check_image_memory(int64_t width, int64_t height, uint64_t bytes)
{
    const MemoryCap cap = memory_cap();
    // A need equal to the cap passes, and without a cap nothing is checked.
    if (cap.bytes && bytes > *cap.bytes) {
        constexpr uint64_t mib = uint64_t{1} << 20;
        // The need is rounded up to MiB and the cap down, so the need shown is the larger: one
        // byte over a cap of 64 MiB gives 65 against 64.
        std::fprintf(stderr, cap.from_jpegmem ? msg::jpegmem_memory : msg::image_memory,
                     clamped(static_cast<uint64_t>(width)), clamped(static_cast<uint64_t>(height)),
                     clamped((bytes + mib - 1) / mib), clamped(*cap.bytes / mib));
        std::fputc('\n', stderr);
        image_failed();
    }
}
