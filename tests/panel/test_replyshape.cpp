// SPDX-License-Identifier: GPL-3.0-or-later
// Replies of the wrong shape and replies that come late, through the window
// against the module simulator: a reply is good only as the answer to its own
// request, and what a refused reply carries never reaches a display.
#include "tests/support/panelonsim.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace {
const QString kGood = QStringLiteral("通讯数据正常！");
const QString kBad = QStringLiteral("通讯数据错误！");
constexpr int kWait = PanelOnSim::kWaitMs;

// Module defaults: 24.00 V in, 12.00 V / 0.50 A out, CC 1.00 A, CV 12.00 V, on.
const QStringList kDefaultDisplays{"24.00V", "12.00V", "0.50A", "1.00", "12.00", "ON"};

// The six displays a read reply fills.
QStringList displays(frmmain& w)
{
    return {w.AI_SHOW[0]->text(), w.AI_SHOW[1]->text(), w.AI_SHOW[2]->text(),
            w.Text3->text(),      w.Text4->text(),      w.Command5->text()};
}

// What one reply check saw and showed.
struct Check {
    QString status;
    QString shown;      // Text2: the accepted reply, empty when refused
    QString received;   // every byte received for the request, as hex
};

// The reply bytes the simulator sent for each request it took, as the
// window writes a transcript ("01 03 ... 63 "), from its trace.
QStringList repliesSent(const SimProcess& sim)
{
    QStringList replies;
    for (const QString& line : sim.trace()) {
        const QString tx = line.section(QStringLiteral(" tx="), 1);
        replies << (tx.isEmpty() ? QString() : tx + u' ');
    }
    return replies;
}

}   // namespace

class TestReplyShape : public QObject, PanelOnSim {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void wrongShapeLeavesDisplays_data();
    void wrongShapeLeavesDisplays();
    void offIsNotConfirmedByAnEchoOfOn();
    void offAfterALateEchoOfOn();
    void lateModuleIsOneCycleBehind();

private:
    // Records every reply check as it ends.
    void recordChecks(QList<Check>& checks);
};

void TestReplyShape::init()
{
    QString why;
    QVERIFY2(startPanelOnSim(&why), qPrintable(why));
}

void TestReplyShape::cleanup() { stopPanelOnSim(); }

void TestReplyShape::recordChecks(QList<Check>& checks)
{
    // Connected after the window's own handler: runs once the check is done.
    connect(f->w().Timer1, &QTimer::timeout, this, [this, &checks] {
        const auto& received = f->w().ReceiveHex.text();
        checks << Check{f->w().Message_Show->toPlainText(), f->w().Text2->toPlainText(),
                        QString::fromLatin1(received.data(), qsizetype(received.size()))};
    });
}

void TestReplyShape::wrongShapeLeavesDisplays_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("request");   // what goes on the line
    QTest::addColumn<QString>("reply");     // what the module answers

    QTest::newRow("read answered with one register") << "shortread"
                                                     << "Command3"
                                                     << "01 03 00 00 00 06 C5 C8"
                                                     << "01 03 02 09 60 BE 3C";
    QTest::newRow("read answered with eight registers")
        << "longread"
        << "Command3"
        << "01 03 00 00 00 06 C5 C8"
        << "01 03 10 09 60 02 58 00 64 00 64 04 B0 00 01 00 00 00 00 62 F6";
    QTest::newRow("output off answered with the echo of on") << "wrongecho"
                                                             << "Command5"
                                                             << "01 06 00 02 00 00 28 0A"
                                                             << "01 06 00 02 00 01 E9 CA";
    QTest::newRow("setpoints answered with another quantity") << "wrongecho"
                                                              << "Command2"
                                                              << "01 10 00 00 00 02 04 00 FA 01 F4 D3 89"
                                                              << "01 10 00 00 00 03 80 08";
    QTest::newRow("address change answered with another address") << "wrongecho"
                                                                  << "Command_OK1"
                                                                  << "00 06 00 00 00 01 49 DB"
                                                                  << "00 06 00 00 00 00 88 1B";
}

