// The grid's shortcuts rest on proofs, and the proofs on a few constants
// and bit tricks that random images would almost never catch going wrong:
// near_tie's window, the units certified brightness accepts, the slack of
// the linear brightness, the packed lanes, the sample sums' SSE2 blocks,
// the float bit helpers. These hold each of them at the values the proofs
// need.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/certified_update.h"
#include "grid/fixed_sums.h"
#include "grid/float_bits.h"
#include "grid/linear_brightness.h"
#include "grid/sample_sums.h"

namespace {

// `base` with the bits a float drops set to `dropped`.
double with_dropped_bits(double base, uint64_t dropped)
{
    const uint64_t kept = std::bit_cast<uint64_t>(base) & ~((uint64_t{1} << float_dropped_bits) - 1);
    return std::bit_cast<double>(kept | dropped);
}

// Dropped bits relative to half a float step, 2^28, and whether near_tie
// must flag them: everything within 2^9 steps is what the certified update
// needs flagged; the window itself ends at 2^12 on either side.
struct TieCase {
    int64_t from_half_step;
    bool flagged;
};
const TieCase tie_cases[] = {
    {-(int64_t{1} << 28), false},  // dropped bits 0: the double is a float
    {-(int64_t{1} << 12) - 1, false},
    {-(int64_t{1} << 12), true},
    {-(int64_t{1} << 12) + 1, true},
    {-(int64_t{1} << 9), true},
    {-1, true},
    {0, true},
    {1, true},
    {int64_t{1} << 9, true},
    {(int64_t{1} << 12) - 1, true},
    {int64_t{1} << 12, false},
    {(int64_t{1} << 12) + 1, false},
    {(int64_t{1} << 28) - 1, false},  // all dropped bits set
};
// Kept bits of every kind: float steps of several binades, an even and an
// odd last kept bit, the highest kept bits all set.
const double tie_bases[] = {1.0, 1.0 + 0x1p-23, 0.7, 1.9999998807907104, 3e-30, 1.5e30, 255.0};

TEST(GridProofs, NearTieFlagsItsWindowAroundEveryHalfStep)
{
    for (const double base : tie_bases) {
        for (const TieCase& c : tie_cases) {
            const double d = with_dropped_bits(base, static_cast<uint64_t>((int64_t{1} << 28) + c.from_half_step));
            EXPECT_EQ(near_tie(d), c.flagged) << "base " << base << ", " << c.from_half_step << " from half a step";
        }
    }
}

#if defined(__SSE2__)
// Each lane of near_tie_mask is near_tie of its value, whatever the other.
TEST(GridProofs, NearTieMaskGivesNearTieOfEachLane)
{
    std::vector<double> values;
    for (const double base : {1.0, 0.7, 1.5e30})
        for (const TieCase& c : tie_cases)
            values.push_back(with_dropped_bits(base, static_cast<uint64_t>((int64_t{1} << 28) + c.from_half_step)));
    for (const double first : values) {
        for (const double second : values) {
            const int expected = (near_tie(first) ? 1 : 0) | (near_tie(second) ? 4 : 0);
            EXPECT_EQ(near_tie_mask(_mm_set_pd(second, first)), expected) << first << ", " << second;
        }
    }
}

// Each lane of near_tie_quad is near_tie of its value, whatever the others.
TEST(GridProofs, NearTieQuadGivesNearTieOfEachLane)
{
    std::vector<double> values;
    for (const double base : tie_bases)
        for (const TieCase& c : tie_cases)
            values.push_back(with_dropped_bits(base, static_cast<uint64_t>((int64_t{1} << 28) + c.from_half_step)));
    const double others[2] = {values[0], values[2]};  // one near a tie, one not
    ASSERT_TRUE(!near_tie(others[0]) && near_tie(others[1]));
    for (const double v : values) {
        for (int lane = 0; lane < 4; ++lane) {
            for (int other = 0; other < 2; ++other) {
                double x[4];
                for (int k = 0; k < 4; ++k)
                    x[k] = k == lane ? v : others[(k + other) % 2];
                int32_t lanes[4];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), near_tie_quad(_mm_set_pd(x[1], x[0]), _mm_set_pd(x[3], x[2])));
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(lanes[k], near_tie(x[k]) ? -1 : 0) << "lane " << k << " of " << x[0] << ", " << x[1] << ", " << x[2] << ", " << x[3];
            }
        }
    }
}
#endif

