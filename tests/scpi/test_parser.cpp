// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI parser's number, unit, boolean, channel-list and header forms,
// and the HTTP request line the SCPI port must tell from a command: pure
// functions, no session.
#include "scpi/channeltargets.h"
#include "scpi/parser.h"

#include <QTest>

#include <optional>
#include <vector>

using namespace scpi;

// Tests that feed text through the parser's functions and compare what comes back: setpoints,
// booleans, integers, channel lists, numbered headers and HTTP request lines. Value tests put the
// text behind a dummy header, parse that as a unit and hand its one parameter to the reader, which
// keeps parse errors apart from value errors. Header tests match a parsed header against a
// pattern, and the channel tests carry the resulting suffixes on into ResolveChannels. The
// metatype declared here lets a vector of unsigned travel through test columns and QFETCH, and it
// must stay at global scope ahead of its first use.
Q_DECLARE_METATYPE(std::vector<unsigned>)

namespace {

// The one parameter of "X <text>", which must read.
std::optional<Parameter> parameterOf(const QString& text)
{
    // The header X and the blank turn bare text into a complete unit; X is not looked up as a
    // command.
    const ParsedUnit parsed = ParseUnit("X " + text.toStdString());
    // Text that does not parse, or that splits into several parameters like "1,2", gives an empty
    // optional. Callers check it with QVERIFY before they dereference it, so such a row fails
    // cleanly.
    if (parsed.error != err::kNone || parsed.unit.parameters.size() != 1)
        return std::nullopt;
    return parsed.unit.parameters[0];
}

// -1 for "no suffix typed", else the suffix.
int suffixValue(const std::optional<unsigned>& s) { return s ? int(*s) : -1; }

}   // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test of
// its own; a test without such a partner runs once.
class TestParser : public QObject {
    Q_OBJECT
private slots:
    void setpointUnits_data();
    void setpointUnits();
    void booleans_data();
    void booleans();
    void integers_data();
    void integers();
    void lexicalForms_data();
    void lexicalForms();
    void channelLists_data();
    void channelLists();
    void channelListAmongParameters();
    void headerSuffixes_data();
    void headerSuffixes();
    void unitCarriesSuffixes();
    void channelTargets_data();
    void channelTargets();
    void httpRequestLine_data();
    void httpRequestLine();
    void httpBadRequestIsWhole();
};

