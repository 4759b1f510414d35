// SPDX-License-Identifier: GPL-3.0-or-later
// One request at a time against the module simulator: what is accepted,
// shown and decoded, and what is rejected and never shown.
#include "tests/support/panelonsim.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace {
// clickAndJudge returns the text of the verdict, which the tests compare with these two.
const QString kGood = QStringLiteral("通讯数据正常！");
const QString kBad = QStringLiteral("通讯数据错误！");
constexpr int kWait = PanelOnSim::kWaitMs;
}   // namespace

// The PanelOnSim base provides the window (f), the simulator (sim) and clickAndJudge. QtTest runs
// init and cleanup around each test function and each data row, so a fault or changed address does
// not reach the next one.
class TestTransaction : public QObject, PanelOnSim {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readIsDecoded();
    void writeRepliesLeaveDisplays();
    void faultsAreRejected_data();
    void faultsAreRejected();
    void splitReplyIsAccepted();
    void lateReplyIsNeverShown();
    void broadcastEchoAndNewAddress();
    void quickSuccessionJudgesTheSecond();
    void babblingCostsNoMemory();
    void moduleVanishesAndComesBack();

private:
};

void TestTransaction::init()
{
    // Carries the cause of a failed start into the test report.
    QString why;
    QVERIFY2(startPanelOnSim(&why), qPrintable(why));
}

void TestTransaction::cleanup() { stopPanelOnSim(); }

void TestTransaction::readIsDecoded()
{
    QCOMPARE(clickAndJudge(f->w().Command3), kGood);
    // 17 bytes, each written as two digits and a space: 51 characters including the trailing
    // space.
    QCOMPARE(f->w().Text2->toPlainText(), QStringLiteral("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63 "));
    QCOMPARE(f->w().AI_SHOW[0]->text(), QStringLiteral("24.00V"));
    QCOMPARE(f->w().AI_SHOW[1]->text(), QStringLiteral("12.00V"));
    QCOMPARE(f->w().AI_SHOW[2]->text(), QStringLiteral("0.50A"));
    QCOMPARE(f->w().Text3->text(), QStringLiteral("1.00"));
    QCOMPARE(f->w().Text4->text(), QStringLiteral("12.00"));
    QCOMPARE(f->w().Command5->text(), QStringLiteral("ON"));
    // Comparing the whole log also proves that one click sent one request.
    QCOMPARE(sim->requestLog(), QStringList{"01 03 00 00 00 06 C5 C8"});
}

void TestTransaction::writeRepliesLeaveDisplays()
{
    // A marker no reading could produce, so a display that was written to is recognised.
    for (QLabel* l : f->w().AI_SHOW)
        l->setText("-");
    f->w().Text3->setText("2");
    f->w().Text4->setText("6");
    QCOMPARE(clickAndJudge(f->w().Command2), kGood);
    // Eight reply bytes at three characters each.
    QCOMPARE(f->w().Text2->toPlainText().size(), 24);
    QVERIFY(f->w().Text2->toPlainText().startsWith("01 10 00 00 00 02 "));
    QCOMPARE(f->w().AI_SHOW[1]->text(), QStringLiteral("-"));
    // The typed "2" has become "2.00", while the displays keep their marker.
    QCOMPARE(f->w().Text3->text(), QStringLiteral("2.00"));

    // The caption reads OFF at start; the first click asks for ON (already on).
    QCOMPARE(clickAndJudge(f->w().Command5), kGood);
    QCOMPARE(f->w().Text2->toPlainText(), QStringLiteral("01 06 00 02 00 01 E9 CA "));
    // The accepted ON turned the caption, so this second click asks for OFF.
    QCOMPARE(clickAndJudge(f->w().Command5), kGood);
    QCOMPARE(f->w().Command5->text(), QStringLiteral("OFF"));
    QCOMPARE(f->w().AI_SHOW[1]->text(), QStringLiteral("-"));

    // The module took both writes: 2 A limit, 6 V, output off.
    QCOMPARE(clickAndJudge(f->w().Command3), kGood);
    QCOMPARE(f->w().Text3->text(), QStringLiteral("2.00"));
    QCOMPARE(f->w().Text4->text(), QStringLiteral("6.00"));
    // With the output off the measured voltage is zero, although the voltage setting above reads
    // 6.00.
    QCOMPARE(f->w().AI_SHOW[1]->text(), QStringLiteral("0.00V"));
    QCOMPARE(f->w().Command5->text(), QStringLiteral("OFF"));
}

void TestTransaction::faultsAreRejected_data()
{
    // The name is sent to the simulator as "fault" followed by this word.
    QTest::addColumn<QString>("fault");
    QTest::newRow("silent") << "silent";
    QTest::newRow("wrong CRC") << "badcrc";
    QTest::newRow("exception") << "exception";
    QTest::newRow("noise before the reply") << "noise";
}

void TestTransaction::faultsAreRejected()
{
    QFETCH(QString, fault);
    for (QLabel* l : f->w().AI_SHOW)
        l->setText("-");
    QVERIFY(sim->command("fault " + fault));
    QCOMPARE(clickAndJudge(f->w().Command3), kBad);
    // The bytes of a rejected reply are not shown either.
    QCOMPARE(f->w().Text2->toPlainText(), QString());
    QCOMPARE(f->w().AI_SHOW[0]->text(), QStringLiteral("-"));
    QCOMPARE(f->w().Text3->text(), QStringLiteral("2.50"));   // as opening left it
    // An accepted read would have turned this to ON, as in readIsDecoded.
    QCOMPARE(f->w().Command5->text(), QStringLiteral("OFF"));
}