// The certified update's error stays below 2^certified_error_exponent of
// d, which is 2^(53 + certified_error_exponent) steps of d's last bit: the
// window must be at least that wide.
TEST(GridProofs, TieWindowCoversTheCertifiedError)
{
    EXPECT_GE(tie_window_bits, 53 + certified_error_exponent);
    EXPECT_EQ(float_dropped_bits, std::numeric_limits<double>::digits - std::numeric_limits<float>::digits);
}

// Brightness is certified for units 2^-100 .. 2^30 and cells of fewer than
// 2^16 pixels only, and only over exact fixed sums of tables >= 0.
TEST(GridProofs, CertifiedBrightnessRangeEndsWhereTheProofDoes)
{
    struct Case {
        bool exact;
        int lsb;
        bool nonnegative;
        int64_t widest;
        bool certified;
    };
    const Case cases[] = {
        {true, -101, true, 100, false},
        {true, -100, true, 100, true},
        {true, 0, true, 100, true},
        {true, 30, true, 100, true},
        {true, 31, true, 100, false},
        {false, 0, true, 100, false},
        {true, 0, false, 100, false},
        {true, 0, true, (int64_t{1} << 16) - 1, true},
        {true, 0, true, int64_t{1} << 16, false},
    };
    for (const Case& c : cases) {
        FixedSums plan;
        plan.exact = c.exact;
        plan.lsb_exponent = c.lsb;
        EXPECT_EQ(brightness_certified(plan, c.nonnegative, c.widest), c.certified)
            << "lsb " << c.lsb << ", exact " << c.exact << ", nonnegative " << c.nonnegative << ", widest " << c.widest;
    }
    EXPECT_TRUE(levels_certified((int64_t{1} << 16) - 1));
    EXPECT_FALSE(levels_certified(int64_t{1} << 16));
}

// What the range must keep (the certified update's steps 2 and 5): the
// smallest mean that is not 0 and the largest cell sum are normal floats,
// and the rule's sum of n levels stays within 2^-47 of exact.
TEST(GridProofs, CertifiedRangeKeepsCellsNormalFloats)
{
    const int pixel_bits = std::bit_width(static_cast<uint64_t>(certified_cell_pixels - 1));
    EXPECT_GE(std::ldexp(1.0L, certified_lsb_min - pixel_bits), std::numeric_limits<float>::min());
    EXPECT_LT(std::ldexp(1.0L, 31 + 62 + certified_lsb_max), std::numeric_limits<float>::max());
    EXPECT_LE(certified_cell_pixels, int64_t{1} << 17);
    EXPECT_GE(1.0L / (255.0L * (certified_cell_pixels - 1)), std::numeric_limits<float>::min());
}

// A table's unit is its smallest value's exponent less 24: the edges of
// the certified range in table values, down to the smallest subnormal.
TEST(GridProofs, FixedSumUnitsOfGrayTables)
{
    const struct {
        float smallest;
        int lsb;
    } cases[] = {
        {0x1p-77f, -100}, {0x1p-78f, -101}, {0x1p54f, 31}, {0x1p53f, 30}, {0x1p-149f, -172}, {0x1.8p-148f, -171},
    };
    for (const auto& c : cases) {
        for (int v = 0; v < 256; ++v)
            gray_lut[v] = v == 0 ? 0.0f : c.smallest;
        const FixedSums plan = plan_fixed_sums(1, 4);
        EXPECT_TRUE(plan.exact) << c.smallest;
        EXPECT_EQ(plan.lsb_exponent, c.lsb) << c.smallest;
    }
    Settings defaults;
    fill_lookup_tables(defaults.red_weight, defaults.green_weight, defaults.blue_weight);
}

