// The East Asian code pages convert through iconv descriptors that each
// thread keeps, one per code page and direction: counted here by standing in
// for iconv_open and iconv_close in front of the C library's.

#include "core/text/Encodings.h"
#include "UtilTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

std::mutex openLock;
std::set<void*> openDescriptors;
thread_local int opensOnThisThread = 0;

} // namespace

// iconv_t is void* in the C library; <iconv.h> is left out so that these
// definitions need not repeat its attributes.
extern "C" void* iconv_open(const char* to, const char* from)
{
    using Open = void* (*)(const char*, const char*);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "iconv_open"));
    void* cd = real(to, from);
    if (cd != reinterpret_cast<void*>(-1)) {
        ++opensOnThisThread;
        const std::lock_guard<std::mutex> guard(openLock);
        openDescriptors.insert(cd);
    }
    return cd;
}

extern "C" int iconv_close(void* cd)
{
    using Close = int (*)(void*);
    static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "iconv_close"));
    {
        const std::lock_guard<std::mutex> guard(openLock);
        openDescriptors.erase(cd);
    }
    return real(cd);
}

namespace {

using namespace tessivo;

struct Sample {
    int codePage;
    QByteArray bytes;
    QString text;
};

// Encodings checked with Python's codecs.
const std::vector<Sample>& samples()
{
    static const std::vector<Sample> s = {
        {932, QByteArray::fromHex("82a093fa967b"), QString::fromUtf16(u"\u3042\u65E5\u672C")},
        {936, QByteArray::fromHex("d6d0cec4"), QString::fromUtf16(u"\u4E2D\u6587")},
        {949, QByteArray::fromHex("c7d1b1b9"), QString::fromUtf16(u"\uD55C\uAD6D")},
        {950, QByteArray::fromHex("a4a4a4e5"), QString::fromUtf16(u"\u4E2D\u6587")},
    };
    return s;
}

// Converts every sample both ways; the number of wrong results.
int convertSamples(int rounds)
{
    int wrong = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const Sample& s : samples()) {
            wrong += CodePageToWideStr(s.bytes, s.codePage) != s.text;
            wrong += WideToCodePageStr(s.text, s.codePage) != s.bytes;
        }
    }
    return wrong;
}

bool isOpen(const std::vector<void*>& descriptors)
{
    const std::lock_guard<std::mutex> guard(openLock);
    for (void* cd : descriptors)
        if (openDescriptors.count(cd))
            return true;
    return false;
}

std::vector<void*> openNow()
{
    const std::lock_guard<std::mutex> guard(openLock);
    return {openDescriptors.begin(), openDescriptors.end()};
}

} // namespace

TEST(CodePageConverters, OneDescriptorPerCodePageAndDirectionKeptByTheThread)
{
    const std::vector<void*> before = openNow();
    int opened = -1, wrong = -1;
    std::vector<void*> threadDescriptors;
    std::thread worker([&] {
        wrong = convertSamples(50);
        opened = opensOnThisThread;
        for (void* cd : openNow())
            if (std::find(before.begin(), before.end(), cd) == before.end())
                threadDescriptors.push_back(cd);
    });
    worker.join();
    EXPECT_EQ(wrong, 0);
    // Four code pages, each to and from UTF-16, over 400 conversions.
    EXPECT_EQ(opened, 8);
    EXPECT_EQ(threadDescriptors.size(), 8u);
    // The thread's descriptors end with it.
    EXPECT_FALSE(isOpen(threadDescriptors));
}

TEST(CodePageConverters, ACutConversionLeavesNothingForTheNext)
{
    // A lead byte at the end, and a lone surrogate half, stop iconv half-way
    // on the thread's descriptor; the next conversion starts afresh.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CodePageToWideStr("\x82", 932), QString(QChar(0xFFFD)));
        EXPECT_EQ(CodePageToWideStr("\xA1", 932), QString(QChar(0xFF61))); // half-width ideographic full stop
        EXPECT_EQ(CodePageToWideStr(QByteArray::fromHex("82a0"), 932), QString(QChar(0x3042)));
        EXPECT_EQ(WideToCodePageStr(QString(QChar(0xD800)), 936), QByteArray("?"));
        EXPECT_EQ(WideToCodePageStr(QString::fromUtf16(u"\u4E2D"), 936), QByteArray::fromHex("d6d0"));
    }
    EXPECT_EQ(convertSamples(1), 0);
}

TEST(CodePageConverters, ThreadsConvertAtOnce)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] { wrong += convertSamples(200); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
