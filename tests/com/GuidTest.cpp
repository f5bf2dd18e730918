/*
 * Checks GUID text conversion both ways: formatting to braced text, parsing UTF-16 and narrow
 * text, and the Windows-style functions over the same 38-character form. Two constants spelled out
 * field by field are the reference values, so a formatting error and a matching parsing error
 * cannot hide each other. The tests share nothing but these constants and can run in any order.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

using namespace tessivo::platform;

namespace {

constexpr GUID kIUnknownBytes{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kSample{0x5B9B7D94, 0xB897, 0x4C9B, {0x81, 0x01, 0x85, 0xA1, 0xF7, 0x39, 0x5D, 0x5A}};

TEST(Guid, TextIsBracedUpperCaseInFieldOrder)
{
    // The first three fields print as numbers, but Data4 prints byte by byte: 0x81 and 0x01 form
    // the group 8101, and the other six bytes form the last group.
    EXPECT_EQ(guidToString(kSample), QStringLiteral("{5B9B7D94-B897-4C9B-8101-85A1F7395D5A}"));
    // Mostly zero fields show that leading zeros are kept: a field of 0 still takes its full 8 or
    // 4 digits.
    EXPECT_EQ(guidToString(kIUnknownBytes), QStringLiteral("{00000000-0000-0000-C000-000000000046}"));
    EXPECT_EQ(guidToString(GUID_NULL), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    const GUID allOnes{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    EXPECT_EQ(guidToString(allOnes), QStringLiteral("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"));
}

TEST(Guid, ParsesEitherCaseAndRoundTrips)
{
    const auto lower = guidFromString(QStringView(u"{5b9b7d94-b897-4c9b-8101-85a1f7395d5a}"));
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(*lower, kSample);
    const auto upper = guidFromString(std::string_view("{5B9B7D94-B897-4C9B-8101-85A1F7395D5A}"));
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(*upper, kSample);
    EXPECT_EQ(guidFromString(guidToString(kIUnknownBytes)), kIUnknownBytes);
    // Being in a static_assert, this also proves that guidLiteral can be evaluated at compile
    // time.
    static_assert(guidLiteral("{00000000-0000-0000-C000-000000000046}") == kIUnknownBytes);
}

TEST(Guid, MalformedTextsAreRefused)
{
    const char16_t* bad[] = {
        u"",
        u"5B9B7D94-B897-4C9B-8101-85A1F7395D5A",     // no braces
        u"{5B9B7D94-B897-4C9B-8101-85A1F7395D5A",    // no closing brace
        u"(5B9B7D94-B897-4C9B-8101-85A1F7395D5A)",   // other brackets
        u"{5B9B7D94B897-4C9B-8101-85A1F7395D5A0}",   // dash moved
        u"{5B9B7D94-B897-4C9B-810185A1F7395D5A}",    // a dash missing
        u"{5B9B7D94-B897-4C9B-8101-85A1F7395D5A}x",  // trailing text
        u" {5B9B7D94-B897-4C9B-8101-85A1F7395D5A}",  // leading blank
        u"{5B9B7D9G-B897-4C9B-8101-85A1F7395D5A}",   // not hexadecimal
        u"{5B9B7D94-B897-4C9B-8101-85A1F7395D5 }",   // blank inside
        u"{+B9B7D94-B897-4C9B-8101-85A1F7395D5A}",   // sign
        u"{5B9B7D94-B897-4C9B-8101-85A1F7395D\u0665A}", // non-ASCII digit
        u"{5B9B7D94-B897-4C9B-8101-85A1F7395D5A5}",  // one digit too many
    };
    for (const char16_t* t : bad) {
        const QStringView v(t);
        EXPECT_FALSE(guidFromString(v).has_value()) << QString(v.toString()).toStdString();
        // Starts from a known value so that a partial write before the refusal would show.
        CLSID out = kSample;
        EXPECT_EQ(CLSIDFromString(t, &out), CO_E_CLASSSTRING) << QString(v.toString()).toStdString();
        EXPECT_EQ(out, kSample) << "a refused text leaves the target as it was";
        EXPECT_EQ(IIDFromString(t, &out), CO_E_IIDSTRING);
    }
    // The length and dashes are right here, so only the digit check can refuse it. The byte 0xC3
    // is negative where char is signed.
    EXPECT_FALSE(guidFromString(std::string_view("{5B9B7D94-B897-4C9B-8101-85A1F7395D5\xC3}")).has_value());
}

TEST(Guid, WindowsConversions)
{
    CLSID c{};
    EXPECT_EQ(CLSIDFromString(u"{5b9b7d94-b897-4c9b-8101-85a1f7395d5a}", &c), S_OK);
    EXPECT_EQ(c, kSample);
    EXPECT_EQ(CLSIDFromString(nullptr, &c), E_INVALIDARG);

    // The text has 32 digits, 4 dashes and 2 braces, 38 in all; the terminator makes 39, and the
    // returned length counts it.
    WCHAR buf[39];
    EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0) << "no room for the terminator";
    EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
    EXPECT_EQ(QString::fromUtf16(buf), QStringLiteral("{5B9B7D94-B897-4C9B-8101-85A1F7395D5A}"));
}

TEST(Guid, OrderAndHashSeeEveryField)
{
    GUID a = kSample, b = kSample;
    // Changes the lowest bit of the last byte, and further down the highest bit of the first
    // field, so a comparison that skips either end fails.
    b.Data4[7] ^= 1;
    EXPECT_NE(a, b);
    EXPECT_TRUE((a < b) != (b < a));
    EXPECT_NE(std::hash<GUID>{}(a), std::hash<GUID>{}(b));
    b = kSample;
    b.Data1 ^= 0x80000000u;
    EXPECT_NE(a, b);
}

} // namespace
