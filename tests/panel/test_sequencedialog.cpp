// SPDX-License-Identifier: GPL-3.0-or-later
// The sequence dialog (序列): the step table from and to a sequence file,
// a refused cell named by its row, the ramp generator, the preview's
// profile, start / pause / stop against a fake module, and a whole run
// against psu-sim on the line's exchange engine with the trend window
// drawing the profile beside the readings. With PSU_SCREENSHOT_DIR set, that
// run leaves sequence-dialog.png and sequence-trend.png there.
#include "panel/sequencedialog.h"
#include "panel/trendwindow.h"

#include "link/exchangeengine.h"
#include "link/mscomm.h"
#include "psu/requests.h"
#include "seq/engineowner.h"
#include "seq/sequencefile.h"
#include "tests/support/fakemodule.h"
#include "tests/support/simprocess.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}   // namespace

class TestSequenceDialog : public QObject {
    Q_OBJECT
private slots:
    void importAndExport();
    void refusedCellNamesItsRow();
    void rampGenerator();
    void startPauseStop();
    void startDisabledWithoutALine();
    void closingTheDialogSwitchesOff();
    void runAgainstTheSimulator();

private:
    QTemporaryDir dir_;
};

void TestSequenceDialog::importAndExport()
{
    SequenceDialog d;
    QString message;
    d.showMessage = [&](const QString& m) { message = m; };
    const QString in = dir_.filePath(QStringLiteral("in.csv"));
    const QByteArray csv = "voltage_V,current_A,dwell_s,output,ramp\n5.00,1.00,2,on,hold\n12.00,2.00,1.5,on,ramp\n"
                           "3.30,0.50,0.25,off,hold\n";
    writeFile(in, csv);
    QVERIFY(d.importCsv(in));
    QCOMPARE(d.findChild<QTableWidget*>(QStringLiteral("StepTable"))->rowCount(), 3);
    const QString out = dir_.filePath(QStringLiteral("out.csv"));
    QVERIFY(d.exportCsv(out));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), csv);

    // A bad file: the message names its line and column; the table stays.
    writeFile(in, "voltage_V,current_A,dwell_s\n5,1,1\n40,1,1\n");
    QVERIFY(!d.importCsv(in));
    QVERIFY2(message.contains(u"line 3, column 1: voltage_V \"40\" is outside"), qPrintable(message));
    QCOMPARE(d.findChild<QTableWidget*>(QStringLiteral("StepTable"))->rowCount(), 3);
}

void TestSequenceDialog::refusedCellNamesItsRow()
{
    SequenceDialog d;
    auto* table = d.findChild<QTableWidget*>(QStringLiteral("StepTable"));
    table->item(1, 1)->setText(QStringLiteral("1,5"));
    QString why;
    QVERIFY(!d.sequence(&why));
    QVERIFY2(why.startsWith(u"第 2 行: current_A \"1;5\" is not a plain decimal number"), qPrintable(why));
    QCOMPARE(d.statusText(), why);   // shown under the preview as it is typed
}

void TestSequenceDialog::rampGenerator()
{
    SequenceDialog d;
    d.setSteps({});
    d.generateRamp(1, 3, 3, 1.5, 0.5);
    const auto s = d.sequence();
    QVERIFY(s);
    QCOMPARE(s->steps.size(), std::size_t(3));
    const std::uint16_t volts[] = {100, 200, 300};
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(s->steps[std::size_t(k)].voltage, volts[k]);
        QCOMPARE(s->steps[std::size_t(k)].current, std::uint16_t(50));
        QCOMPARE(s->steps[std::size_t(k)].dwellMs, qint64(500));
    }
    // The preview: a point at each step and one at the end.
    QCOMPARE(d.profile().size(), std::size_t(4));
    QCOMPARE(d.profile().at(1).vout, 2.0f);
    QCOMPARE(d.profile().back().ms - d.profile().at(0).ms, qint64(1500));
}

