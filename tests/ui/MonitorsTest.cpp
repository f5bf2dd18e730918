// Placement on monitors, over two offscreen screens of different DPI.

#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/ui/FormBase.h"
#include "core/ui/Translator.h"

#include <QApplication>
#include <QScreen>

using namespace tessivo;
using namespace tessivo::test;

namespace {
// Gives the process two screens side by side: left covers x from 0 to 799 and right from 800 to
// 1999, both with their top at 0.
class MonitorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString config = testTempDir() + "/screens.json";
        writeFileBytes(config, R"({"screens": [
            {"name": "left", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},
            {"name": "right", "x": 800, "y": 0, "width": 1200, "height": 900, "logicalDpi": 144}]})");
        // Qt reads the platform when the application is created, so the variable has to be set
        // before ensureApplication.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
        ensureApplication();
        // An application made earlier in the process keeps the screens it has. The fatal check
        // then ends SetUp, and the test body does not run.
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        left = QGuiApplication::screens()[0];
        right = QGuiApplication::screens()[1];
        Translator().SetProgramFolder(makeProgramFolder());
    }
    QScreen* left = nullptr;
    QScreen* right = nullptr;
};

// A bare form of 300 by 200, small enough to fit on either screen.
class Probe : public TForm {
public:
    explicit Probe(QWidget* owner, const QString& name) : TForm(owner, name)
    {
        resize(300, 200);
        LoadForm();
    }
};
} // namespace

TEST_F(MonitorsTest, FormCentredOnItsOwnerLandsOnTheScreenAskedFor)
{
    Probe owner(nullptr, "OwnerForm");
    owner.move(100, 100); // on the left screen
    Probe child(&owner, "ChildForm");
    // The owner is on the left screen, so centring on it alone would keep the child there. The
    // screen passed in has to win.
    PlaceFormOnMonitor(&child, poOwnerFormCenter, right);
    EXPECT_TRUE(right->availableGeometry().contains(child.frameGeometry()))
        << child.frameGeometry().x() << "," << child.frameGeometry().y();
    PlaceFormOnMonitor(&child, poScreenCenter, right);
    EXPECT_EQ(child.frameGeometry().center(), right->availableGeometry().center());
    // The same offset on another screen.
    child.move(10, 20);
    PlaceFormOnMonitor(&child, poDesigned, right);
    // The form stood at (10, 20) on the left screen, whose origin is (0, 0). The right one starts
    // at x 800, so the same offset gives (810, 20).
    EXPECT_EQ(child.pos(), QPoint(810, 20));
}

TEST_F(MonitorsTest, FurtherFormsGoToTheirDefaultMonitor)
{
    Probe main(nullptr, "MainForm");
    SetMainForm(&main);
    // An x of 900 is beyond the edge at 800, which puts the main form on the right screen.
    main.move(900, 100);
    main.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(main.screen(), right);
    Probe form(nullptr, "SecondForm");
    SetDefaultMonitor(&form, dmMainForm);
    SetFormPosition(&form, poMainFormCenter);
    // This spot is on the left screen, so only following the main form can bring the form to the
    // right one.
    form.move(50, 50);
    PlaceFormOnDefaultMonitor(&form);
    EXPECT_TRUE(right->availableGeometry().contains(form.frameGeometry()));
    Probe desktop(nullptr, "ThirdForm");
    SetDefaultMonitor(&desktop, dmDesktop);
    desktop.move(50, 50);
    PlaceFormOnDefaultMonitor(&desktop);
    // With dmDesktop the form is not tied to the screen of the main form and stays where it was
    // put.
    EXPECT_EQ(desktop.pos(), QPoint(50, 50));
}
