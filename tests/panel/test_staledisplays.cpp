// SPDX-License-Identifier: GPL-3.0-or-later
// After a failed check the value displays keep their values but are drawn
// dimmed, their tooltip saying since when they are old, until the next
// accepted read reply; through the window against the module simulator.
#include "panel/layout.h"
#include "panel/staledisplays.h"
#include "tests/support/panelonsim.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace {
// The two verdicts that clickAndJudge() is compared with: kGood once a reply is accepted, kBad
// once its check has failed.
const QString kGood = QStringLiteral("通讯数据正常！");
const QString kBad = QStringLiteral("通讯数据错误！");

// A palette holds a colour for each group, so the default looks at Active alone; a caller that
// cares about the others has to ask for them.
QColor TextColour(const QLabel* l, QPalette::ColorGroup g = QPalette::Active)
{
    return l->palette().color(g, QPalette::WindowText);
}

}   // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every row gets
// its own start of panel and simulator. A fault, though, holds within a row until "fault none".
class TestStaleDisplays : public QObject, PanelOnSim {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void failedCheckDimsUntilNextRead_data();
    void failedCheckDimsUntilNextRead();
    void writeEchoLeavesThemOld();
    void nothingShownNothingDimmed();
    void tooltipNamesTheTimes();

private:
    void expectFresh(const QStringList& texts);
    QStringList texts() const;
};

// When this fails, Qt Test leaves out the test function that would follow, so the tests need not
// check that panel and simulator are there.
void TestStaleDisplays::init()
{
    QString why;
    QVERIFY2(startPanelOnSim(&why), qPrintable(why));
}

void TestStaleDisplays::cleanup() { stopPanelOnSim(); }

QStringList TestStaleDisplays::texts() const
{
    frmmain& w = f->w();
    return {w.AI_SHOW[0]->text(), w.AI_SHOW[1]->text(), w.AI_SHOW[2]->text()};
}

// The QCOMPAREs return from this helper only: after a failure the calling test runs on, though it
// is counted as failed. All three colour groups are checked because a window without the focus is
// drawn with Inactive.
void TestStaleDisplays::expectFresh(const QStringList& expected)
{
    for (int i = 0; i < 3; ++i) {
        const QLabel* d = f->w().AI_SHOW[std::size_t(i)];
        QCOMPARE(d->text(), expected.at(i));
        for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(TextColour(d, g), layout::kDisplayText);
        QCOMPARE(d->palette().color(QPalette::Window), layout::kDisplayBack);
        QVERIFY(d->toolTip().isEmpty());
    }
}

// Four ways for a read to fail, from no bytes at all to a well-formed reply of the wrong kind; the
// displays must treat them alike.
void TestStaleDisplays::failedCheckDimsUntilNextRead_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("no reply") << "silent";
    QTest::newRow("wrong CRC") << "badcrc";
    QTest::newRow("exception reply") << "exception";
    QTest::newRow("reply one register short") << "shortread";
}

// Runs good, bad, bad, good on one window, since each stage is judged against what the stage
// before left in the displays.
void TestStaleDisplays::failedCheckDimsUntilNextRead()
{
    QFETCH(QString, fault);
    frmmain& w = f->w();
    QCOMPARE(clickAndJudge(w.Command3), kGood);
    const QStringList shown = texts();
    QCOMPARE(shown, (QStringList{"24.00V", "12.00V", "0.50A"}));
    expectFresh(shown);

    QVERIFY(sim->command("fault " + fault));
    QCOMPARE(clickAndJudge(w.Command3), kBad);
    for (const QLabel* d : w.AI_SHOW) {
        QCOMPARE(TextColour(d), kDisplayStaleText);
        QCOMPARE(TextColour(d, QPalette::Inactive), kDisplayStaleText);
        QVERIFY2(d->toolTip().startsWith(QStringLiteral("旧读数：读于 ")), qPrintable(d->toolTip()));
        QCOMPARE(d->palette().color(QPalette::Window), layout::kDisplayBack);   // only the text dims
    }
    // Compared with the copy taken before the fault, so blanking or overwriting a value on failure
    // would show here.
    QCOMPARE(texts(), shown);   // the values stay what was accepted

    // A second failure keeps the first one's time.
    const QString tip = w.AI_SHOW[0]->toolTip();
    // The fault is still set, so this read fails too. The tooltip is compared as a whole: neither
    // of its times may move.
    QCOMPARE(clickAndJudge(w.Command3), kBad);
    QCOMPARE(w.AI_SHOW[0]->toolTip(), tip);

    QVERIFY(sim->command("fault none"));
    // A changed load makes the new reading tell itself from the old: 12.00 V over 12 gives 1.00 A
    // where 0.50 A stood, so fresh colours over an old value would not pass.
    QVERIFY(sim->command("load 12"));
    QCOMPARE(clickAndJudge(w.Command3), kGood);
    expectFresh({"24.00V", "12.00V", "1.00A"});
}

// A good verdict alone must not clear the dimming; only a reply that brings new values may.
void TestStaleDisplays::writeEchoLeavesThemOld()
{
    frmmain& w = f->w();
    QCOMPARE(clickAndJudge(w.Command3), kGood);
    QVERIFY(sim->command("fault silent"));
    QCOMPARE(clickAndJudge(w.Command3), kBad);
    QVERIFY(sim->command("fault none"));
    // The output switch's echo is accepted but shows no reading.
    QCOMPARE(clickAndJudge(w.Command5), kGood);
    for (const QLabel* d : w.AI_SHOW)
        QCOMPARE(TextColour(d), kDisplayStaleText);
    QCOMPARE(clickAndJudge(w.Command3), kGood);
    for (const QLabel* d : w.AI_SHOW)
        QCOMPARE(TextColour(d), layout::kDisplayText);
}

// No read has succeeded since init(), so there is no old value to mark: the failure leaves normal
// colours, empty texts and no tooltip.
void TestStaleDisplays::nothingShownNothingDimmed()
{
    frmmain& w = f->w();
    QVERIFY(sim->command("fault silent"));
    QCOMPARE(clickAndJudge(w.Command3), kBad);
    expectFresh({"", "", ""});
}

// Calls Tooltip() with fixed times, without the clock: read at 14:03:07 and failed at 14:03:12,
// both of one day, must give times without a date.
void TestStaleDisplays::tooltipNamesTheTimes()
{
    const QDateTime read(QDate(2026, 12, 22), QTime(14, 3, 7));
    const QDateTime failed = read.addSecs(5);
    QCOMPARE(StaleDisplays::Tooltip(read.toMSecsSinceEpoch(), failed.toMSecsSinceEpoch(), failed.toMSecsSinceEpoch()),
             QStringLiteral("旧读数：读于 %1，自 %2 起通讯数据错误")
                 .arg(read.toString(QStringLiteral("HH:mm:ss")), failed.toString(QStringLiteral("HH:mm:ss"))));
    // A reading of another day carries its date.
    const QDateTime yesterday = read.addDays(-1);
    const QString tip = StaleDisplays::Tooltip(yesterday.toMSecsSinceEpoch(), failed.toMSecsSinceEpoch(),
                                               failed.toMSecsSinceEpoch());
    QVERIFY2(tip.contains(yesterday.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))), qPrintable(tip));
}

QTEST_MAIN(TestStaleDisplays)
#include "test_staledisplays.moc"