// Within 2^certified_error_exponent of d lies every value the rule can
// give; lo and hi must take in at least b + 2^-46 (d + b), so a half step
// that close to d on either side sends the cell back to the exact sums.
TEST(GridProofs, LinearSlackReachesEveryNearbyHalfStep)
{
    EXPECT_GE(linear_slack, 0x1p-42);

    struct Case {
        float cell;
        double bound;
    };
    const Case cases[] = {{1.0f, 0.0}, {1.0f, 0x1p-40}, {1.0f, 0x1p-30}, {300000.0f, 0.0}, {300000.0f, 0x1p-20}};
    for (const Case& c : cases) {
        const double step = std::nextafter(c.cell, INFINITY) - static_cast<double>(c.cell);
        const double half_step = static_cast<double>(c.cell) + step / 2;
        for (const int side : {-1, 1}) {
            // The furthest the proof lets the rule's value lie from d.
            const double reach = c.bound + 0x1p-46 * (half_step + c.bound);
            const double d = half_step + side * reach;
            const double approx = d - static_cast<double>(c.cell);
            for (const int32_t w : {1, 2, 3}) {
                for (const bool vector_lanes : {false, true}) {
                    std::vector<float> cells(w, c.cell);
                    std::vector<double> approxes(w, approx), bounds(w, c.bound);
                    std::vector<int32_t> retry(w + 1);
                    std::vector<float> retry_cell(w + 1);
                    const int32_t count = linear_line_pass(approxes.data(), bounds.data(), cells.data(), w,
                                                           retry.data(), retry_cell.data(), vector_lanes);
                    EXPECT_EQ(count, w) << "cell " << c.cell << ", bound " << c.bound << ", side " << side
                                        << ", " << w << " cells" << (vector_lanes ? ", vector lanes" : "");
                    for (int32_t k = 0; k < count; ++k) {
                        EXPECT_EQ(retry[k], k);
                        EXPECT_EQ(retry_cell[k], c.cell);
                    }
                }
            }
        }
    }
}

// Far from every half step the pass decides the cell itself, as float(d).
TEST(GridProofs, LinearPassKeepsCellsFarFromHalfSteps)
{
    for (const bool vector_lanes : {false, true}) {
        std::vector<float> cells = {1.0f, 2.0f, 3.0f};
        const std::vector<double> approx = {0.25, 0x1p-30, 0.1}, bound = {0x1p-40, 0.0, 0x1p-35};
        std::vector<int32_t> retry(4);
        std::vector<float> retry_cell(4);
        EXPECT_EQ(linear_line_pass(approx.data(), bound.data(), cells.data(), 3, retry.data(), retry_cell.data(), vector_lanes), 0);
        EXPECT_EQ(cells, (std::vector<float>{1.25f, 2.0f, static_cast<float>(3.1)}));
    }
}

// The fused pass reads a certified cell's sample sums from SSE2's signed
// 32-bit lanes: the largest such sum must fit one.
TEST(GridProofs, SampleTotalsFitSignedLanes)
{
    EXPECT_GE(largest_sample_total, 255 * (certified_cell_pixels - 1));
    EXPECT_LE(largest_sample_total, std::numeric_limits<int32_t>::max());
}

// The fused pass bounds a cell's residuals, with its slack on top, by
// share times its linear sum: share must reach (1 + linear_slack) error /
// slope of every table with a slope (compared exactly: the products of
// doubles fit __float128's 113 bits), a table without one is all 0s, and
// share stays below 2^-19 and the slack at 2^-40 or more, as the pass's
// proof takes them.
TEST(GridProofs, ErrorShareReachesEveryTablesResiduals)
{
    EXPECT_GE(linear_slack, 0x1p-40);
    const float weights[][3] = {{0.2989f, 0.5866f, 0.1145f}, {1.0f, 0.0f, 0.0f},        {0.25f, 0.5f, 0.25f},
                                {0.9f, 0.05f, 0.05f},       {0.333333f, 0.333333f, 0.333334f},
                                {0.7f, 0.2f, 0.1f},         {0.123f, 0.456f, 0.421f},   {0.01f, 0.02f, 0.97f}};
    for (const auto& wt : weights) {
        fill_lookup_tables(wt[0], wt[1], wt[2]);
        const LinearBrightness linear = plan_linear_brightness();
        const std::string what = std::to_string(wt[0]) + "/" + std::to_string(wt[1]) + "/" + std::to_string(wt[2]);
        ASSERT_TRUE(linear.usable) << what;
        EXPECT_LT(linear.share, 0x1p-19) << what;
        for (int c = 0; c < 3; ++c) {
            if (linear.slope[c] > 0) {
                const __float128 reach = static_cast<__float128>(linear.share) * linear.slope[c];
                const __float128 needed = static_cast<__float128>(linear.error[c]) * (1 + static_cast<__float128>(linear_slack));
                EXPECT_TRUE(reach >= needed) << what << ", channel " << c;
            } else {
                EXPECT_EQ(linear.error[c], 0.0) << what << ", channel " << c;
            }
        }
    }
    const Settings defaults;
    fill_lookup_tables(defaults.red_weight, defaults.green_weight, defaults.blue_weight);
}