void TestTransaction::splitReplyIsAccepted()
{
    QVERIFY(sim->command("fault split"));
    QCOMPARE(clickAndJudge(f->w().Command3), kGood);
    QCOMPARE(f->w().AI_SHOW[0]->text(), QStringLiteral("24.00V"));
}

// The check finds no complete reply and rejects; the 51 characters awaited below are the 17 bytes
// of the read reply coming in afterwards.
void TestTransaction::lateReplyIsNeverShown()
{
    QVERIFY(sim->command("fault late"));
    QCOMPARE(clickAndJudge(f->w().Command3), kBad);
    // The reply's bytes still arrive and are appended, but nothing shows them.
    QTRY_COMPARE_WITH_TIMEOUT(f->w().ReceiveHex.length(), std::size_t(51), kWait);
    QCOMPARE(f->w().Text2->toPlainText(), QString());
    QCOMPARE(f->w().AI_SHOW[0]->text(), QString());
    // The verdict stands even though a complete reply is in by now.
    QCOMPARE(f->w().Message_Show->toPlainText(), kBad);
}

void TestTransaction::broadcastEchoAndNewAddress()
{
    // Combo_Addr[0] is the address to assign; Combo_Addr[2] is the one that reads are sent to.
    f->w().Combo_Addr[0]->setEditText("2");
    QCOMPARE(clickAndJudge(f->w().Command_OK1), kGood);
    QCOMPARE(f->w().Text2->toPlainText(), QStringLiteral("00 06 00 00 00 02 09 DA "));
    // The address command leaves the target at 1, so the next read goes unanswered until it is set
    // to 2 by hand.
    QCOMPARE(f->w().Combo_Addr[2]->currentText(), QStringLiteral("1"));
    // The module now listens at 2 only.
    QCOMPARE(clickAndJudge(f->w().Command3), kBad);
    f->w().Combo_Addr[2]->setEditText("2");
    QCOMPARE(clickAndJudge(f->w().Command3), kGood);
    QVERIFY(f->w().Text2->toPlainText().startsWith("02 03 0C 09 60 "));
}

void TestTransaction::quickSuccessionJudgesTheSecond()
{
    // Timer1's timeout is what runs a check, so counting it counts the checks.
    QSignalSpy checks(f->w().Timer1, &QTimer::timeout);
    f->w().Command3->click();
    // The read's reply is in before the operator's second click, its check not yet run.
    QTRY_COMPARE_WITH_TIMEOUT(f->w().ReceiveHex.length(), std::size_t(51), kWait);
    // Guards the scenario: had the first check run already, the second click would interrupt
    // nothing.
    QVERIFY(checks.isEmpty());
    f->w().Command5->click();
    QVERIFY(checks.wait(kWait));
    QCOMPARE(f->w().Message_Show->toPlainText(), kGood);
    // Only the echo of the second command, with none of the read's 17 bytes before it.
    QCOMPARE(f->w().Text2->toPlainText(), QStringLiteral("01 06 00 02 00 01 E9 CA "));
    QCOMPARE(f->w().AI_SHOW[0]->text(), QString());   // the read's reply was dropped
    // Waits two more reply windows for a check left over from the first click; none may come.
    QVERIFY(!checks.wait(2 * psu::kReplyWindowMs));
    QCOMPARE(checks.size(), 1);
}

void TestTransaction::babblingCostsNoMemory()
{
    QVERIFY(sim->command("fault babble"));
    QCOMPARE(clickAndJudge(f->w().Command3), kBad);
    // Keep listening to the babble for a while: the kept text stays bounded.
    QTRY_VERIFY_WITH_TIMEOUT(f->w().ReceiveHex.length() > 3000, 10000);
    // length() has passed 3000 while the stored text must stay within kKeptChars, so the two are
    // measured apart.
    QVERIFY(f->w().ReceiveHex.text().size() <= protocol::ReceiveTranscript::kKeptChars);
    QVERIFY(sim->command("fault none"));
    QCOMPARE(clickAndJudge(f->w().Command3), kBad);   // babble still in the line's buffers
    // The macro evaluates its expression on every poll, so each attempt clicks again and sends a
    // new read until the old bytes are used up.
    QTRY_COMPARE_WITH_TIMEOUT(clickAndJudge(f->w().Command3), kGood, 10000);
}

// Takes the device away while Command_OK3's work is under way, then brings it back and expects a
// plain reopen and read to succeed in the same window.
void TestTransaction::moduleVanishesAndComesBack()
{
    f->w().Command_OK3->click();
    QVERIFY(sim->command("fault hangup"));
    QTRY_COMPARE_WITH_TIMEOUT(f->messages, QStringList{QStringLiteral("串口已断开！")}, kWait);
    // The button offers to open again, so the window counts the port as closed.
    QCOMPARE(f->w().Command1->text(), QStringLiteral("打开串口"));
    QVERIFY(!f->w().Timer2->isActive());

    QVERIFY(sim->command("reopen"));
    // Emptied so that a failed reopen reports only its own messages below.
    f->messages.clear();
    f->w().Command1->click();
    QVERIFY2(f->w().IsConnected(), qPrintable(f->messages.join('|')));
    QCOMPARE(clickAndJudge(f->w().Command3), kGood);
}

QTEST_MAIN(TestTransaction)
#include "test_transaction.moc"
