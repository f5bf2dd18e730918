// Start-up under a user locale with a decimal comma: the application object
// takes the user's locale for the C library, the entry code puts the number
// category back to "C" before any branch runs and leaves the rest alone.

#include "core/entry/ProgramEntry.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tessivo;

namespace {

TEST(ProgramStart, BranchesRunWithLocaleFreeNumbersUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    int argc = 1;
    char arg0[] = "PDF-Tessivo";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", 1.5);
    ASSERT_STREQ(buf, "1,5") << "the application object did not take the user's locale";

    struct Seen {
        std::string printed;
        double parsed = 0;
        std::string timeCategory;
        std::string collateCategory;
    } seen;
    ProgramBranches().reader = [&seen](const DispatchDecision&) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", 1.5);
        seen.printed = text;
        seen.parsed = std::strtod("2.5", nullptr);
        seen.timeCategory = std::setlocale(LC_TIME, nullptr);
        seen.collateCategory = std::setlocale(LC_COLLATE, nullptr);
        return int(ExitOk);
    };
    const int rc = RunProgram({"PDF-Tessivo"});
    ProgramBranches().reader = nullptr;
    std::setlocale(LC_ALL, "C");

    EXPECT_EQ(rc, ExitOk);
    EXPECT_EQ(seen.printed, "1.5");
    EXPECT_EQ(seen.parsed, 2.5);
    // Dates and sorting stay the user's.
    EXPECT_EQ(seen.timeCategory, "de_DE.UTF-8");
    EXPECT_EQ(seen.collateCategory, "de_DE.UTF-8");
}

} // namespace
