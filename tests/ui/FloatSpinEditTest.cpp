// The float spin edit as a person uses it: typed text, the arrow keys and
// leaving the edit, under QTest; its numbers written with '.' whatever the
// locale; and the probe's floatspin command that drives the same edit.

#include "core/ui/FloatSpinEdit.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace tessivo;
using namespace tessivo::test;

namespace {

class TCountingSpinEdit : public TFloatSpinEdit {
public:
    int Beeps = 0;

protected:
    void Beep() override { ++Beeps; }
};

// A window with the edit and another control to move the focus to.
class FloatSpinEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        edit = new TCountingSpinEdit;
        other = new QLineEdit;
        layout->addWidget(edit);
        layout->addWidget(other);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void type(const QString& text)
    {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    void leave()
    {
        other->setFocus();
        QApplication::processEvents();
        ASSERT_FALSE(edit->hasFocus());
    }
    void key(Qt::Key k)
    {
        edit->setFocus();
        QTest::keyClick(edit, k);
    }
    std::unique_ptr<QWidget> window;
    TCountingSpinEdit* edit = nullptr;
    QLineEdit* other = nullptr;
};

} // namespace

TEST_F(FloatSpinEdit, TypedValuesAreBroughtIntoRangeWhenTheEditIsLeft)
{
    const struct {
        float min, max;
        const char* typed;
        const char* shown;
    } cases[] = {
        {0.01f, 0, "0.001", "0.01"}, // below the minimum
        {0.01f, 0, "5", "5"},        // a maximum below the minimum is none
        {0, 0, "-7.5", "-7.5"},      // equal bounds: no range
        {0, 10, "12", "10.00"},      // above the maximum
        {0, 10, "3.25", "3.25"},     // in range: left as typed
        {1, 10, "abc", "abc"},       // no number reads as the minimum, which is in range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->MinValue = c.min;
        edit->MaxValue = c.max;
        type(c.typed);
        EXPECT_EQ(edit->Text(), c.typed);
        leave();
        EXPECT_EQ(edit->Text(), c.shown);
    }
}

TEST_F(FloatSpinEdit, ArrowsStepByTheIncrementAndBeepWhenReadOnly)
{
    edit->MinValue = 0.01f;
    edit->MaxValue = 0;
    edit->Increment = 0.5f;
    type("abc");
    key(Qt::Key_Up);
    EXPECT_EQ(edit->Text(), "0.51"); // the minimum plus the increment
    key(Qt::Key_Up);
    EXPECT_EQ(edit->Text(), "1.01");
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(edit->Text(), "0.01"); // not below the minimum
    edit->MinValue = 0;
    edit->MaxValue = 1;
    type("0.9");
    key(Qt::Key_Up);
    EXPECT_EQ(edit->Text(), "1.00");
    EXPECT_EQ(edit->Beeps, 0);

    edit->setReadOnly(true);
    key(Qt::Key_Down);
    edit->stepUp();
    EXPECT_EQ(edit->Text(), "1.00");
    EXPECT_EQ(edit->Beeps, 2);
}

TEST_F(FloatSpinEdit, NumbersAreWrittenWithAPointInEveryLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const struct {
        double value;
        const char* text;
    } cases[] = {{1.5, "1.50"},         {0, "0.00"},         {-0.001, "0.00"},        {1234.567, "1234.57"},
                 {9999.99, "9999.99"}, {12345, "1.235E4"}, {-12345.678, "-1.235E4"}, {1e20, "1E20"}};
    for (const auto& c : cases)
        EXPECT_EQ(TFloatSpinEdit::FormatValue(c.value), c.text) << c.value;
    edit->SetValue(2.25f);
    EXPECT_EQ(edit->Text(), "2.25");
    EXPECT_FLOAT_EQ(edit->Value(), 2.25f);
    type("2,5");
    EXPECT_EQ(edit->Value(), edit->MinValue) << "a comma is no decimal separator here";
    QLocale::setDefault(before);
}

TEST(FloatSpinProbe, PrintsTheTextAfterEachStep)
{
    const ProcessResult r = runProbe({"floatspin", "--min", "0.01", "--max", "0", "--inc", "0.5", "type:abc", "up",
                                      "type:0.001", "blur", "type:5", "blur"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "abc\n0.51\n0.001\n0.01\n5\n5\n");
    const ProcessResult ro = runProbe({"floatspin", "--readonly", "type:2", "down"});
    EXPECT_EQ(ro.out, "2\n2\nbeep\n");
    EXPECT_EQ(runProbe({"floatspin", "sideways"}).exitCode, 1);
}