void TestParser::setpointUnits_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<bool>("voltage");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("hundredths");

    // SI multipliers before the unit, exactly rounded on the text.
    QTest::newRow("0.005kV") << "0.005kV" << true << 0 << 500;
    QTest::newRow("0.0015 KV") << "0.0015 KV" << true << 0 << 150;
    // Exponent and multiplier combine: 1.5E-3 x 1000 = 1.5 V, or 150 hundredths.
    QTest::newRow("1.5E-3kV") << "1.5E-3kV" << true << 0 << 150;
    QTest::newRow("1.5 V") << "1.5 V" << true << 0 << 150;
    QTest::newRow("1.5V") << "1.5V" << true << 0 << 150;
    QTest::newRow("1500 mv lower case") << "1500 mv" << true << 0 << 150;
    QTest::newRow("1500000uV") << "1500000uV" << true << 0 << 150;
    QTest::newRow("1.5E9 nV") << "1.5E9 nV" << true << 0 << 150;
    // P is pico here: 1.5E12 x 1E-12 = 1.5 V.
    QTest::newRow("1.5E12 PV") << "1.5E12 PV" << true << 0 << 150;
    // M alone is milli in either case, as "1500 mv" shows, so mega needs the two letters MA:
    // 1.5E-6 x 1E6 = 1.5 V.
    QTest::newRow("1.5E-6 MAV is megavolt") << "1.5E-6 MAV" << true << 0 << 150;
    // 32.005 V is 3200.5 hundredths, and the tie goes to the even 3200, which is also the top.
    // Rounding up to 3201 would be refused, so this row depends both on the tie rule and on
    // rounding before the range check. A binary double cannot hold 32.005 exactly, which is why
    // the digits of the text are rounded.
    QTest::newRow("0.032005kV half to even") << "0.032005kV" << true << 0 << 3200;
    QTest::newRow("30000uA") << "30000uA" << false << 0 << 3;
    // The letters MA are read here as milli plus the unit A, giving 0.50 A. The next row has one
    // more A, so there MA is mega and 5E-7 MAA is 0.50 A as well.
    QTest::newRow("500 MA is milliampere") << "500 MA" << false << 0 << 50;
    QTest::newRow("5E-7 MAA is megaampere") << "5E-7 MAA" << false << 0 << 50;
    QTest::newRow("0.001kA") << "0.001kA" << false << 0 << 100;
    // Read, but below what the module takes.
    QTest::newRow("500uA") << "500uA" << false << int(err::kDataOutOfRange) << 0;
    // 0.005 V is half a hundredth, a tie that goes to 0, and 0 is under the lowest setpoint.
    QTest::newRow("5mV") << "5mV" << true << int(err::kDataOutOfRange) << 0;
    // 500 V is 50000 hundredths, against a top of 3200.
    QTest::newRow("0.5kV") << "0.5kV" << true << int(err::kDataOutOfRange) << 0;
    // A unit that does not fit the command: -131.
    QTest::newRow("V for a current") << "1 V" << false << int(err::kInvalidSuffix) << 0;
    QTest::newRow("mV for a current") << "100mV" << false << int(err::kInvalidSuffix) << 0;
    QTest::newRow("A for a voltage") << "5 A" << true << int(err::kInvalidSuffix) << 0;
    QTest::newRow("kA for a voltage") << "5kA" << true << int(err::kInvalidSuffix) << 0;
    // A multiplier needs a unit after it; "5K" is not taken as 5000 V.
    QTest::newRow("multiplier alone") << "5K" << true << int(err::kInvalidSuffix) << 0;
    QTest::newRow("VOLT is no suffix") << "5 VOLT" << true << int(err::kInvalidSuffix) << 0;
    QTest::newRow("W") << "5W" << true << int(err::kInvalidSuffix) << 0;
    QTest::newRow("XV no multiplier") << "5XV" << true << int(err::kInvalidSuffix) << 0;
    // Twelve letters are still judged as a suffix and found unknown; the thirteenth in the next
    // row changes the error to kSuffixTooLong.
    QTest::newRow("twelve letters") << "5 ABCDEFGHIJKL" << true << int(err::kInvalidSuffix) << 0;
    QTest::newRow("thirteen letters") << "5 ABCDEFGHIJKLM" << true << int(err::kSuffixTooLong) << 0;
    // Non-decimal numbers are whole volts or amperes.
    QTest::newRow("#H10") << "#H10" << true << 0 << 1600;
    QTest::newRow("#h1f") << "#h1f" << true << 0 << 3100;
    QTest::newRow("#Q7") << "#Q7" << true << 0 << 700;
    // The text carries no unit, so the command supplies it: binary 101 is 5, read as 5.00 A.
    QTest::newRow("#B101 A") << "#B101" << false << 0 << 500;
    QTest::newRow("#H0 below the bottom") << "#H0" << true << int(err::kDataOutOfRange) << 0;
    // A number too big for 64 bits must still parse, because setpointUnits() requires a parameter
    // before it reads the value. The overflow is then a range error, not a syntax error.
    QTest::newRow("#H beyond 64 bits") << "#H1FFFFFFFFFFFFFFFFF" << true << int(err::kDataOutOfRange) << 0;
    // This value fits in 64 bits but a hundred times it does not, so the change to hundredths must
    // not wrap into the valid range.
    QTest::newRow("#HFFFFFFFFFFFFFFFF") << "#HFFFFFFFFFFFFFFFF" << true << int(err::kDataOutOfRange) << 0;
}

void TestParser::setpointUnits()
{
    QFETCH(QString, parameter);
    QFETCH(bool, voltage);
    QFETCH(int, error);
    QFETCH(int, hundredths);
    const auto p = parameterOf(parameter);
    QVERIFY(p);
    // The limits passed decide the accepted unit as well as the range, so "1 V" is an invalid
    // suffix once the current limits are given.
    const SetpointValue v = ReadSetpoint(*p, voltage ? kVoltageLimits : kCurrentLimits);
    QCOMPARE(v.error, error);
    if (error == 0)
        QCOMPARE(int(v.hundredths), hundredths);
}

