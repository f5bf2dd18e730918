// The automation service's values on the bus: the narrower types a script
// language makes (Byte, Integer, Single, Currency) arrive as the numbers
// they hold, Currency as its value and not its count of ten-thousandths.

#include "shellsvc/automation/AutomationService.h"

#include <gtest/gtest.h>

using namespace tessivo;
using scripting::Variant;

TEST(AutomationValues, NarrowTypesReachTheBusAsTheirNumbers)
{
    struct Case {
        Variant value;
        QMetaType::Type type;
        QVariant expected;
    };
    const Case cases[] = {
        {Variant::fromI2(-5), QMetaType::Int, -5},
        {Variant::fromUI1(200), QMetaType::Int, 200},
        {Variant::fromR4(0.5f), QMetaType::Double, 0.5},
        {Variant::fromCurrency(12345), QMetaType::Double, 1.2345},
        {Variant::fromCurrency(-50000000), QMetaType::Double, -5000.0},
        {Variant::fromBool(true), QMetaType::Bool, true},
        {Variant::null(), QMetaType::QString, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toText().toStdString());
        const QVariant bus = shellsvc::AutomationScalarToBus(c.value);
        EXPECT_EQ(bus.userType(), int(c.type));
        EXPECT_EQ(bus, c.expected);
    }
    EXPECT_FALSE(shellsvc::AutomationScalarToBus(Variant::fromArray(scripting::SafeArray::fromValues({}))).isValid());
    EXPECT_FALSE(shellsvc::AutomationScalarToBus(Variant::fromDispatch(nullptr)).isValid());
}
