// SPDX-License-Identifier: GPL-3.0-or-later
// The status model without a session: the transition filters of a SCPI
// register, and the per-channel ISUMmary registers feeding the INSTrument
// register and the summary bit of the OPERation and QUEStionable registers.
#include "scpi/status.h"

#include <QTest>

#include <vector>

using namespace scpi;

Q_DECLARE_METATYPE(std::vector<int>)

class TestStatus : public QObject {
    Q_OBJECT
private slots:
    void transitionFilters_data();
    void transitionFilters();
    void channelsFeedTheSummary();
    void enableBelowTakesEffectAtRefresh();
    void fifteenthChannelHasNoSummaryBit();
    void clearAndPreset();
    void statusByteFromTheStructures();
};

void TestStatus::transitionFilters_data()
{
    QTest::addColumn<int>("positive");
    QTest::addColumn<int>("negative");
    QTest::addColumn<std::vector<int>>("conditions");   // one after the other, from 0
    QTest::addColumn<int>("event");

    const int cv = oper::kConstantVoltage, cc = oper::kConstantCurrent;
    using V = std::vector<int>;
    QTest::newRow("default: a rise") << 0x7FFF << 0 << V{cv} << cv;
    QTest::newRow("default: a fall is no event") << 0x7FFF << 0 << V{cv, 0} << cv;
    QTest::newRow("default: CV to CC") << 0x7FFF << 0 << V{cv, cc} << (cv | cc);
    QTest::newRow("default: no change") << 0x7FFF << 0 << V{0, 0} << 0;
    QTest::newRow("NTR only: the rise is not latched") << 0 << cv << V{cv} << 0;
    QTest::newRow("NTR only: the fall is") << 0 << cv << V{cv, 0} << cv;
    QTest::newRow("both: either way") << cv << cv << V{cv, 0} << cv;
    QTest::newRow("neither") << 0 << 0 << V{cv, 0, cv, cc} << 0;
    QTest::newRow("PTR of one bit only") << cc << 0 << V{cv | cc} << cc;
    QTest::newRow("CC falls to CV, NTR on CC") << 0 << cc << V{cc, cv} << cc;
    QTest::newRow("bit 15 never") << 0xFFFF << 0xFFFF << V{0x8000, 0} << 0;
}

void TestStatus::transitionFilters()
{
    QFETCH(int, positive);
    QFETCH(int, negative);
    QFETCH(std::vector<int>, conditions);
    QFETCH(int, event);
    EventRegister r;
    r.positive = std::uint16_t(positive);
    r.negative = std::uint16_t(negative);
    for (int c : conditions)
        r.setCondition(std::uint16_t(c));
    QCOMPARE(int(r.event), event);
    QCOMPARE(int(r.condition), conditions.back() & EventRegister::kMask);
    QCOMPARE(int(r.takeEvent()), event);
    QCOMPARE(int(r.event), 0);
}

// CH2 trips its over-current protection: its ISUMmary2 has the bit, the
// INSTrument register bit 2, the top register the bit itself and bit 13.
void TestStatus::channelsFeedTheSummary()
{
    Status s;
    s.setChannelCount(3);
    StatusStructure& q = s.questionableStructure();
    const std::vector<std::uint16_t> bits{0, ques::kOverCurrent, 0};
    q.setChannelConditions(bits);
    QCOMPARE(int(q.channel(1).condition), int(ques::kOverCurrent));
    QCOMPARE(int(q.channel(1).event), int(ques::kOverCurrent));
    QCOMPARE(int(q.channel(0).condition | q.channel(2).condition), 0);
    QCOMPARE(int(q.instrument().condition), 1 << 2);
    QCOMPARE(int(q.top().condition), ques::kOverCurrent | ques::kInstrumentSummary);
    QCOMPARE(int(q.top().event), ques::kOverCurrent | ques::kInstrumentSummary);
    // The channel's event read: its summary falls, and with it bit 2; bit 13
    // holds while the INSTrument register's event does, until that is read.
    QCOMPARE(int(q.channel(1).takeEvent()), int(ques::kOverCurrent));
    q.refresh();
    QCOMPARE(int(q.instrument().condition), 0);
    QCOMPARE(int(q.top().condition), ques::kOverCurrent | ques::kInstrumentSummary);
    QCOMPARE(int(q.instrument().takeEvent()), 1 << 2);
    q.refresh();
    QCOMPARE(int(q.top().condition), int(ques::kOverCurrent));   // the trip itself still holds
    // A fall latched where NTR asks for it.
    q.instrument().negative = 1 << 3;
    q.setChannelConditions(std::vector<std::uint16_t>{0, ques::kOverCurrent, ques::kOverVoltage});
    QCOMPARE(int(q.instrument().condition), 1 << 3);
    q.channel(2).takeEvent();
    q.instrument().takeEvent();
    q.refresh();
    QCOMPARE(int(q.instrument().event), 1 << 3);
    // The operation structure is its own: CH1 in CV.
    s.operationStructure().setChannelConditions(std::vector<std::uint16_t>{oper::kConstantVoltage, 0, 0});
    QCOMPARE(int(s.operation().condition), oper::kConstantVoltage | oper::kInstrumentSummary);
    QCOMPARE(int(s.operationStructure().instrument().condition), 1 << 1);
}