void TestParser::booleans_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("on");

    // A number is on when it rounds to a whole number other than zero: 0.6 gives 1 and -0.6 gives
    // -1. 1E99999 is beyond a double's range and must still count as on.
    for (const char* on : {"ON", "on", "1", "2", "0.6", "1.5", "-1", "-0.6", "1E9", "1E99999", "#B1", "#H10", "1.0"})
        QTest::newRow(on) << on << 0 << true;
    // 0.5 is a tie and rounds to the even 0, hence off. 1E-99999 is not zero as written but rounds
    // to it.
    for (const char* off : {"OFF", "off", "0", "0.4", "0.5", "-0.4", "-0", "0E5", "1E-99999", "#H0", "#B000"})
        QTest::newRow(off) << off << 0 << false;
    // A boolean takes no unit, not even a valid one. The length is judged first: the thirteen
    // letters in the next row give kSuffixTooLong instead.
    QTest::newRow("1V") << "1V" << int(err::kSuffixNotAllowed) << false;
    QTest::newRow("1 ABCDEFGHIJKLM") << "1 ABCDEFGHIJKLM" << int(err::kSuffixTooLong) << false;
    // All of these parse as parameters and are refused only by ReadBoolean. The quoted 'ON' is a
    // string and does not stand for the keyword.
    for (const char* bad : {"INF", "-INF", "NINF", "MAYBE", "'ON'", "(@1)"})
        QTest::newRow(bad) << bad << int(err::kIllegalParameterValue) << false;
}

void TestParser::booleans()
{
    QFETCH(QString, parameter);
    QFETCH(int, error);
    QFETCH(bool, on);
    const auto p = parameterOf(parameter);
    QVERIFY(p);
    const BooleanValue b = ReadBoolean(*p);
    QCOMPARE(b.error, error);
    if (error == 0)
        QCOMPARE(b.on, on);
}

void TestParser::integers_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("value");

    QTest::newRow("255") << "255" << 0 << 255;
    QTest::newRow("#HFF") << "#HFF" << 0 << 255;
    QTest::newRow("#hff") << "#hff" << 0 << 255;
    // Octal 377 is 3 x 64 + 7 x 8 + 7 = 255, the top of the range that integers() passes.
    QTest::newRow("#Q377") << "#Q377" << 0 << 255;
    QTest::newRow("#B11111111") << "#B11111111" << 0 << 255;
    QTest::newRow("#B0") << "#B0" << 0 << 0;
    QTest::newRow("2.5 half to even") << "2.5" << 0 << 2;
    // Hexadecimal 100 is 256, one above the top.
    QTest::newRow("#H100") << "#H100" << int(err::kDataOutOfRange) << 0;
    QTest::newRow("5V") << "5V" << int(err::kSuffixNotAllowed) << 0;
    QTest::newRow("5 ABCDEFGHIJKLMN") << "5 ABCDEFGHIJKLMN" << int(err::kSuffixTooLong) << 0;
    QTest::newRow("ON") << "ON" << int(err::kIllegalParameterValue) << 0;
    QTest::newRow("(@1)") << "(@1)" << int(err::kIllegalParameterValue) << 0;
}

void TestParser::integers()
{
    QFETCH(QString, parameter);
    QFETCH(int, error);
    QFETCH(int, value);
    const auto p = parameterOf(parameter);
    QVERIFY(p);
    // The rows are written for this range of 0 to 255; other limits would turn accepted rows into
    // range errors or the reverse.
    const IntegerValue v = ReadInteger(*p, 0, 255);
    QCOMPARE(v.error, error);
    if (error == 0)
        QCOMPARE(int(v.value), value);
}