void TestReplyShape::wrongShapeLeavesDisplays()
{
    QFETCH(QString, fault);
    QFETCH(QString, button);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    frmmain& w = f->w();

    // A good read shows the module as it is...
    QCOMPARE(clickAndJudge(w.Command3), kGood);
    QCOMPARE(displays(w), kDefaultDisplays);
    // ...then the module changes (6 ohm: 6.00 V, 1.00 A out, 02 58 00 64 in a
    // read) and answers wrongly.
    QVERIFY(sim->command(QStringLiteral("load 6")));
    QVERIFY(sim->command(QStringLiteral("fault ") + fault));
    QStringList expected = kDefaultDisplays;
    if (button == QStringLiteral("Command2")) {
        w.Text3->setText(QStringLiteral("2.5"));   // the operator's setpoints
        w.Text4->setText(QStringLiteral("5"));
        expected[3] = QStringLiteral("2.50");
        expected[4] = QStringLiteral("5.00");
    }
    if (button == QStringLiteral("Command5"))
        expected[5] = QStringLiteral("OFF");   // the caption is the state asked, set by the click
    auto* pressed = w.findChild<QPushButton*>(button);
    QVERIFY(pressed);

    QCOMPARE(clickAndJudge(pressed), kBad);
    QCOMPARE(QString::fromStdString(w.ReceiveHex.text()), reply + u' ');
    QCOMPARE(w.Text2->toPlainText(), QString());
    QCOMPARE(displays(w), expected);
    QCOMPARE(sim->requestLog(), (QStringList{"01 03 00 00 00 06 C5 C8", request}));
    QVERIFY(f->messages.isEmpty());
}

void TestReplyShape::offIsNotConfirmedByAnEchoOfOn()
{
    frmmain& w = f->w();
    QCOMPARE(w.Command5->text(), QStringLiteral("OFF"));
    QCOMPARE(clickAndJudge(w.Command5), kGood);   // asks for ON, echoed
    QCOMPARE(w.Text2->toPlainText(), QStringLiteral("01 06 00 02 00 01 E9 CA "));

    // OFF, answered with the echo of ON: the only confirmation says ON.
    QVERIFY(sim->command(QStringLiteral("fault wrongecho")));
    QCOMPARE(clickAndJudge(w.Command5), kBad);
    QCOMPARE(w.Command5->text(), QStringLiteral("OFF"));
    QCOMPARE(w.ReceiveHex.text(), std::string("01 06 00 02 00 01 E9 CA "));
    QCOMPARE(w.Text2->toPlainText(), QString());
    QCOMPARE(sim->requestLog(), (QStringList{"01 06 00 02 00 01 E9 CA", "01 06 00 02 00 00 28 0A"}));
}

void TestReplyShape::offAfterALateEchoOfOn()
{
    // A module 400 ms late: ON's echo arrives within OFF's reply window.
    frmmain& w = f->w();
    QVERIFY(sim->command(QStringLiteral("fault late 400")));
    QList<Check> checks;
    recordChecks(checks);
    w.Command5->click();   // ON
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 1, kWait);
    w.Command5->click();   // OFF, while ON's echo is on its way
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 2, kWait);

    QCOMPARE(checks[0].status, kBad);
    QCOMPARE(checks[0].received, QString());
    QVERIFY2(checks[1].received == QStringLiteral("01 06 00 02 00 01 E9 CA "),
             qPrintable("OFF's window held \"" + checks[1].received
                        + "\", not ON's echo alone (a heavily loaded machine?)"));
    QCOMPARE(checks[1].status, kBad);
    QCOMPARE(checks[1].shown, QString());
    QCOMPARE(w.Command5->text(), QStringLiteral("OFF"));
}

void TestReplyShape::lateModuleIsOneCycleBehind()
{
    // Each reply 400 ms after its request, polled every 333 ms with a 160 ms
    // window: the first check finds nothing, each later one the reply to the
    // request before its own (Modbus RTU carries no transaction number).
    frmmain& w = f->w();
    QVERIFY(sim->command(QStringLiteral("fault late 400")));
    QList<Check> checks;
    recordChecks(checks);
    w.Command_OK3->click();
    QTRY_VERIFY_WITH_TIMEOUT(checks.size() >= 3, 5000);
    // The module changes between two requests: its readings show one cycle late.
    QVERIFY(sim->command(QStringLiteral("load 6")));
    const int changedAfter = int(checks.size());
    QTRY_VERIFY_WITH_TIMEOUT(checks.size() >= changedAfter + 3, 5000);
    w.Command_OK3->click();
    QTRY_VERIFY_WITH_TIMEOUT(sim->trace().size() >= checks.size(), kWait);

    const QStringList sent = repliesSent(*sim);
    QCOMPARE(checks[0].status, kBad);
    QCOMPARE(checks[0].shown, QString());
    bool sawChange = false;
    for (int j = 1; j < checks.size(); ++j) {
        QCOMPARE(checks[j].status, kGood);
        QCOMPARE(checks[j].shown, sent[j - 1]);   // the previous request's reply
        if (sent[j] != sent[j - 1]) {
            sawChange = true;
            QVERIFY(checks[j].shown != sent[j]);
        }
    }
    QVERIFY(sawChange);
    QCOMPARE(w.AI_SHOW[1]->text(), QStringLiteral("6.00V"));
    QVERIFY(f->messages.isEmpty());
}

QTEST_MAIN(TestReplyShape)
#include "test_replyshape.moc"
