// Floats in XML under a user locale with a decimal comma: the text stays in
// the fixed '.' form and reads back as the number written, also through a file.

#include "core/xml/Xml.h"

#include "TestSupport.h"

#include <QDir>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessivo::xml;

namespace {

struct DecimalCommaScope {
    ~DecimalCommaScope() { std::setlocale(LC_ALL, "C"); }
};

TEST(XmlLocale, FloatsRoundTripUnderADecimalCommaLocale)
{
    DecimalCommaScope restore;
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();

    struct Case {
        double value;
        const char* text;
    } cases[] = {{1.5, "1.5"},
                 {-2.5, "-2.5"},
                 {0.0001, "0.0001"},
                 {1.5e-6, "1.5E-6"},
                 {1e20, "1E20"},
                 {-3.25e-300, "-3.25E-300"},
                 {123456789012345.0, "123456789012345"},
                 {1234567890123456.0, "1.23456789012346E15"},
                 {3.14159265358979, "3.14159265358979"},
                 {0.1 + 0.2, "0.3"}};

    const QString file = tessivo::test::testTempDir() + "/floats.xml";
    {
        TXML doc("r");
        int i = 0;
        for (const Case& c : cases) {
            const std::string name = "f" + std::to_string(i++);
            doc.Root->WriteFloat(name, c.value, -99);
            EXPECT_EQ(doc.Root->ReadString(name, "?"), c.text) << c.text;
        }
        doc.SaveToFile(file);
    }
    TXML back;
    back.LoadFromFile(file);
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(i++);
        EXPECT_NEAR(back.Root->ReadFloat(name, -99), c.value, std::fabs(c.value) * 1e-14) << c.text;
    }

    // Both separators still read, whatever the locale says.
    TXmlNode* n = back.Root->NodeNew("v");
    for (const char* text : {"2.75", "2,75"}) {
        n->SetRawValue(text);
        EXPECT_EQ(n->ValueAsFloat(-1), 2.75) << text;
    }
    n->SetRawValue("1.234,5");
    EXPECT_EQ(n->ValueAsFloat(-1), -1);
}

} // namespace