// What does not read at all is a syntax error of the unit (-102).
void TestParser::lexicalForms_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("error");
    // These only have to be well formed, as no command table is consulted. They cover lower-case
    // base letters, blanks inside a list, suffixed headers and a query mark.
    for (const char* good :
         {"VOLT #H1F", "VOLT #b1", "VOLT #q17", "VOLT 1.5 V", "VOLT 5e-3 kV", "OUTP ON,(@1,2)", "MEAS:VOLT? (@1:3)",
          "VOLT 3,( @ 1 , 2 )", "SOUR2:VOLT 5", "OUTP2 1", "STAT:QUES:INST:ISUM3?"})
        QTest::newRow(good) << good << 0;
    // Among these are digits outside their base (#B102, #Q8), a missing base digit, unclosed or
    // empty lists and text after a closed list. The ranges 1:70000 and 1:2000 are written
    // correctly but name too many channels, so a short line cannot expand into a huge vector.
    for (const char* bad :
         {"VOLT #H",        "VOLT #HG",   "VOLT #B102", "VOLT #Q8",   "VOLT #X10",     "VOLT #H 10",
          "VOLT #H10V",     "VOLT #",     "VOLT #0",    "VOLT (@)",   "VOLT (@a)",     "VOLT (@1,)",
          "VOLT (@,1)",     "VOLT (1)",   "VOLT (@1",   "VOLT (@1:)", "VOLT (@1:2:3)", "VOLT (@1:70000)",
          "VOLT (@1:2000)", "VOLT (@-1)", "VOLT (@1)x", "VOLT 5 V V", "VOLT 5 V2"})
        QTest::newRow(bad) << bad << int(err::kSyntax);
}

void TestParser::lexicalForms()
{
    QFETCH(QString, line);
    QFETCH(int, error);
    QCOMPARE(ParseUnit(line.toStdString()).error, error);
}

void TestParser::channelLists_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<std::vector<unsigned>>("channels");
    QTest::newRow("(@1)") << "(@1)" << std::vector<unsigned>{1};
    QTest::newRow("(@1,3)") << "(@1,3)" << std::vector<unsigned>{1, 3};
    QTest::newRow("(@1:3)") << "(@1:3)" << std::vector<unsigned>{1, 2, 3};
    // A range may run downwards, and its order is kept.
    QTest::newRow("(@3:1) down") << "(@3:1)" << std::vector<unsigned>{3, 2, 1};
    QTest::newRow("(@2,1) in list order") << "(@2,1)" << std::vector<unsigned>{2, 1};
    // A range is expanded where it stands, so 3:4 becomes 3, 4 between the 1 and the 2.
    QTest::newRow("(@1,3:4,2)") << "(@1,3:4,2)" << std::vector<unsigned>{1, 3, 4, 2};
    QTest::newRow("blanks inside") << "( @1 , 2 : 3 )" << std::vector<unsigned>{1, 2, 3};
    // Channel 0 is read without complaint; whether a channel exists is decided later, in
    // ResolveChannels.
    QTest::newRow("(@0)") << "(@0)" << std::vector<unsigned>{0};
    // The lambda is called on the spot to build the expected 1 to 1024, both ends included.
    QTest::newRow("(@1:1024) the most") << "(@1:1024)" << [] {
        std::vector<unsigned> all;
        for (unsigned n = 1; n <= 1024; ++n)
            all.push_back(n);
        return all;
    }();
}

void TestParser::channelLists()
{
    QFETCH(QString, parameter);
    QFETCH(std::vector<unsigned>, channels);
    const auto p = parameterOf(parameter);
    QVERIFY(p);
    QCOMPARE(p->kind, Parameter::Kind::ChannelList);
    QCOMPARE(p->channels, channels);
}

void TestParser::channelListAmongParameters()
{
    // The list is one parameter however many channels it names, so there are three here, the last
    // holding channels 2 and 3.
    const ParsedUnit unit = ParseUnit("APPL 3,0.5,(@2:3)");
    QCOMPARE(unit.error, 0);
    QCOMPARE(unit.unit.parameters.size(), std::size_t(3));
    QCOMPARE(unit.unit.parameters[1].kind, Parameter::Kind::Numeric);
    QCOMPARE(unit.unit.parameters[2].channels, (std::vector<unsigned>{2, 3}));
    // A ';' never sits inside a list: the line splits there as anywhere.
    QCOMPARE(SplitUnits("VOLT 5,(@1,2);OUTP ON,(@1)").size(), std::size_t(2));
}