// A level lane sums most_packed_samples samples of 255 without a carry
// into the next lane, and is used for no more.
TEST(GridProofs, PackedLaneHoldsItsWidestSum)
{
    EXPECT_LE(most_packed_samples * 255, lane_mask);
    EXPECT_GT((most_packed_samples + 1) * 255, lane_mask);
    EXPECT_LE(3 * level_lane, 63);  // three lanes in a signed 64-bit half
}

#if defined(__SSE2__)
// A packed lane becomes a double through 2^52: exact for every lane value
// and up to 2^small_lane_bits - 1, and no further (2^52 itself comes out
// 0), so a lane must stay below 2^small_lane_bits.
TEST(GridProofs, SmallLanesBecomeTheirDoubles)
{
    EXPECT_LE(level_lane, small_lane_bits);
    const int64_t top = (int64_t{1} << small_lane_bits) - 1;
    for (const int64_t x : {int64_t{0}, int64_t{1}, int64_t{255}, lane_mask, top}) {
        double lanes[2];
        _mm_storeu_pd(lanes, small_lanes_to_double(_mm_set_epi64x(x / 2, x)));
        EXPECT_EQ(lanes[0], static_cast<double>(x)) << x;
        EXPECT_EQ(lanes[1], static_cast<double>(x / 2)) << x;
    }
    double past[2];
    _mm_storeu_pd(past, small_lanes_to_double(_mm_set1_epi64x(top + 1)));
    EXPECT_NE(past[0], static_cast<double>(top + 1));
}
#endif

// Walked lines convert a cell's brightness sum as a small lane where every
// sum of a cell of the widest width stays below 2^small_lane_bits: a
// pixel's bound is the sum of each table's largest value, in size.
TEST(GridProofs, SmallBrightnessSumsEndBelowTheLaneLimit)
{
    struct Case {
        int64_t red, green, blue;
        int64_t widest;
        bool small;
    };
    const int64_t limit = int64_t{1} << small_lane_bits;
    const Case cases[] = {
        {1, 1, 1, (limit - 1) / 3, true},  // 3 widest = 2^52 - 1
        {1, 1, 1, (limit - 1) / 3 + 1, false},
        {limit / 4, limit / 4, limit / 2 - 1, 1, true},
        {limit / 4, limit / 4, limit / 2, 1, false},
        {-(limit / 2), limit / 4, limit / 4, 1, false},  // a negative value counts by its size
        {0, 0, 0, 1, true},
        {int64_t{1} << 20, 0, 0, int64_t{1} << 32, false},
        {int64_t{1} << 20, 0, 0, (int64_t{1} << 32) - 1, true},
    };
    for (const Case& c : cases) {
        FixedSums plan{};
        plan.exact = true;
        plan.red[200] = c.red;
        plan.green[7] = c.green;
        plan.blue[255] = c.blue;
        EXPECT_EQ(brightness_sums_small(plan, c.widest), c.small)
            << c.red << " + " << c.green << " + " << c.blue << " units, " << c.widest << " pixels";
    }
}

