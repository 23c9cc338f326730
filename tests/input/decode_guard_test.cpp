#include "input/decode_guard.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <jpeglib.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include "config/settings.h"
#include "grid/grid_memory.h"
#include "input/stream_rest.h"
#include "support/jpeg_edit.h"
#include "support/jpeg_fixture.h"

namespace {

// A decoder whose messages are kept, every warning included, and whose
// errors return here instead of ending the process.
struct Recorder {
    jpeg_error_mgr error{};
    std::jmp_buf failed;
    std::vector<std::string> messages;
};

void record(j_common_ptr cinfo, int level)
{
    if (level > 0)
        return;  // trace output
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    reinterpret_cast<Recorder*>(cinfo->err)->messages.emplace_back(text);
}

[[noreturn]] void fail(j_common_ptr cinfo)
{
    record(cinfo, 0);
    std::longjmp(reinterpret_cast<Recorder*>(cinfo->err)->failed, 1);
}

struct Outcome {
    std::string rows;  // every decoded sample
    std::vector<std::string> messages;
    bool failed = false;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Outcome& r)
{
    o << r.rows.size() << " bytes of rows" << (r.failed ? ", failed" : "");
    for (const std::string& m : r.messages)
        o << "; " << m;
    return o;
}

// Decodes the whole stream through libjpeg's own stdio source, or through
// the guard's.
Outcome decode(std::FILE* in, bool guarded, StreamRest* rest = nullptr)
{
    Recorder recorder;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&recorder.error);
    recorder.error.emit_message = record;
    recorder.error.error_exit = fail;
    jpeg_create_decompress(&cinfo);
    DecodeGuard guard;
    Outcome outcome;
    if (setjmp(recorder.failed) == 0) {
        if (guarded)
            guard_decoder(&cinfo, guard, in, rest);
        else
            jpeg_stdio_src(&cinfo, in);
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // From the library's pool, which the destroy below releases also
        // when an error has jumped out of here.
        const std::size_t row_size = cinfo.output_width * static_cast<std::size_t>(cinfo.output_components);
        JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                     static_cast<JDIMENSION>(row_size), 1);
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows, 1);
            outcome.rows.append(reinterpret_cast<const char*>(rows[0]), row_size);
        }
        jpeg_finish_decompress(&cinfo);
    } else {
        outcome.failed = true;
    }
    outcome.messages = recorder.messages;
    jpeg_destroy_decompress(&cinfo);
    return outcome;
}

Outcome decode_file(const std::string& path, bool guarded)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    const Outcome outcome = decode(in, guarded);
    std::fclose(in);
    return outcome;
}

// `read(stream)` on a pipe that delivers the bytes in pieces of random sizes.
template <typename Reader>
void read_dribbled(const Bytes& bytes, unsigned seed, Reader read)
{
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        std::mt19937 random(seed);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - done, 1 + random() % 1500);
            if (write(ends[1], bytes.data() + done, n) <= 0)
                break;
            done += n;
            if (random() % 4 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        close(ends[1]);
    });
    std::FILE* in = fdopen(ends[0], "rb");
    read(in);
    // What a failed decoding left unread is drained: the writer must not
    // write into a closed pipe, which would end the tests with SIGPIPE.
    char rest[4096];
    while (::read(ends[0], rest, sizeof rest) > 0) {
    }
    std::fclose(in);
    writer.join();
}

Outcome decode_dribbled(const Bytes& bytes, unsigned seed)
{
    Outcome outcome;
    read_dribbled(bytes, seed, [&](std::FILE* in) { outcome = decode(in, true); });
    return outcome;
}

volatile std::sig_atomic_t interruptions = 0;

void count_interruption(int)
{
    interruptions = interruptions + 1;
}

