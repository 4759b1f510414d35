// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window and the serial-devices dialog open beside the main
// window: right of it when the screen has room, else left, else below, and
// never over its controls. First the rule as a table, then the real windows
// on an X server of their own, their geometry read back from it.
#include "panel/devicedialog.h"
#include "panel/frmmain.h"
#include "panel/paneltools.h"
#include "panel/placement.h"
#include "panel/trendwindow.h"
#include "tests/support/panelfixture.h"
#include "tests/support/x11session.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

// Checks placement::Beside first as plain arithmetic on rectangles, then through the main window,
// whose trend window or device dialog must land where the same gap puts it. Each data function
// supplies rows, and the test after it runs once per row. The window test needs an X session and
// is skipped without one. It settles the main window first, opens the other beside it, and then
// compares frame rectangles.
class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void beside_data();
    void beside();
    void opensBeside_data();
    void opensBeside();
};

void TestPlacement::beside_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("expected");
    const QRect hd(0, 0, 1920, 1080);
    const QRect sxga(0, 0, 1280, 1024);
    QTest::newRow("right, level with the top")
        << QRect(100, 100, 640, 342) << QSize(500, 400) << QSize(300, 200) << hd << QRect(748, 100, 500, 400);
    // Level with the main window it would end at 900 + 400 = 1300, so its top rises to 1080 - 400
    // = 680.
    QTest::newRow("right, raised to stay on the screen")
        << QRect(100, 900, 640, 170) << QSize(500, 400) << QSize(300, 200) << hd << QRect(748, 680, 500, 400);
    QTest::newRow("left: no room on the right")
        << QRect(1200, 100, 640, 342) << QSize(500, 400) << QSize(300, 200) << hd << QRect(692, 100, 500, 400);
    // Each side has 320 - 8 = 312 free columns, enough for the minimum width of 300 but not for
    // 500. Full size below therefore wins over a narrowed window at the side.
    QTest::newRow("below: no room at either side")
        << QRect(320, 0, 640, 342) << QSize(500, 400) << QSize(300, 200) << sxga << QRect(320, 350, 500, 400);
    QTest::newRow("below, moved left to stay on the screen")
        << QRect(600, 0, 640, 342) << QSize(700, 400) << QSize(300, 200) << sxga << QRect(580, 350, 700, 400);
    // Below starts at 719 and leaves 361 rows, too few for 480. Both sides leave 632 columns, at
    // least the minimum 600, so the right is taken and only the width shrinks.
    QTest::newRow("right, narrower: room for its minimum only")
        << QRect(640, 369, 640, 342) << QSize(900, 480) << QSize(600, 300) << hd << QRect(1288, 369, 632, 480);
    QTest::newRow("below, lower: room for its minimum only")
        << QRect(320, 0, 640, 342) << QSize(900, 800) << QSize(600, 300) << sxga << QRect(320, 350, 900, 674);
    // Below would leave 121 rows and either side 72 columns. At its minimum size the window sits
    // on the bottom edge, 600 - 300 = 300, still covering part of the main window.
    QTest::newRow("a screen with room nowhere: the least cover, at its minimum")
        << QRect(80, 129, 640, 342) << QSize(900, 480) << QSize(600, 300) << QRect(0, 0, 800, 600)
        << QRect(80, 300, 600, 300);
    QTest::newRow("a second screen's coordinates") << QRect(2020, 100, 640, 342) << QSize(500, 400) << QSize(300, 200)
                                                   << QRect(1920, 0, 1920, 1080) << QRect(2668, 100, 500, 400);
}

void TestPlacement::beside()
{
    QFETCH(QRect, main);
    QFETCH(QSize, wanted);
    QFETCH(QSize, minimum);
    QFETCH(QRect, screen);
    QFETCH(QRect, expected);
    const QRect got = placement::Beside(main, wanted, minimum, screen);
    QCOMPARE(got, expected);
    // Holds for the last resort too, where overlap is accepted, so overlap is not checked here.
    QVERIFY(screen.contains(got));
}

void TestPlacement::opensBeside_data()
{
    QTest::addColumn<QPoint>("mainAt");
    QTest::addColumn<bool>("dialog");    // the serial-devices dialog, else the trend window
    QTest::addColumn<QString>("side");   // right, left, below, or beside: any that does not cover
    for (bool dialog : {false, true}) {
        const char* what = dialog ? "devices dialog" : "trend window";
        QTest::addRow("%s right of a window at the left edge", what) << QPoint(0, 100) << dialog << "right";
        QTest::addRow("%s left of a window at the right edge", what) << QPoint(1280, 100) << dialog << "left";
        QTest::addRow("%s below a window at the top", what) << QPoint(640, 0) << dialog << "below";
        QTest::addRow("%s beside a centred window", what) << QPoint(640, 369) << dialog << "beside";
    }
}

void TestPlacement::opensBeside()
{
    QFETCH(QPoint, mainAt);
    QFETCH(bool, dialog);
    QFETCH(QString, side);
    X11Session& x11 = X11Session::instance();
    if (!x11.isReady())
        QSKIP(qPrintable(x11.errorString()));

    PanelFixture fx;
    PanelTools tools(fx.w());
    // An empty list keeps the dialog independent of the serial ports of the machine running the
    // test.
    fx.w().listSerialDevices = [] { return QList<comlink::SerialDevice>{}; };
    fx.w().move(mainAt);
    fx.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&fx.w()));
    // The X server applies a move asynchronously, and the expected side depends on where the main
    // window really is.
    QTRY_COMPARE(fx.w().frameGeometry().topLeft(), mainAt);

    QWidget* other = nullptr;
    if (dialog) {
        fx.w().showDeviceDialog();
        other = fx.w().deviceDialog();
    } else {
        tools.showTrend();
        other = tools.trendWindow();
    }
    QVERIFY(other);
    QVERIFY(QTest::qWaitForWindowExposed(other));
    const QRect main = fx.w().frameGeometry();
    const QRect screen = fx.w().screen()->availableGeometry();
    // The frame is read again on each try, because the window can still be moving after it is
    // exposed.
    QTRY_VERIFY2(!other->frameGeometry().intersects(main),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 over the main window")
                                .arg(other->frameGeometry().x())
                                .arg(other->frameGeometry().y())
                                .arg(other->frameGeometry().width())
                                .arg(other->frameGeometry().height())));
    const QRect r = other->frameGeometry();
    QVERIFY(screen.contains(r));
    // QRect::right() is the last column inside, hence the 1: from x 100 and width 640 it is 739,
    // and the free space starts at 740. "beside" matches no branch and rests on the two checks
    // above.
    if (side == u"right")
        QCOMPARE(r.left(), main.right() + 1 + placement::kGap);
    else if (side == u"left")
        QCOMPARE(r.right(), main.left() - 1 - placement::kGap);
    else if (side == u"below")
        QCOMPARE(r.top(), main.bottom() + 1 + placement::kGap);
    x11.screenshotIfFailed(QStringLiteral("tst_panel_placement"));
    if (dialog)
        other->close();
}

// The positions in opensBeside_data are chosen for this screen size.
X11_TEST_MAIN_APP(TestPlacement, QApplication, "1920x1080x24")
#include "test_placement.moc"