// The sample sums against the plain loop, cell by cell and a row at a
// time: cells of every width from one pixel to past the rounds of blocks
// the words hold (sample_word_blocks blocks, 512 pixels), starting at every
// pixel of a block, in rows that end right after the cell or further on (a
// block past the row's end is copied before it is read), with random
// samples and with every sample 255, the most a word can be given.
TEST(GridProofs, SampleSumsMatchThePlainLoop)
{
    constexpr int most_pixels = 1100;
    std::mt19937 random(48);
    for (const bool saturated : {false, true}) {
        std::vector<JSAMPLE> row(3 * (most_pixels + 16 + 10));
        for (auto& v : row)
            v = saturated ? 255 : static_cast<JSAMPLE>(random());
        for (int first = 0; first < 16; ++first) {
            for (int pixels = 1; pixels <= most_pixels; pixels += pixels < 120 ? 1 : 7) {
                const JSAMPLE* p = row.data() + 3 * first;
                const JSAMPLE* last = p + 3 * (pixels - 1);
                const SampleSums plain = plain_sample_sums(p, last);
                for (const int beyond : {0, 1, 10}) {
                    const SampleSums sums = sample_sums(p, last, last + 3 + 3 * beyond);
                    EXPECT_TRUE(sums.red == plain.red && sums.green == plain.green && sums.blue == plain.blue)
                        << pixels << " pixels from pixel " << first << ", row ending " << beyond << " pixels later"
                        << (saturated ? ", samples 255" : "");
                }
            }
        }
    }
}

// row_sample_sums of w cells alternating between a and b pixels from pixel
// `first` on, in a row that ends `beyond` pixels after the last cell, with
// random samples or every sample 255, taken as each of `ways`: cell by
// cell against the plain loop.
void expect_row_sums_plain(int a, int b, int first, int w, int beyond, bool saturated,
                           std::initializer_list<SampleCells> ways, std::mt19937& random)
{
    std::vector<int32_t> offsets = {3 * first};
    for (int j = 0; j < w; ++j)
        offsets.push_back(offsets.back() + 3 * ((j % 2 ? b : a) - 1));
    std::vector<JSAMPLE> row(static_cast<std::size_t>(offsets.back() + 3 + 3 * beyond));
    for (auto& v : row)
        v = saturated ? 255 : static_cast<JSAMPLE>(random());
    std::vector<uint32_t> totals[3];
    for (auto& t : totals)
        t.assign(static_cast<std::size_t>(w), 0);
    uint32_t* const sums[3] = {totals[0].data(), totals[1].data(), totals[2].data()};
    const JSAMPLE* const end = row.data() + offsets.back() + 3;
    for (const SampleCells cells : ways) {
        row_sample_sums(row.data(), offsets.data(), w, end, sums, cells);
        for (int j = 0; j < w; ++j) {
            const SampleSums plain = plain_sample_sums(row.data() + offsets[j], row.data() + offsets[j + 1]);
            EXPECT_TRUE(totals[0][j] == plain.red && totals[1][j] == plain.green && totals[2][j] == plain.blue)
                << "cell " << j << " of " << w << ", " << a << " and " << b << " pixels from pixel " << first << ", "
                << beyond << " pixels after the row, taken as " << static_cast<int>(cells)
                << (saturated ? ", samples 255" : "");
        }
    }
}

// The way row_sample_sums takes a row whose cells have a and b pixels.
SampleCells taken_for(int a, int b)
{
    return sample_cells(3 * (std::min(a, b) - 1), 3 * (std::max(a, b) - 1));
}

// A row at a time, cells in pairs: rows of cells all of one width or
// alternating between two (the shared last pixel alone, a masked last
// block), from the widest summed in bytes to past what the words take
// whole, starting at every pixel of a block, the last cell ending at the
// row's last pixel.
TEST(GridProofs, RowSampleSumsMatchThePlainLoop)
{
    std::mt19937 random(49);
    struct Widths {
        int a, b;
    };
    std::vector<Widths> widths;
    for (int n = 2; n <= 70; ++n)
        widths.push_back({n, n});
    for (const Widths pair : {Widths{17, 18}, {18, 17}, {32, 33}, {33, 32}, {48, 49}, {511, 513}, {514, 520}, {513, 600}, {300, 1100}})
        widths.push_back(pair);
    for (const bool saturated : {false, true})
        for (const Widths cell : widths)
            for (int first = 0; first < 16; ++first)
                for (const int w : {1, 2, 3, 6}) {
                    // A single cell is all the row has.
                    const int b = w > 1 ? cell.b : cell.a;
                    expect_row_sums_plain(cell.a, cell.b, first, w, 0, saturated,
                                          {SampleCells::narrow, SampleCells::any, taken_for(cell.a, b)}, random);
                }
}