void TestStatus::enableBelowTakesEffectAtRefresh()
{
    StatusStructure q;
    q.setChannelCount(2);
    q.channel(0).enable = ques::kOverVoltage;   // CH1 reports only over-voltage upward
    q.setChannelConditions(std::vector<std::uint16_t>{ques::kOverCurrent, 0});
    QCOMPARE(int(q.instrument().condition), 0);
    QCOMPARE(int(q.top().condition), int(ques::kOverCurrent));
    q.channel(0).enable = ques::kOverCurrent;
    q.refresh();
    QCOMPARE(int(q.instrument().condition), 1 << 1);
    QCOMPARE(int(q.top().condition), ques::kOverCurrent | ques::kInstrumentSummary);
    // The INSTrument enable gates bit 13 the same way.
    q.instrument().enable = 1 << 2;
    q.refresh();
    QCOMPARE(int(q.top().condition), int(ques::kOverCurrent));
    // The channel's PTR: a rise it does not pass is no event there, and no summary.
    StatusStructure o;
    o.setChannelCount(1);
    o.channel(0).positive = 0;
    o.setChannelConditions(std::vector<std::uint16_t>{oper::kConstantCurrent});
    QCOMPARE(int(o.channel(0).event), 0);
    QCOMPARE(int(o.top().condition), int(oper::kConstantCurrent));
    QCOMPARE(int(o.top().event), int(oper::kConstantCurrent));
}

void TestStatus::fifteenthChannelHasNoSummaryBit()
{
    StatusStructure q;
    q.setChannelCount(15);
    std::vector<std::uint16_t> bits(15, 0);
    bits[13] = ques::kOverVoltage;   // CH14: bit 14
    q.setChannelConditions(bits);
    QCOMPARE(int(q.instrument().condition), 1 << 14);
    bits[13] = 0;
    bits[14] = ques::kOverVoltage;   // CH15: no bit of its own, but the top still sees it
    q.channel(13).takeEvent();
    q.instrument().takeEvent();
    q.setChannelConditions(bits);
    QCOMPARE(int(q.instrument().condition), 0);
    QCOMPARE(int(q.top().condition), int(ques::kOverVoltage));
}

void TestStatus::clearAndPreset()
{
    Status s;
    s.setChannelCount(2);
    StatusStructure& q = s.questionableStructure();
    q.top().negative = ques::kInstrumentSummary;   // a fall of bit 13 would latch
    q.setChannelConditions(std::vector<std::uint16_t>{ques::kNoReply, 0});
    s.questionable().enable = ques::kNoReply;
    s.clear();   // *CLS
    QCOMPARE(int(q.channel(0).event | q.instrument().event | q.top().event), 0);
    QCOMPARE(int(q.channel(0).condition), int(ques::kNoReply));    // conditions stay
    QCOMPARE(int(q.top().condition), int(ques::kNoReply));         // bit 13 went with the event below
    QCOMPARE(int(s.questionable().enable), int(ques::kNoReply));   // enables stay
    // STATus:PRESet: the top enable 0, those below all ones, the filters back.
    q.channel(1).enable = 0;
    q.channel(1).positive = 0;
    q.instrument().enable = 0;
    s.preset();
    QCOMPARE(int(s.questionable().enable), 0);
    QCOMPARE(int(q.top().negative), 0);
    QCOMPARE(int(q.top().positive), int(EventRegister::kMask));
    QCOMPARE(int(q.channel(1).enable), int(EventRegister::kMask));
    QCOMPARE(int(q.channel(1).positive), int(EventRegister::kMask));
    QCOMPARE(int(q.instrument().enable), int(EventRegister::kMask));
}

void TestStatus::statusByteFromTheStructures()
{
    Status s;
    s.setChannelCount(3);
    s.questionableStructure().setChannelConditions(std::vector<std::uint16_t>{0, 0, ques::kOverVoltage});
    QCOMPARE(int(s.statusByte(false, false)), 0);   // the top enable is 0 at power-on
    s.questionable().enable = ques::kInstrumentSummary;
    QCOMPARE(int(s.statusByte(false, false)), int(stb::kQuestionable));
    s.operationStructure().setChannelConditions(std::vector<std::uint16_t>{oper::kConstantCurrent, 0, 0});
    s.operation().enable = oper::kConstantCurrent;
    s.setServiceEnable(stb::kOperation);
    QCOMPARE(int(s.statusByte(false, false)), stb::kQuestionable | stb::kOperation | stb::kRequestService);
}

QTEST_APPLESS_MAIN(TestStatus)
#include "test_status.moc"