void TestSequenceDialog::startPauseStop()
{
    FakeModule module;
    SequenceDialog d;
    d.lineProvider = [&]() -> seq::LineOwner* { return &module; };
    d.updateStartable();
    QSignalSpy profile(&d, &SequenceDialog::profileRunning);
    QSignalSpy done(&d, &SequenceDialog::finished);
    QVERIFY(d.start());
    QCOMPARE(profile.size(), 1);
    QVERIFY(profile.at(0).at(0).value<const TrendRing*>() == &d.profile());
    QTRY_VERIFY(module.output);
    QTRY_VERIFY(d.statusText().startsWith(u"第 1/3 步"));
    d.pauseOrResume();
    QVERIFY(d.statusText().endsWith(u"（暂停）"));
    d.pauseOrResume();
    d.stop();
    QVERIFY(done.wait());
    QVERIFY2(d.statusText().startsWith(u"已停止：stopped") && d.statusText().endsWith(u"输出已关闭"),
             qPrintable(d.statusText()));
    QVERIFY(!module.output);
    QCOMPARE(profile.size(), 2);   // and nullptr at the end
}

void TestSequenceDialog::startDisabledWithoutALine()
{
    SequenceDialog d;
    auto* start = d.findChild<QPushButton*>(QStringLiteral("StartButton"));
    QVERIFY(!start->isEnabled());
    QVERIFY(!start->toolTip().isEmpty());
    QVERIFY(!d.start());
}

void TestSequenceDialog::closingTheDialogSwitchesOff()
{
    FakeModule module;
    auto* d = new SequenceDialog;
    d->lineProvider = [&]() -> seq::LineOwner* { return &module; };
    d->updateStartable();
    QVERIFY(d->start());
    QTRY_VERIFY(module.output);
    delete d;   // the run stops with the output off, not left on
    QTRY_VERIFY(!module.output);
    QCOMPARE(module.heard.constLast().frame, testcrc::WithCrc(QByteArray::fromHex("010600020000")));
}

void TestSequenceDialog::runAgainstTheSimulator()
{
    SimProcess sim(dir_.path(), {QStringLiteral("--load"), QStringLiteral("10")}, QStringLiteral("ttyDialog"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    comlink::MSComm port;
    port.setDevice(sim.linkPath());
    port.setSettings(QStringLiteral("9600,N,8,1"));
    QCOMPARE(port.setPortOpen(true), int(comlink::MSComm::kErrNone));
    comlink::ExchangeEngine engine(port);
    seq::EngineOwner line(engine, psu::kReplyWindowMs);

    TrendWindow trend;
    trend.resize(760, 420);
    SequenceDialog d;
    d.resize(720, 760);
    d.lineProvider = [&]() -> seq::LineOwner* { return &line; };
    d.updateStartable();
    // Five steps with a ramp, as an operator would set them up: 2 s each
    // (6 s for the screenshots, so that the trend's minute shows them well).
    const QByteArray shots = qgetenv("PSU_SCREENSHOT_DIR");
    const qint64 dwell = shots.isEmpty() ? 2000 : 6000;
    d.setSteps({{500, 100, dwell, true, false},
                {1200, 150, dwell, true, true},
                {1200, 150, dwell, true, false},
                {800, 80, dwell, true, false},
                {300, 50, dwell, true, false}});
    connect(&d, &SequenceDialog::profileRunning, &trend, &TrendWindow::setProfile);
    // The trend fed from the engine's reads, as the window feeds it.
    connect(&engine, &comlink::ExchangeEngine::settled, &trend, [&](const comlink::ExchangeResult& r) {
        if (r.reading)
            trend.addReading(QDateTime::currentMSecsSinceEpoch(), psu::InUnits(r.reading->inputVoltage()),
                             psu::InUnits(r.reading->outputVoltage()), psu::InUnits(r.reading->outputCurrent()));
    });
    trend.show();
    d.show();
    QSignalSpy done(&d, &SequenceDialog::finished);
    QVERIFY(d.start());
    QVERIFY(trend.profile() == &d.profile());
    QTRY_VERIFY_WITH_TIMEOUT(d.statusText().startsWith(u"第 4/5 步"), 5 * dwell);
    if (!shots.isEmpty()) {
        QTest::qWait(int(dwell) / 2);
        QVERIFY(d.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/sequence-dialog.png")));
        QVERIFY(trend.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/sequence-trend.png")));
    }
    QVERIFY(done.wait(int(3 * dwell)));
    QVERIFY2(d.statusText() == QStringLiteral("完成，输出已关闭"), qPrintable(d.statusText()));
    QVERIFY(sim.state().endsWith(QStringLiteral("cc=50 cv=300 output=0")));
    QVERIFY(trend.profile() == nullptr);
}

QTEST_MAIN(TestSequenceDialog)
#include "test_sequencedialog.moc"