// Narrow cells in pairs, each from one block: every pair of widths from
// one pixel to past a block (17 pixels, which go one by one), alternating
// along the row, from every pixel of a block, in rows that end right after
// the last cell (its block copied, and the pairs before it stopping short
// of the end) or a block later; random samples and every sample 255.
TEST(GridProofs, NarrowCellPairsMatchThePlainLoop)
{
    std::mt19937 random(50);
    for (int a = 1; a <= 17; ++a)
        for (int b = 1; b <= 17; ++b)
            EXPECT_EQ(taken_for(a, b) == SampleCells::blocks, a <= 16 && b <= 16) << a << " and " << b;
    for (const bool saturated : {false, true})
        for (int a = 1; a <= 17; ++a)
            for (int b = 1; b <= 17; ++b)
                for (int first = 0; first < 16; ++first)
                    for (const int w : {2, 3, 5})
                        for (const int beyond : {0, 16})
                            expect_row_sums_plain(a, b, first, w, beyond, saturated, {taken_for(a, b)}, random);
}

#if defined(__SSE2__)
// Each channel's masks of a length keep exactly that channel's bytes among
// the block's first bytes: byte k of a block holding k + 1, channel c's
// sum over the first b bytes is the sum of k + 1 over k < b, k % 3 == c.
TEST(GridProofs, ByteMasksKeepEachChannelsFirstBytes)
{
    alignas(16) JSAMPLE block[48];
    for (int k = 0; k < 48; ++k)
        block[k] = static_cast<JSAMPLE>(k + 1);
    for (int b = 0; b <= 48; ++b) {
        const sample_sums_detail::BlockSums sums = sample_sums_detail::block_sums(block, b);
        for (int c = 0; c < 3; ++c) {
            uint32_t expected = 0;
            for (int k = c; k < b; k += 3)
                expected += static_cast<uint32_t>(k + 1);
            EXPECT_EQ(sample_sums_detail::lane_total(sums.c[c]), expected) << b << " bytes, channel " << c;
        }
    }
    // The widest cell taken from one block fills it.
    EXPECT_EQ(block_cell_bytes + 3, 48);
}
#endif

// A row laid out so that its last byte is the last before a page that may
// not be read: a read past the row faults, in every build.
class GuardedRow {
public:
    explicit GuardedRow(std::size_t bytes)
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        span_ = (bytes + page - 1) / page * page + page;
        void* at = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            throw std::runtime_error("mmap");
        base_ = static_cast<JSAMPLE*>(at);
        mprotect(base_ + span_ - page, page, PROT_NONE);
        row_ = base_ + span_ - page - bytes;
    }
    GuardedRow(const GuardedRow&) = delete;
    GuardedRow& operator=(const GuardedRow&) = delete;
    ~GuardedRow() { munmap(base_, span_); }
    JSAMPLE* data() const { return row_; }

private:
    JSAMPLE* base_ = nullptr;
    JSAMPLE* row_ = nullptr;
    std::size_t span_ = 0;
};

