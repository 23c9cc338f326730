#include "input/pnm_source.h"

#include <algorithm>
#include <cstring>

#include "input/pixel_rules.h"

namespace {

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One byte of the header, -1 at the end of the stream.
int next_byte(InputStream& in)
{
    unsigned char c;
    return in.read(&c, 1) == 1 ? c : -1;
}

// A header number: whitespace and comments (from '#' to the line's end)
// before it, decimal digits, and the one byte that ends it, which must be
// whitespace (or a comment's '#'). Nothing above `most` is taken.
bool read_number(InputStream& in, uint32_t most, uint32_t* value, int* end)
{
    int c = next_byte(in);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != -1)
                c = next_byte(in);
        } else if (is_space(c)) {
            c = next_byte(in);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9')
        return false;
    uint64_t v = 0;
    for (; c >= '0' && c <= '9'; c = next_byte(in)) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > most)
            return false;
    }
    *value = static_cast<uint32_t>(v);
    *end = c;
    return is_space(c) || c == '#';
}

}  // namespace

void PnmSource::start()
{
    unsigned char magic[2];
    in_.read(magic, 2);  // detection has seen them
    uint32_t w = 0, h = 0;
    int end = 0;
    if (!read_number(in_, max_pnm_side, &w, &end) || !read_number(in_, max_pnm_side, &h, &end) ||
        !read_number(in_, 65535, &maxval_, &end))
        fail_damaged(format_, "bad header");
    if (w == 0 || h == 0)
        fail_damaged(format_, "no pixels");
    if (maxval_ == 0)
        fail_damaged(format_, "maximum sample value 0");
    // The samples start right after the single whitespace byte that ends
    // the maximum; a comment there would run into them.
    if (end == '#')
        fail_damaged(format_, "bad header");
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    samples = format_ == ImageFormat::pgm ? 1 : 3;
    // Values above the maximum, which no writer makes, count as the maximum.
    for (uint32_t v = 0; v < 256; ++v)
        scaled_[v] = scale_sample(std::min(v, maxval_), maxval_);
    raw_.resize(static_cast<std::size_t>(width) * samples * (maxval_ > 255 ? 2 : 1));
}

void PnmSource::read_row(JSAMPLE* row)
{
    const std::size_t count = static_cast<std::size_t>(width) * samples;
    std::size_t got = 0;
    if (!cut_) {
        got = in_.read(raw_.data(), raw_.size());
        if (got < raw_.size()) {
            cut_ = true;
            warn_cut_short(format_);
        }
    }
    // Samples of 8 bits at the maximum 255 are the values themselves.
    std::size_t whole = 0;
    if (maxval_ == 255) {
        whole = got;
        std::memcpy(row, raw_.data(), whole);
    } else if (maxval_ > 255) {
        whole = got / 2;
        for (std::size_t i = 0; i < whole; ++i)
            row[i] = scale_sample(std::min<uint32_t>(raw_[2 * i] << 8 | raw_[2 * i + 1], maxval_), maxval_);
    } else {
        whole = got;
        for (std::size_t i = 0; i < whole; ++i)
            row[i] = scaled_[raw_[i]];
    }
    // A pixel the file cut short lacks counts as missing as a whole.
    whole -= whole % static_cast<std::size_t>(samples);
    std::fill(row + whole, row + count, background_sample());
}