void TestParser::headerSuffixes_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<int>("suffix");   // the first numbered node's: -1 none

    // In a pattern the capitals are the short form, the whole word is the long form, brackets mark
    // what may be left out and # marks a node that may carry a number. Nothing between short and
    // long matches, which is why SOURC2 fails below.
    const QString sourVolt = "[SOURce#:]VOLTage[:LEVel]";
    QTest::newRow("SOUR2:VOLT") << "SOUR2:VOLT" << sourVolt << true << 2;
    QTest::newRow("SOURCE2:VOLTAGE:LEVEL") << "SOURCE2:VOLTAGE:LEVEL" << sourVolt << true << 2;
    QTest::newRow("SOUR1:VOLT") << "SOUR1:VOLT" << sourVolt << true << 1;
    QTest::newRow("SOUR:VOLT") << "SOUR:VOLT" << sourVolt << true << -1;
    // Leaving the optional numbered node out gives the same result as typing it without digits: no
    // suffix.
    QTest::newRow("VOLT") << "VOLT" << sourVolt << true << -1;
    // 0 stays distinct from no suffix at all, so that the command can refuse it rather than fall
    // back on the selected channel.
    QTest::newRow("SOUR0:VOLT the command's to refuse") << "SOUR0:VOLT" << sourVolt << true << 0;
    QTest::newRow("SOUR12:VOLT") << "SOUR12:VOLT" << sourVolt << true << 12;
    // The number does not fit in 32 bits. It is held at kSuffixCap, so it cannot wrap round to
    // some small channel number.
    QTest::newRow("SOUR99999999999:VOLT capped") << "SOUR99999999999:VOLT" << sourVolt << true << int(kSuffixCap);
    // VOLTage has no # in the pattern, so a digit on it makes the whole header fail to match.
    QTest::newRow("VOLT2 takes no suffix") << "VOLT2" << sourVolt << false << -1;
    QTest::newRow("SOUR2X:VOLT") << "SOUR2X:VOLT" << sourVolt << false << -1;
    QTest::newRow("SOURC2:VOLT") << "SOURC2:VOLT" << sourVolt << false << -1;
    QTest::newRow("OUTP2") << "OUTP2"
                           << "OUTPut#[:STATe]" << true << 2;
    QTest::newRow("OUTPUT3:STATE") << "OUTPUT3:STATE"
                                   << "OUTPut#[:STATe]" << true << 3;
    QTest::newRow("OUTP") << "OUTP"
                          << "OUTPut#[:STATe]" << true << -1;
    // The number must sit on the node marked with #: OUTP2 matches, but STAT2 does not.
    QTest::newRow("OUTP:STAT2") << "OUTP:STAT2"
                                << "OUTPut#[:STATe]" << false << -1;
    QTest::newRow("MEAS2:VOLT") << "MEAS2:VOLT"
                                << "MEASure#[:SCALar]:VOLTage[:DC]" << true << 2;
    QTest::newRow("MEAS3:SCAL:VOLT:DC") << "MEAS3:SCAL:VOLT:DC"
                                        << "MEASure#[:SCALar]:VOLTage[:DC]" << true << 3;
    QTest::newRow("INST:NSEL") << "INST:NSEL"
                               << "INSTrument:NSELect" << true << -1;
    QTest::newRow("INST:NSEL2") << "INST:NSEL2"
                                << "INSTrument:NSELect" << false << -1;
    QTest::newRow("STAT:QUES:INST:ISUM3") << "STAT:QUES:INST:ISUM3"
                                          << "STATus:QUEStionable:INSTrument:ISUMmary#" << true << 3;
    QTest::newRow("STAT:QUES:INST:ISUMMARY1:ENAB") << "STAT:QUES:INST:ISUMMARY1:ENAB"
                                                   << "STATus:QUEStionable:INSTrument:ISUMmary#:ENABle" << true << 1;
}

void TestParser::headerSuffixes()
{
    QFETCH(QString, header);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QFETCH(int, suffix);
    const ParsedUnit parsed = ParseUnit(header.toStdString());
    QCOMPARE(parsed.error, 0);
    const Pattern p = ParsePattern(pattern.toStdString());
    QCOMPARE(MatchesPattern(p, parsed.unit.mnemonics), matches);
    // MatchSuffixes repeats the match and also reports the numbers; the two functions must agree
    // on every row.
    const auto suffixes = MatchSuffixes(p, parsed.unit.mnemonics);
    QCOMPARE(bool(suffixes), matches);
    if (!suffixes)
        return;
    // There is one entry for each pattern node, even for optional nodes the header left out. The
    // header VOLT has a single mnemonic, yet index j below still refers to the same node in both
    // vectors.
    QCOMPARE(suffixes->size(), p.nodes.size());
    int first = -1;
    // Only the first numbered node is compared. A pattern without one, such as INSTrument:NSELect,
    // leaves first at -1.
    for (std::size_t j = 0; j < p.nodes.size(); ++j)
        if (p.nodes[j].numbered) {
            first = suffixValue((*suffixes)[j]);
            break;
        }
    QCOMPARE(first, suffix);
}