// Rows whose cells the common pairs take: every width of one to
// common_cell_blocks whole blocks and 0 to 48 bytes after them (the lone
// shared pixel, a masked last block, none), all alike or alternating with
// one pixel more, from every pixel of a block, with random samples and
// with every sample 255; rows that end right after the last cell or up to
// 16 pixels later (a pair is taken only where its masked blocks stay
// inside the row), rows where one cell in six differs by a pixel or by 12
// (among cells whose last pixel is alone, it has a masked block or none), and
// rows where a cell of another block count stops the common pairs (the
// cells after it go the general way). Each cell against
// the plain loop (CommonCellsOfARow shows which cells the pairs take).
TEST(GridProofs, CommonPairSumsMatchThePlainLoop)
{
    std::mt19937 random(50);
    struct RowCase {
        int first;                // pixel the first cell starts at
        std::vector<int> pixels;  // each cell's, sharing its last pixel with the next
        int beyond;               // pixels of the row after the last cell
    };
    std::vector<RowCase> rows;
    for (int n = 16; n <= 16 * common_cell_blocks + 16; ++n) {
        for (int first = 0; first < 16; ++first) {
            for (const int beyond : {0, 15, 16}) {
                rows.push_back({first, {n, n, n, n, n, n}, beyond});
                rows.push_back({first, {n, n + 1, n, n + 1, n + 1, n, n}, beyond});
            }
        }
        // One cell in six a pixel narrower or wider: with n one pixel past
        // whole blocks, most cells of the row have their last pixel alone.
        for (const int beyond : {15, 16}) {
            rows.push_back({1, {n, n, n, n + 1, n, n}, beyond});
            rows.push_back({2, {n, n, n, n - 1, n, n}, beyond});
            rows.push_back({4, {n, n, n, n + 12, n, n}, beyond});
            rows.push_back({3, {n, n, n + 16, n, n, n, n}, beyond});
            rows.push_back({7, {n, n, n, n, n - 16, n, n, n}, beyond});
        }
        rows.push_back({0, {n, n + 1}, 17});
    }
    for (const bool saturated : {false, true}) {
        for (const RowCase& row_case : rows) {
            std::vector<int32_t> offsets = {3 * row_case.first};
            for (const int n : row_case.pixels)
                offsets.push_back(offsets.back() + 3 * (n - 1));
            const auto w = static_cast<int32_t>(row_case.pixels.size());
            const std::size_t bytes = static_cast<std::size_t>(offsets.back() + 3 + 3 * row_case.beyond);
            const GuardedRow row(bytes);
            for (std::size_t i = 0; i < bytes; ++i)
                row.data()[i] = saturated ? 255 : static_cast<JSAMPLE>(random());
            const int narrowest = *std::min_element(row_case.pixels.begin(), row_case.pixels.end());
            const int widest = *std::max_element(row_case.pixels.begin(), row_case.pixels.end());
            if (sample_cells(3 * (narrowest - 1), 3 * (widest - 1)) != SampleCells::paired)
                continue;
            const CommonCells common = common_cells(offsets.data(), w, static_cast<std::ptrdiff_t>(bytes));
            std::vector<uint32_t> totals[3];
            for (auto& t : totals)
                t.assign(static_cast<std::size_t>(w), 0);
            uint32_t* const sums[3] = {totals[0].data(), totals[1].data(), totals[2].data()};
            row_sample_sums(row.data(), offsets.data(), w, row.data() + bytes, sums, SampleCells::paired, common);
            for (int32_t j = 0; j < w; ++j) {
                const SampleSums plain = plain_sample_sums(row.data() + offsets[j], row.data() + offsets[j + 1]);
                EXPECT_TRUE(totals[0][j] == plain.red && totals[1][j] == plain.green && totals[2][j] == plain.blue)
                    << "cell " << j << " of " << w << " (" << row_case.pixels[static_cast<std::size_t>(j)]
                    << " pixels) from pixel " << row_case.first << ", " << row_case.beyond
                    << " pixels after the last, " << common.cells << " common cells of " << common.blocks
                    << " blocks" << (common.lone ? ", lone" : "") << (saturated ? ", samples 255" : "");
            }
        }
    }
}

