#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/exif_orientation.h"

namespace {

using Block = std::vector<unsigned char>;

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // the first two bytes hold a SHORT
};

constexpr uint16_t orientation = 0x0112;
constexpr uint16_t type_short = 3;

// An APP1 payload: "Exif\0\0", a TIFF header in the given byte order and
// IFD0 at `ifd_offset` (from the TIFF header) holding `entries`.
struct ExifBuilder {
    bool big_endian = false;
    uint32_t ifd_offset = 8;
    uint16_t magic = 42;
    std::vector<Entry> entries;
    // Overrides the entry count written before the entries.
    int64_t count = -1;
    uint32_t next_ifd = 0;

    void put16(Block& b, uint16_t v) const
    {
        if (big_endian) {
            b.push_back(static_cast<unsigned char>(v >> 8));
            b.push_back(static_cast<unsigned char>(v));
        } else {
            b.push_back(static_cast<unsigned char>(v));
            b.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    void put32(Block& b, uint32_t v) const
    {
        if (big_endian) {
            put16(b, static_cast<uint16_t>(v >> 16));
            put16(b, static_cast<uint16_t>(v));
        } else {
            put16(b, static_cast<uint16_t>(v));
            put16(b, static_cast<uint16_t>(v >> 16));
        }
    }

    Block build() const
    {
        Block b = {'E', 'x', 'i', 'f', 0, 0};
        const std::size_t tiff = b.size();
        b.push_back(big_endian ? 'M' : 'I');
        b.push_back(big_endian ? 'M' : 'I');
        put16(b, magic);
        put32(b, ifd_offset);
        while (b.size() < tiff + ifd_offset && ifd_offset < 4096)
            b.push_back(0xee);
        put16(b, static_cast<uint16_t>(count >= 0 ? count : static_cast<int64_t>(entries.size())));
        for (const Entry& e : entries) {
            put16(b, e.tag);
            put16(b, e.type);
            put32(b, e.count);
            // A SHORT or two sit in the first bytes of the value field.
            if (e.type == type_short && e.count <= 2) {
                put16(b, static_cast<uint16_t>(e.value));
                put16(b, 0);
            } else {
                put32(b, e.value);
            }
        }
        put32(b, next_ifd);
        return b;
    }
};

// The block is copied into an allocation of exactly its size, so that a
// read past its end is caught by the sanitizers.
int read_orientation(const Block& block)
{
    const std::vector<unsigned char> exact(block.begin(), block.end());
    return exif_orientation(exact.data(), exact.size());
}

ExifBuilder with_orientation(bool big_endian, uint32_t value)
{
    ExifBuilder b;
    b.big_endian = big_endian;
    b.entries = {{0x010f, 2, 6, 0x200}, {orientation, type_short, 1, value}, {0x011a, 5, 1, 0x300}};
    return b;
}

TEST(ExifOrientation, EveryValueInBothByteOrders)
{
    for (bool big : {false, true})
        for (uint32_t v = 1; v <= 8; ++v)
            EXPECT_EQ(read_orientation(with_orientation(big, v).build()), static_cast<int>(v))
                << (big ? "MM" : "II") << " value " << v;
}

TEST(ExifOrientation, ValuesOutsideOneToEightMeanOne)
{
    for (bool big : {false, true})
        for (uint32_t v : {0u, 9u, 0x100u, 0x0600u, 0xffffu})
            EXPECT_EQ(read_orientation(with_orientation(big, v).build()), 1) << (big ? "MM" : "II") << " value " << v;
}

// Exactly one value counts; none and two are both malformed, even with the
// value's bytes in place.
TEST(ExifOrientation, EntryCountMustBeOne)
{
    for (bool big : {false, true})
        for (const auto& [count, expected] : {std::pair{0u, 1}, {1u, 6}, {2u, 1}}) {
            ExifBuilder b = with_orientation(big, 6);
            b.entries[1].count = count;
            EXPECT_EQ(read_orientation(b.build()), expected) << (big ? "MM" : "II") << " count " << count;
        }
}

TEST(ExifOrientation, MalformedBlocksMeanOne)
{
    struct Case {
        const char* name;
        Block block;
    };
    auto changed = [](const auto& change) {
        ExifBuilder b = with_orientation(true, 6);
        change(b);
        return b.build();
    };
    auto bytes_changed = [](const auto& change) {
        Block b = with_orientation(false, 6).build();
        change(b);
        return b;
    };
    const Case cases[] = {
        {"empty", {}},
        {"header only", {'E', 'x', 'i', 'f', 0, 0}},
        {"not exif", bytes_changed([](Block& b) { b[0] = 'X'; })},
        {"second pad byte set", bytes_changed([](Block& b) { b[5] = 0xff; })},
        {"mixed byte order mark", bytes_changed([](Block& b) { b[7] = 'M'; })},
        {"unknown byte order mark", bytes_changed([](Block& b) { b[6] = b[7] = 'X'; })},
        {"wrong magic", changed([](ExifBuilder& b) { b.magic = 43; })},
        {"magic in the other byte order", changed([](ExifBuilder& b) { b.magic = 42 << 8; })},
        {"no orientation entry", changed([](ExifBuilder& b) { b.entries.erase(b.entries.begin() + 1); })},
        {"no entries", changed([](ExifBuilder& b) { b.entries.clear(); })},
        {"type LONG", changed([](ExifBuilder& b) { b.entries[1].type = 4; })},
        {"type BYTE", changed([](ExifBuilder& b) { b.entries[1].type = 1; })},
        {"count 0", changed([](ExifBuilder& b) { b.entries[1].count = 0; })},
        {"count 2", changed([](ExifBuilder& b) { b.entries[1].count = 2; })},
        {"count huge", changed([](ExifBuilder& b) { b.entries[1].count = 0xffffffff; })},
        {"directory past the end", changed([](ExifBuilder& b) { b.ifd_offset = 5000; })},
        {"directory offset near 2^32", changed([](ExifBuilder& b) { b.ifd_offset = 0xfffffffe; })},
        {"directory offset 2^32 - 1", changed([](ExifBuilder& b) { b.ifd_offset = 0xffffffff; })},
        // Read as a directory, the TIFF header claims 0x4d4d entries.
        {"directory at the header", changed([](ExifBuilder& b) { b.ifd_offset = 0; })},
        {"more entries claimed than present",
         changed([](ExifBuilder& b) {
             b.entries.erase(b.entries.begin() + 1);
             b.count = 0xffff;
         })},
        {"orientation beyond the claimed count", changed([](ExifBuilder& b) { b.count = 1; })},
        // Only the first directory is read, so a chain that loops back to
        // itself or runs off the end ends the walk all the same.
        {"next directory loops to itself",
         changed([](ExifBuilder& b) {
             b.entries.erase(b.entries.begin() + 1);
             b.next_ifd = 8;
         })},
        {"next directory out of range",
         changed([](ExifBuilder& b) {
             b.entries.erase(b.entries.begin() + 1);
             b.next_ifd = 0xffffffff;
         })},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_orientation(c.block), 1) << c.name;
}

TEST(ExifOrientation, NullDataMeansOne)
{
    EXPECT_EQ(exif_orientation(nullptr, 0), 1);
    EXPECT_EQ(exif_orientation(nullptr, 100), 1);
}

TEST(ExifOrientation, FoundWhereverTheEntryAndDirectorySit)
{
    for (bool big : {false, true}) {
        ExifBuilder b = with_orientation(big, 8);
        b.ifd_offset = 301;  // odd and far from the header
        EXPECT_EQ(read_orientation(b.build()), 8) << (big ? "MM" : "II");
        // The walk stops at the tag, whatever the count claims after it.
        b.count = 0xffff;
        EXPECT_EQ(read_orientation(b.build()), 8) << (big ? "MM" : "II") << " huge count";
    }
    ExifBuilder first;
    first.entries = {{orientation, type_short, 1, 3}};
    EXPECT_EQ(read_orientation(first.build()), 3);
    // A directory right at the end: the entry is the block's last 12 bytes.
    Block at_end = first.build();
    at_end.resize(at_end.size() - 4);
    EXPECT_EQ(read_orientation(at_end), 3);
}

// Every cut of a good block: the value survives exactly while its whole
// entry does, and no cut reads past the end (checked by the sanitizers).
TEST(ExifOrientation, EveryTruncation)
{
    for (bool big : {false, true}) {
        const Block full = with_orientation(big, 7).build();
        const std::size_t entry_end = 6 + 8 + 2 + 2 * 12;
        for (std::size_t size = 0; size <= full.size(); ++size) {
            const Block cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(read_orientation(cut), size >= entry_end ? 7 : 1) << (big ? "MM" : "II") << " cut to " << size;
        }
    }
}

// Every single-byte change of a good block gives a value in range; which
// one depends on the byte, but none may read outside the block.
TEST(ExifOrientation, EverySingleByteCorruptionStaysInRange)
{
    const Block full = with_orientation(false, 5).build();
    for (std::size_t i = 0; i < full.size(); ++i)
        for (unsigned char v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
            Block b = full;
            b[i] = v;
            const int o = read_orientation(b);
            EXPECT_TRUE(o >= 1 && o <= 8) << "byte " << i << " set to " << int(v) << " gave " << o;
        }
}

}  // namespace