// A pipe whose writer pauses between pieces, read non-blocking (where a
// read finds no data yet) or blocking under a timer whose signal handler
// does not restart reads (where a read is interrupted).
Outcome decode_paused(const Bytes& bytes, bool non_blocking)
{
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    if (non_blocking)
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigaddset(&alarm, SIGPIPE);
    // The writer thread starts with the alarm blocked, so the reader takes
    // it, and with SIGPIPE blocked, so a reader that stopped early shows as
    // a failed write.
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::thread writer([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - done, 700);
            if (write(ends[1], bytes.data() + done, n) <= 0)
                break;
            done += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        close(ends[1]);
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    struct sigaction action {};
    action.sa_handler = count_interruption;  // no SA_RESTART
    sigaction(SIGALRM, &action, nullptr);
    itimerval every_ms{{0, 1000}, {0, 1000}};
    if (!non_blocking)
        setitimer(ITIMER_REAL, &every_ms, nullptr);
    std::FILE* in = fdopen(ends[0], "rb");
    const Outcome outcome = decode(in, true);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // The handler stays: a tick raised just before the timer stopped may
    // still be on its way (valgrind delivers signals late), and under the
    // default action it would end the test binary.
    std::fclose(in);
    writer.join();
    return outcome;
}

// Decodes image after image from one stream, as reading "-" again does,
// until one fails or `count` are done.
std::vector<Outcome> decode_sequence(std::FILE* in, std::size_t count)
{
    StreamRest rest;
    std::vector<Outcome> outcomes;
    while (outcomes.size() < count && (outcomes.empty() || !outcomes.back().failed))
        outcomes.push_back(decode(in, true, &rest));
    return outcomes;
}

void pattern(int x, int y, unsigned char* p, int components)
{
    for (int c = 0; c < components; ++c)
        p[c] = static_cast<unsigned char>((x * 37 + y * 11 + c * 70 + (x * y) % 29) & 0xff);
}

Bytes detailed_jpeg(int width, int height, int components, const JpegOptions& options)
{
    return encode_jpeg(
        width, height, components, [components](int x, int y, unsigned char* p) { pattern(x, y, p, components); },
        options);
}

// The guard's source must decode every stream exactly as libjpeg's own
// does: the same samples, warnings and errors, from a file and from a pipe
// that delivers the bytes in arbitrary pieces.
TEST(DecodeGuard, SourceDecodesExactlyLikeLibjpegsOwn)
{
    JpegOptions baseline;
    baseline.quality = 90;
    JpegOptions progressive = baseline;
    progressive.progressive = true;
    JpegOptions subsampled = baseline;
    subsampled.subsample = true;
    JpegOptions restarts = baseline;
    restarts.restart_rows = 1;
    JpegOptions end_markers = baseline;
    // A thumbnail-like payload full of FF D9 before the image data.
    Bytes payload;
    for (int i = 0; i < 3000; ++i)
        payload.push_back(i % 3 == 0 ? 0xFF : i % 3 == 1 ? 0xD9 : static_cast<unsigned char>(i));
    end_markers.markers = {{JPEG_APP0 + 1, payload}, {JPEG_COM, Bytes{0xFF, 0xD9, 0xFF}}};

    std::vector<Bytes> images = {
        detailed_jpeg(200, 120, 3, baseline),    detailed_jpeg(200, 120, 3, progressive),
        detailed_jpeg(200, 120, 3, subsampled),  detailed_jpeg(200, 120, 1, restarts),
        detailed_jpeg(200, 120, 3, end_markers), detailed_jpeg(120, 200, 1, progressive),
    };
    std::vector<Bytes> inputs;
    for (const Bytes& image : images) {
        inputs.push_back(image);
        // Cut short at many points, the image's end marker included.
        for (std::size_t cut = 1; cut < image.size(); cut += image.size() / 23 + 1)
            inputs.emplace_back(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
        inputs.emplace_back(image.begin(), image.end() - 2);
        // Garbage in the middle and after the end.
        Bytes garbled = image;
        for (std::size_t i = garbled.size() / 2; i < garbled.size() / 2 + 300; i += 7)
            if (garbled[i] != 0xFF && garbled[i - 1] != 0xFF)
                garbled[i] = 0x5A;
        inputs.push_back(garbled);
        Bytes trailing(image.begin(), image.end() - 2);
        trailing.insert(trailing.end(), 5000, 0x00);
        inputs.push_back(trailing);
    }

    TempDir dir;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string path = dir.write("in.jpg", inputs[i]);
        const Outcome reference = decode_file(path, false);
        EXPECT_EQ(decode_file(path, true), reference) << "input " << i << " from a file";
        EXPECT_EQ(decode_dribbled(inputs[i], static_cast<unsigned>(i)), reference) << "input " << i << " from a pipe";
    }
}

// "No data yet" and an interrupted read are no end of the stream.
TEST(DecodeGuard, PausingPipesDecodeWholeWhenNonBlockingOrInterrupted)
{
    JpegOptions baseline;
    JpegOptions progressive;
    progressive.progressive = true;
    TempDir dir;
    for (const Bytes& image : {detailed_jpeg(200, 120, 3, baseline), detailed_jpeg(120, 200, 1, progressive)}) {
        const Outcome reference = decode_file(dir.write("in.jpg", image), false);
        ASSERT_TRUE(reference.messages.empty());
        EXPECT_EQ(decode_paused(image, true), reference) << "non-blocking, " << image.size() << " bytes";
        interruptions = 0;
        EXPECT_EQ(decode_paused(image, false), reference) << "interrupted, " << image.size() << " bytes";
        EXPECT_GT(interruptions, 0);
    }
}

// `jpeg` with a comment segment after its start marker that makes it
// exactly `size` bytes long.
Bytes padded_to(const Bytes& jpeg, std::size_t size)
{
    const std::size_t length = size - jpeg.size();  // the segment's, marker included
    EXPECT_GE(length, 4u);
    Bytes padded = {0xFF, 0xD8, 0xFF, JPEG_COM, static_cast<JOCTET>((length - 2) >> 8),
                    static_cast<JOCTET>(length - 2)};
    padded.resize(2 + length, 'c');
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    return padded;
}

// Images one after another on one stream, as "cat a.jpg b.jpg | grix - -"
// gives them: each decoding starts at the byte after the previous image's
// end and comes out exactly as libjpeg's own source decodes a file holding
// the rest of the stream, from a file and from a pipe in random pieces.
// Images of every kind, ends at a read block's boundary, one byte either
// side of it and split across it, garbage between images, an image cut
// short, and a decoding after the last image, which finds nothing.
TEST(DecodeGuard, EachImageOfAStreamStartsAfterThePreviousOnesEnd)
{
    JpegOptions baseline;
    baseline.quality = 90;
    JpegOptions progressive = baseline;
    progressive.progressive = true;
    const Bytes colour = detailed_jpeg(200, 120, 3, baseline);
    const Bytes stepped = detailed_jpeg(90, 150, 3, progressive);
    const Bytes gray = detailed_jpeg(150, 40, 1, baseline);
    const Bytes gray_stepped = detailed_jpeg(64, 64, 1, progressive);
    const Bytes garbage = {'g', 'a', 'r', 'b', 'a', 'g', 'e'};
    const Bytes cut(stepped.begin(), stepped.begin() + static_cast<std::ptrdiff_t>(stepped.size() / 2));
    // The first block boundary that padding can reach.
    const std::size_t boundary = (colour.size() + 4 + 4095) / 4096 * 4096;

    const std::vector<std::vector<Bytes>> streams = {
        {colour, stepped},
        {gray, colour, gray_stepped},
        {padded_to(colour, boundary), gray},            // ends with a block
        {padded_to(colour, boundary - 1), gray, stepped},   // one byte short of it
        {padded_to(colour, boundary + 1), gray_stepped},    // FF ends a block, D9 starts the next
        {padded_to(colour, boundary + 2), stepped},
        {gray, garbage, colour},
        {colour, cut},
        {gray_stepped, gray_stepped, gray_stepped},
    };
    TempDir dir;
    for (std::size_t s = 0; s < streams.size(); ++s) {
        Bytes stream;
        for (const Bytes& part : streams[s])
            stream.insert(stream.end(), part.begin(), part.end());
        // Decoding k starts where part k does; the one after the last part
        // finds nothing, and the one that starts with the garbage fails.
        const std::size_t count = streams[s].size() + 1;
        std::vector<Outcome> expected;
        for (std::size_t k = 0; k < count && (expected.empty() || !expected.back().failed); ++k) {
            Bytes rest;
            for (std::size_t i = k; i < streams[s].size(); ++i)
                rest.insert(rest.end(), streams[s][i].begin(), streams[s][i].end());
            expected.push_back(decode_file(dir.write("rest.jpg", rest), false));
        }

        std::FILE* in = std::fopen(dir.write("stream.jpg", stream).c_str(), "rb");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(decode_sequence(in, count), expected) << "stream " << s << " from a file";
        std::fclose(in);
        for (unsigned seed = 0; seed < 3; ++seed)
            read_dribbled(stream, seed, [&](std::FILE* pipe) {
                EXPECT_EQ(decode_sequence(pipe, count), expected) << "stream " << s << " from a pipe, seed " << seed;
            });
    }
}

TEST(DecodeGuard, GridsBeyondTheMachinesMemoryDoNotFit)
{
    constexpr uint64_t gib = uint64_t{1} << 30;
    const struct {
        int64_t columns, rows;
        bool colours;
        uint64_t memory;
        bool fits;
    } cases[] = {
        {1000, 1000, false, gib, true},
        {32768, 32768, false, 4 * gib, true},
        {32768, 32768, false, 4 * gib - 1, false},
        {32768, 32768, true, 16 * gib, true},
        {32768, 32768, true, 16 * gib - 1, false},
        {2147483647, 2147483647, true, 24 * gib, false},
        {2147483647, 1, false, 24 * gib, true},
        {0, 2147483647, true, 1, true},  // nothing to store
    };
    for (const auto& c : cases)
        EXPECT_EQ(grid_fits(c.columns, c.rows, c.colours, c.memory), c.fits)
            << c.columns << "x" << c.rows << (c.colours ? " colours" : "") << " in " << c.memory;
}

// The header of a progressive image claiming another size.
Bytes progressive_header(int components, bool subsampled, int width, int height)
{
    JpegOptions options;
    options.progressive = true;
    options.subsample = subsampled;
    return with_frame(pattern_jpeg(components, options), width, height);
}

// The default cap admits the largest real photographs and refuses what
// only a forged header asks for.
TEST(DecodeGuard, DefaultCapFitsRealPhotographs)
{
    settings = Settings{};
    const struct {
        const char* name;
        int components;
        bool subsampled;
        int width, height;
        uint64_t bytes;
        bool fits;
    } cases[] = {
        // 150 megapixels: 1875 x 1250 blocks of 128 bytes per component.
        {"150 MP colour", 3, false, 15000, 10000, 3ull * 1875 * 1250 * 128, true},
        {"150 MP colour, chroma halved", 3, true, 15000, 10000, 1876ull * 1250 * 128 * 3 / 2, true},
        {"179 MP colour", 3, false, 16384, 10920, 3ull * 2048 * 1365 * 128, true},
        {"537 MP gray", 1, false, 32760, 16384, 4095ull * 2048 * 128, true},
        {"30000 x 30000 colour", 3, false, 30000, 30000, 3ull * 3750 * 3750 * 128, false},
        {"65500 x 65500 gray", 1, false, 65500, 65500, 8188ull * 8188 * 128, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::FILE* in = std::fopen(dir.write("h.jpg", progressive_header(c.components, c.subsampled, c.width, c.height)).c_str(), "rb");
        ASSERT_NE(in, nullptr);
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr error{};
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, in);
        jpeg_read_header(&cinfo, TRUE);
        const uint64_t bytes = whole_image_bytes(&cinfo);
        const std::optional<uint64_t> cap = memory_cap().bytes;
        jpeg_destroy_decompress(&cinfo);
        std::fclose(in);
        EXPECT_EQ(bytes, c.bytes) << c.name;
        ASSERT_TRUE(cap.has_value());
        EXPECT_EQ(bytes <= *cap, c.fits) << c.name << ": " << bytes << " of " << *cap;
    }
}


// A cut-short image keeps the rows and warning libjpeg gives it as long as
// no more than 64 Mi pixels are decoded after its data has ended (here from
// row 1 on); one row more, and the decoding stops with the message.
TEST(DecodeGuard, FillUpToTheBoundDecodesAsLibjpegDoes)
{
    TempDir dir;
    for (const int height : {4097, 4098}) {
        Bytes jpeg = with_frame(detailed_jpeg(64, 64, 1, JpegOptions{}), 16384, height);
        jpeg.resize(segment_end(jpeg, 0xda) + 8);
        const std::string path = dir.write("cut.jpg", jpeg);
        const Outcome reference = decode_file(path, false);
        ASSERT_FALSE(reference.failed);
        const Outcome guarded = decode_file(path, true);
        if (height == 4097) {
            EXPECT_EQ(guarded, reference);
        } else {
            // The warnings up to the stop, then the message.
            EXPECT_TRUE(guarded.failed);
            ASSERT_FALSE(guarded.messages.empty());
            std::vector<std::string> expected(reference.messages.begin(),
                                              reference.messages.begin() +
                                                  static_cast<std::ptrdiff_t>(guarded.messages.size() - 1));
            expected.push_back("Image data ends at row 1 of 4098; decoding stops after 64 more megapixels of fill.");
            EXPECT_EQ(guarded.messages, expected) << reference;
        }
    }
    EXPECT_EQ(max_fill_pixels, uint64_t{16384} * 4096);
}

// JPEGMEM counts thousands of bytes, or millions with m; the limit is
// rounded up to whole MiB, so no small limit turns into none, and what is
// no such count (a sign, a suffix, a value beyond any cap) is rejected
// rather than wrapped.
TEST(DecodeGuard, JpegmemIsReadWithoutWrapping)
{
    const struct {
        const char* text;
        std::optional<int64_t> mib;
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"1m", 1},
        {"1M", 1},
        {"1048", 1},
        {"1049", 2},
        {"30000", 29},
        {"30m", 29},
        {"2000m", 1908},
        {" 33m", 32},
        {"2251799812636", 2147483647},
        {"2251799812637", std::nullopt},
        {"-1", std::nullopt},
        {"-5m", std::nullopt},
        {"+5", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9999999999999m", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"m", std::nullopt},
        {"plenty", std::nullopt},
        {"30k", std::nullopt},
        {"30mb", std::nullopt},
        {"30 m", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jpegmem_limit_mib(c.text), c.mib) << "'" << c.text << "'";
}

// The marker search against the plain byte-by-byte walk: blocks dense with
// FF and D9, every start and end, either byte ahead of the block.
TEST(DecodeGuard, EndMarkerSearchMatchesAByteWalk)
{
    const auto walk = [](const JOCTET* block, std::size_t from, std::size_t to, JOCTET before) -> std::size_t {
        for (std::size_t i = from; i < to; ++i)
            if ((i > 0 ? block[i - 1] : before) == 0xFF && block[i] == JPEG_EOI)
                return i + 1;
        return 0;
    };
    std::mt19937 random(12);
    const JOCTET bytes[] = {0xFF, JPEG_EOI, 0x00, 0x12};
    for (int round = 0; round < 200; ++round) {
        std::vector<JOCTET> block(1 + random() % 40);
        for (JOCTET& b : block)
            b = bytes[random() % 4];
        for (const JOCTET before : {JOCTET{0xFF}, JOCTET{0x00}})
            for (std::size_t from = 0; from <= block.size(); ++from)
                for (std::size_t to = from; to <= block.size(); ++to)
                    ASSERT_EQ(past_end_marker(block.data(), from, to, before), walk(block.data(), from, to, before))
                        << "round " << round << ", bytes " << from << " to " << to;
    }
}

}  // namespace
