/*
 * Checks a byte search that runs forwards or backwards from a start position, and the skip table
 * built from a pattern. Positions count from 1 and a result of 0 means not found, so ">>" in "<< a
 * >>" is found at 6. One parameterized test runs both directions over the same rows, and the
 * separate tests cover the last usable start, an explicit buffer length and the table's distances.
 */
#include "core/search/BufferSearch.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tessivo;

namespace {

struct SearchCase {
    const char* buffer;
    const char* pattern;
    // A start of 0 sets no bound: the row "xxabcabx" with 0 finds position 6 both ways, while 1
    // finds nothing backwards.
    int32_t start;
    int32_t forward;  // expected SearchBufferForward
    int32_t backward; // expected SearchBufferBackward
};

class BufferSearchTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P(BufferSearchTable, FindsFirstAndLastOccurrence)
{
    const SearchCase& c = GetParam();
    const QByteArray buf(c.buffer);
    const QByteArray pat(c.pattern);
    EXPECT_EQ(SearchBufferForward(buf, pat, c.start), c.forward);
    EXPECT_EQ(SearchBufferBackward(buf, pat, c.start), c.backward);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferSearchTable,
    ::testing::Values(SearchCase{"<< a >>", ">>", 1, 6, 0},
                      SearchCase{"<< a >>", ">>", 7, 0, 6}, // start past the last start: clamps backwards
                      SearchCase{"<<a<<b<<", "<<", 0, 1, 7},
                      SearchCase{"<<a<<b<<", "<<", 4, 4, 4},
                      SearchCase{"ab", "abc", 1, 0, 0},      // pattern longer than the buffer
                      SearchCase{"abcabc", "", 1, 0, 0},     // empty pattern
                      SearchCase{"xxabcabx", "abx", 1, 6, 0},
                      SearchCase{"xxabcabx", "abx", 0, 6, 6},
                      SearchCase{"AbAB", "AB", 2, 3, 0},
                      SearchCase{"AbAB", "AB", 3, 3, 3}));   // case-sensitive

TEST(BufferSearch, StartBeyondLastPossibleStartFindsNothingForwards)
{
    const QByteArray buf("abcdef");
    EXPECT_EQ(SearchBufferForward(buf, "ef", 5), 5);
    EXPECT_EQ(SearchBufferForward(buf, "ef", 6), 0);
}

TEST(BufferSearch, BufferLengthLimitsTheMatch)
{
    const QByteArray buf("abcdef");
    // Only the first four bytes count: "ef" lies beyond them.
    EXPECT_EQ(SearchBufferForward(buf.constData(), "ef", 4, 1, 2), 0);
    // "cd" takes bytes 3 and 4, so it just fits the length of 4.
    EXPECT_EQ(SearchBufferForward(buf.constData(), "cd", 4, 1, 2), 3);
}

TEST(BufferSearch, SkipTableFollowsHorspool)
{
    int32_t table[256];
    MakeSkipTable("abca", 4, table);
    // A distance is the pattern length minus 1 minus the byte's last index before the final byte:
    // 4 - 1 - 0 = 3. Counting the final 'a' would give 0, a shift that never advances.
    EXPECT_EQ(table['a'], 3); // the last byte does not count
    EXPECT_EQ(table['b'], 2);
    EXPECT_EQ(table['c'], 1);
    EXPECT_EQ(table['z'], 4);
    try {
        MakeSkipTable("", 0, table);
        FAIL() << "an empty pattern must raise";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "BufferLen is 0");
    }
}

} // namespace