// Which cells the common pairs take: the block count of the narrower of
// the first two, whether most end in a lone pixel, how many loads of the
// masked block hold bytes of a cell and how many every cell keeps whole
// (counted only where one masked load is left), and how far the pairs go
// (to the first cell of another count, or while the masked blocks stay
// inside the row).
TEST(GridProofs, CommonCellsOfARow)
{
    struct PlanCase {
        std::vector<int> pixels;
        int beyond;
        CommonCells expected;
    };
    const PlanCase cases[] = {
        {{33, 33, 33, 33, 33, 33}, 0, {2, true, 1, 4, 0}},   // the last pair ends too near the row's end
        {{33, 33, 33, 33, 33, 33}, 16, {2, true, 1, 6, 0}},  // 51 bytes after the last pixel
        {{33, 33, 33, 33, 33, 33}, 15, {2, true, 1, 4, 0}},
        {{33, 32, 33, 33, 32, 33}, 16, {2, true, 1, 6, 0}},  // two of six end on a whole block
        {{32, 33, 32, 33, 32, 33}, 16, {2, false, 1, 6, 0}},
        {{48, 48, 48, 48}, 16, {3, false, 0, 4, 0}},
        {{29, 30, 30, 29, 30, 29}, 16, {1, false, 3, 6, 2}},  // 39 and 42 bytes past the block
        {{71, 72, 72, 71, 72, 71}, 16, {4, false, 2, 6, 1}},  // 21 and 24
        {{47, 48, 47, 48}, 16, {2, false, 3, 4, 2}},          // 45 and 48 bytes past 2 blocks
        {{26, 27, 26, 27}, 16, {1, false, 3, 4, 0}},          // 30 and 33: two loads masked
        {{22, 22, 22, 22}, 16, {1, false, 2, 4, 1}},          // 18
        {{33, 33, 50, 33, 33, 33}, 16, {2, true, 1, 2, 0}},   // a cell of 3 blocks stops the pairs
        {{50, 33, 33, 33}, 16, {2, false, 0, 0, 0}},          // the first pair has it
        {{16 * common_cell_blocks + 17, 16 * common_cell_blocks + 17}, 16, {0, false, 0, 0, 0}},
        {{18, 18}, 16, {1, false, 1, 2, 0}},
        {{33}, 16, {0, false, 0, 0, 0}},
    };
    for (const PlanCase& plan : cases) {
        std::vector<int32_t> offsets = {0};
        for (const int n : plan.pixels)
            offsets.push_back(offsets.back() + 3 * (n - 1));
        const CommonCells common =
            common_cells(offsets.data(), static_cast<int32_t>(plan.pixels.size()), offsets.back() + 3 + 3 * plan.beyond);
        EXPECT_TRUE(common.blocks == plan.expected.blocks && common.lone == plan.expected.lone &&
                    common.tail == plan.expected.tail && common.cells == plan.expected.cells &&
                    common.whole == plan.expected.whole)
            << plan.pixels.size() << " cells from " << plan.pixels[0] << " pixels, row " << plan.beyond
            << " pixels longer: " << common.blocks << " blocks, " << (common.lone ? "lone, " : "") << "tail "
            << common.tail << ", whole " << common.whole << ", " << common.cells << " cells";
    }
}

// A common cell goes into words for its whole blocks and one more: step
// 4's bound needs common_cell_blocks + 1 blocks of room, and the folded
// words of a common pair, 16 samples a block, must stay below 2^15. Its
// masked block reaches 48 bytes past the end of its last pixel.
TEST(GridProofs, CommonCellsStayWithinTheirBounds)
{
    EXPECT_LE(common_cell_blocks + 1, sample_word_blocks);
    EXPECT_LE(16 * 255 * (common_cell_blocks + 1), std::numeric_limits<int16_t>::max());
    EXPECT_GE(common_cell_reach, 3 + 48);
}

// The words a cell is summed in take 4 samples a block in the widest case
// (two of a cell's words, each given two samples a block, added for a pair
// of cells), and pmaddwd reads them as signed: sample_word_blocks blocks of
// 255 must stay below 2^15.
TEST(GridProofs, SampleWordsHoldTheirBlocks)
{
    EXPECT_LE(4 * 255 * sample_word_blocks, std::numeric_limits<int16_t>::max());
}

// The float bit helpers against the maths library they stand in for.
TEST(GridProofs, FloatBitHelpersMatchTheLibrary)
{
    const float floats[] = {1.0f, 0.5f, 0.75f, 3.0f, -0.3f, 1e-30f, 1e30f, std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::min() / 2, 0x1p-149f, 0x1.8p-148f, std::numeric_limits<float>::max()};
    for (const float f : floats) {
        int exponent = 0;
        std::frexp(f, &exponent);
        EXPECT_EQ(frexp_exponent(f), exponent) << f;
    }
    for (const long double x : {1.0L, 0.1L, 3.0L, 0x1p-172L, 0x1p150L, 12345678901234567.0L}) {
        for (int k = -300; k <= 300; k += 7)
            EXPECT_EQ(scale_by_power_of_two(x, k), std::ldexp(x, k)) << static_cast<double>(x) << " " << k;
    }
    for (const double x : {1.0, 0.1, 1e-300, 1e300, 0x1.fffffffffffffp0})
        EXPECT_EQ(next_up(x), std::nextafter(x, INFINITY)) << x;
}

}  // namespace