// The unit keeps each mnemonic as typed, and its suffix beside it.
void TestParser::unitCarriesSuffixes()
{
    const ParsedUnit parsed = ParseUnit("sour2:volt 5");
    QCOMPARE(parsed.error, 0);
    // The mnemonics come back in upper case with their digits still attached; the number is held a
    // second time, at the same index in suffixes.
    QCOMPARE(parsed.unit.mnemonics, (std::vector<std::string>{"SOUR2", "VOLT"}));
    QCOMPARE(parsed.unit.suffixes.size(), std::size_t(2));
    QCOMPARE(suffixValue(parsed.unit.suffixes[0]), 2);
    QCOMPARE(suffixValue(parsed.unit.suffixes[1]), -1);
    // Only the digits at the end are split off, and all of them: 14, not 4.
    const Mnemonic m = SplitMnemonic("ISUM14");
    QCOMPARE(QString::fromStdString(m.name), QStringLiteral("ISUM"));
    QCOMPARE(suffixValue(m.suffix), 14);
}

// Three channels, CH2 selected: the list, else the header's suffix, else the selection.
void TestParser::channelTargets_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("error");
    QTest::addColumn<std::vector<unsigned>>("channels");   // 1 for CH1
    QTest::addColumn<int>("parameters");                   // left for the command

    using V = std::vector<unsigned>;
    const QString volt = "[SOURce#:]VOLTage";
    const QString meas = "MEASure#:VOLTage";
    QTest::newRow("VOLT 3: selected") << "VOLT 3" << volt << 0 << V{2} << 1;
    QTest::newRow("VOLT 3,(@1)") << "VOLT 3,(@1)" << volt << 0 << V{1} << 1;
    QTest::newRow("VOLT 3,(@3,1)") << "VOLT 3,(@3,1)" << volt << 0 << V{3, 1} << 1;
    QTest::newRow("VOLT 3,(@1:3)") << "VOLT 3,(@1:3)" << volt << 0 << V{1, 2, 3} << 1;
    QTest::newRow("SOUR3:VOLT 3") << "SOUR3:VOLT 3" << volt << 0 << V{3} << 1;
    QTest::newRow("SOUR1:VOLT 3") << "SOUR1:VOLT 3" << volt << 0 << V{1} << 1;
    // The list is taken out once it has chosen the channels, so the query is left with no
    // parameters, while "VOLT 3,(@1)" keeps its 3.
    QTest::newRow("MEAS:VOLT? (@2,3)") << "MEAS:VOLT? (@2,3)" << meas << 0 << V{2, 3} << 0;
    QTest::newRow("MEAS1:VOLT?") << "MEAS1:VOLT?" << meas << 0 << V{1} << 0;
    // The error depends on where the bad number stood: kHeaderSuffixOutOfRange for one in the
    // header, kDataOutOfRange for one in a list.
    QTest::newRow("SOUR4:VOLT 3") << "SOUR4:VOLT 3" << volt << int(err::kHeaderSuffixOutOfRange) << V{} << 0;
    QTest::newRow("SOUR0:VOLT 3") << "SOUR0:VOLT 3" << volt << int(err::kHeaderSuffixOutOfRange) << V{} << 0;
    QTest::newRow("VOLT 3,(@4)") << "VOLT 3,(@4)" << volt << int(err::kDataOutOfRange) << V{} << 0;
    QTest::newRow("VOLT 3,(@0)") << "VOLT 3,(@0)" << volt << int(err::kDataOutOfRange) << V{} << 0;
    // Channels 1 to 3 exist, but the 4 refuses the whole list. No channels are returned, so a
    // command cannot be carried out on some of them.
    QTest::newRow("VOLT 3,(@1:4)") << "VOLT 3,(@1:4)" << volt << int(err::kDataOutOfRange) << V{} << 0;
    // A header suffix and a list together are refused, even though both could be read; neither one
    // wins.
    QTest::newRow("SOUR2:VOLT 3,(@1)") << "SOUR2:VOLT 3,(@1)" << volt << int(err::kParameterNotAllowed) << V{} << 0;
    // Only a list in last place chooses channels. Here (@1) remains an ordinary parameter beside
    // the 3, and the selected channel applies.
    QTest::newRow("list not last stays a parameter") << "VOLT (@1),3" << volt << 0 << V{2} << 2;
}

void TestParser::channelTargets()
{
    QFETCH(QString, line);
    QFETCH(QString, pattern);
    QFETCH(int, error);
    QFETCH(std::vector<unsigned>, channels);
    QFETCH(int, parameters);
    const ParsedUnit parsed = ParseUnit(line.toStdString());
    QCOMPARE(parsed.error, 0);
    const auto suffixes = MatchSuffixes(ParsePattern(pattern.toStdString()), parsed.unit.mnemonics);
    QVERIFY(suffixes);
    // The 1 is the zero-based index of the selected CH2 and the 3 is the number of channels.
    // front() is the numbered node because both patterns begin with it; another pattern would need
    // its own index.
    const ChannelTargets t = ResolveChannels(parsed.unit.parameters, suffixes->front(), 1, 3, parsed.unit.header);
    QCOMPARE(t.error, error);
    std::vector<unsigned> got;
    // Results are zero-based and the rows count from 1, hence the + 1.
    for (std::size_t ch : t.channels)
        got.push_back(unsigned(ch + 1));
    // This is compared in error rows too, where the channels must be empty.
    QCOMPARE(got, channels);
    if (error == 0)
        QCOMPARE(int(t.parameters.size()), parameters);
}

void TestParser::httpRequestLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("http");
    // A trailing carriage return is allowed, as a line cut at the newline still has it. The target
    // is not examined, so * and host:5025 pass, and the version may differ.
    for (const char* yes : {"GET / HTTP/1.1", "GET / HTTP/1.1\r", "GET /index.html HTTP/1.0", "HEAD / HTTP/1.1",
                            "POST /api?x=1 HTTP/1.1", "OPTIONS * HTTP/1.1", "GET / HTTP/2.0", "PUT /x HTTP/1.1",
                            "DELETE /x HTTP/1.1", "CONNECT host:5025 HTTP/1.1"})
        QTest::newRow(yes) << yes << true;
    // The form is strict so that no command is mistaken for HTTP: a known method in capitals,
    // single blanks, HTTP/ with digit, dot and digit, and nothing after it. Even a request line
    // followed by ;*IDN? does not count.
    for (const char* no : {"", "GET", "GET /", "get / http/1.1", "Get / HTTP/1.1", "GET  / HTTP/1.1",
                           "GET / HTTP/1.1 x", "GETX / HTTP/1.1", "GET / HTTP/1.1x", "GET / HTTP/11", "GET / HTTPS/1.1",
                           "*IDN?", "MEAS:VOLT?", "VOLT 5", "SYST:ERR?", "OUTP ON,(@1)", "GET / HTTP/1.1;*IDN?"})
        QTest::newRow(no[0] ? no : "empty") << no << false;
}

void TestParser::httpRequestLine()
{
    QFETCH(QString, line);
    QFETCH(bool, http);
    QCOMPARE(IsHttpRequestLine(line.toStdString()), http);
}

void TestParser::httpBadRequestIsWhole()
{
    const QString response = QString::fromStdString(HttpBadRequest());
    QVERIFY(response.startsWith("HTTP/1.0 400 Bad Request\r\n"));
    // The first empty line ends the headers. indexOf gives -1 when there is none, so the check on
    // end must come before it is used to cut the text.
    const qsizetype end = response.indexOf("\r\n\r\n");
    QVERIFY(end > 0);
    // The 4 skips the two CR LF pairs, leaving just the body.
    const QString body = response.mid(end + 4);
    // Content-Length must equal the body's size, or a client would wait for more or cut the text
    // short. size() counts UTF-16 units, which equal bytes only while the body is plain ASCII.
    // Connection: close is expected directly after it, so the order of these headers is fixed.
    QVERIFY(
        response.left(end).contains(QStringLiteral("Content-Length: %1\r\n").arg(body.size()) + "Connection: close"));
    QVERIFY(body.contains("SCPI"));
}

QTEST_APPLESS_MAIN(TestParser)
#include "test_parser.moc"
