// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI language of `psuctl serve` without a socket: the parser's pieces
// and a session run against a stand-in module that records every request
// frame and answers from six registers.
#include "scpi/commands.h"
#include "scpi/errorqueue.h"
#include "scpi/instrument.h"
#include "scpi/parser.h"
#include "scpi/session.h"
#include "protocol/modbus.h"

#include <QCryptographicHash>
#include "version.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <deque>
#include <map>
#include <set>

using namespace scpi;

namespace {

// Trims the outer white space so that the text compares equal to constants such as kRead, which
// have none.
QString hexOf(const protocol::Bytes& bytes) { return QString::fromStdString(protocol::AppendHex({}, bytes)).trimmed(); }

// The failed exchange a reason key stands for: the link's failure, or the
// reply check's verdict ("exception-02": an exception with code 02).
Exchange failure(const std::string& key)
{
    using protocol::ReplyVerdict;
    // A lost port is no reply verdict, so the verdict search below could not find it; it has its
    // own kind of Exchange.
    if (key == "port-lost")
        return Exchange::Lost();
    // Tests for the prefix: rfind with start 0 can match only at the beginning. The prefix is 10
    // characters long, so for "exception-02" the rest, "02", is read as a hexadecimal code and
    // gives 2.
    if (key.rfind("exception-", 0) == 0)
        return Exchange::Refused({ReplyVerdict::Exception, std::uint8_t(std::stoi(key.substr(10), nullptr, 16))});
    // Finds the verdict by asking ReasonKey for each candidate's key, so the key texts are not
    // written a second time here. A verdict added to protocol must be added to this list before a
    // test can name it.
    for (const ReplyVerdict v : {ReplyVerdict::NoReply, ReplyVerdict::BadCrc, ReplyVerdict::WrongAddress,
                                 ReplyVerdict::WrongFunction, ReplyVerdict::WrongLength, ReplyVerdict::WrongEcho})
        if (protocol::ReasonKey({v}) == key)
            return Exchange::Refused({v});
    // qFatal ends the program, so a misspelt key in a test table stops the run at once, and the
    // function needs no return here.
    qFatal("no reply check gives %s", key.c_str());
}

// Modules with the registers of the read reply
// 01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63: vin 24.00, vout 12.00,
// iout 0.50, cc 1.00, cv 12.00, output on, one set per slave address.
// Writes change cc, cv and output; an address in failing gets no reply.
class FakeModule : public ImmediateLink {
public:
    // In the order of the read reply and in hundredths: 2400 is 24.00 V in, then vout, iout, the
    // current setpoint, the voltage setpoint and the output state as 0 or 1. Tests change single
    // entries by index, so the order matters to them.
    std::uint16_t regs[6] = {2400, 1200, 50, 100, 1200, 1};   // address 1
    // Register sets of the other addresses, made when an address is first used and starting with
    // the same values as address 1.
    std::map<std::uint8_t, std::array<std::uint16_t, 6>> others;
    // Each request as hex text in order of arrival, also those that are then answered with a
    // failure.
    QStringList frames;
    std::string failWith;   // a reason key: every exchange fails with it
    // Slave addresses that get no reply while the others still answer, for tests with more than
    // one channel.
    std::set<std::uint8_t> failing;

    // Gives the six registers of one address. The pointer for another address stays good while
    // further addresses are added, because a std::map does not move its elements.
    std::uint16_t* registersOf(std::uint8_t address)
    {
        if (address == 1)
            return regs;
        // try_emplace leaves an existing set as it is, so values written earlier to this address
        // survive; only an unknown address gets the starting values.
        auto [it, fresh] = others.try_emplace(address, std::array<std::uint16_t, 6>{2400, 1200, 50, 100, 1200, 1});
        return it->second.data();
    }

    // Records the request, then decides in order: a failure set for the whole module, a failure
    // set for this address, and last a real answer from the registers. A failed request therefore
    // changes no register.
    Exchange answer(const protocol::Bytes& request) override
    {
        // Recorded before the failure checks, so the tests can count attempts that got no answer.
        frames << hexOf(request);
        if (!failWith.empty())
            return failure(failWith);
        // The first byte of a Modbus RTU frame is the slave address.
        if (failing.count(request[0]))
            return failure("no-reply");
        std::uint16_t* r = registersOf(request[0]);
        if (request[1] == protocol::kFuncReadHolding) {
            // The head of a read reply: address, function, and the byte count 12 for six registers
            // of two bytes.
            protocol::Bytes body{request[0], 0x03, 12};
            for (int k = 0; k < 6; ++k) {
                // High byte first, as Modbus sends registers: 2400 is 0x0960 and goes out as 09
                // 60.
                body.push_back(std::uint8_t(r[k] >> 8));
                body.push_back(std::uint8_t(r[k]));
            }
            // The body is 15 bytes here, 3 of head and 12 of data, so the second argument is 14,
            // the index of its last byte.
            return Exchange::Replied(request, protocol::AppendCrc16(body, std::uint8_t(body.size() - 1)));
        }
        // The data of this request starts at byte 7, after address, function, start, register
        // count and byte count. In "01 10 00 00 00 02 04 00 64 01 F4" bytes 7 and 8 give 0x0064 =
        // 100 for the current, and bytes 9 and 10 give 0x01F4 = 500 for the voltage. Writes number
        // the registers differently from reads: the pair written from register 0 is entries 3 and
        // 4 of the read block.
        if (request[1] == protocol::kFuncWriteMultiple) {
            r[3] = std::uint16_t(request[7] << 8 | request[8]);
            r[4] = std::uint16_t(request[9] << 8 | request[10]);
        } else if (request[1] == protocol::kFuncWriteSingle && request[3] == 0x02) {
            // Write register 2 is entry 5 of the read block. The low byte of the value is enough,
            // as the output is 0 or 1.
            r[5] = request[5];
        }
        // A single-register write is 8 bytes long with its checksum, so here its reply is the
        // whole request. For the longer write of the setpoint pair, the first 8 bytes are taken.
        return Exchange::Replied(request,
                                 protocol::Bytes(request.begin(), request.begin() + 8));   // the echo / write reply
    }
};

// A module whose answers come later, when the test hands them out, as the
// serial line's do: the requests wait here with their owners.
class LaterModule : public ModuleLink {
public:
    // One request that has no answer yet. Calling done hands the result back to the line or poll
    // that waits for it.
    struct Waiting {
        Owner owner;
        protocol::Bytes request;
        Done done;
    };
    // Oldest request at the front, newest at the back.
    std::deque<Waiting> waiting;
    // Its frames list grows when a request is answered, not when it is queued, so a cancelled
    // request does not appear there.
    FakeModule answers;   // what each request is answered with
    // Every owner that cancel was called for, also when nothing of that owner was waiting.
    std::set<Owner> cancelled;

    // Only queues the request and returns without calling done, so the caller is left suspended
    // until answerNext.
    void exchange(Owner owner, const protocol::Bytes& request, Done done) override
    {
        waiting.push_back({owner, request, std::move(done)});
    }
    // Drops the waiting requests of one owner, with their callbacks. A request whose owner was
    // changed to another value stays in the queue; sessionGoneWhileItsLineWaits uses this.
    void cancel(Owner owner) override
    {
        cancelled.insert(owner);
        std::erase_if(waiting, [owner](const Waiting& w) { return w.owner == owner; });
    }
    // Answers the oldest request.
    void answerNext()
    {
        // Something must be waiting. The request is moved out and removed before done is called,
        // because done may resume the line, which can queue its next request in this same deque.
        Waiting w = std::move(waiting.front());
        waiting.pop_front();
        w.done(answers.answer(w.request));
    }
};

// Function 03, start register 0, six registers. As in the other frames, the last two bytes are the
// CRC, low byte first.
constexpr const char* kRead = "01 03 00 00 00 06 C5 C8";
// Function 06 writes the single register 2, the output: 1 is on and 0 is off.
constexpr const char* kOn = "01 06 00 02 00 01 E9 CA";
constexpr const char* kOff = "01 06 00 02 00 00 28 0A";
// Function 10 (hexadecimal) writes two registers from 0 with 4 data bytes, the current first: 00
// 64 is 100 for 1.00 A and 01 F4 is 500 for 5.00 V. The names give current and voltage in this
// order, in hundredths.
constexpr const char* kSet100_500 = "01 10 00 00 00 02 04 00 64 01 F4 B2 67";    // 1.00 A, 5.00 V
constexpr const char* kSet100_3200 = "01 10 00 00 00 02 04 00 64 0C 80 B6 D0";   // 1.00 A, 32.00 V
constexpr const char* kSet100_10 = "01 10 00 00 00 02 04 00 64 00 0A 32 77";     // 1.00 A, 0.10 V
constexpr const char* kSet100_330 = "01 10 00 00 00 02 04 00 64 01 4A 32 17";    // 1.00 A, 3.30 V
constexpr const char* kSet50_500 = "01 10 00 00 00 02 04 00 32 01 F4 52 77";     // 0.50 A, 5.00 V
constexpr const char* kSet50_1200 = "01 10 00 00 00 02 04 00 32 04 B0 51 14";    // 0.50 A, 12.00 V
constexpr const char* kSet3_1200 = "01 10 00 00 00 02 04 00 03 04 B0 00 DB";     // 0.03 A, 12.00 V
constexpr const char* kSet500_1200 = "01 10 00 00 00 02 04 01 F4 04 B0 B0 D5";   // 5.00 A, 12.00 V
constexpr const char* kSet12_1200 = "01 10 00 00 00 02 04 00 0C 04 B0 30 D8";    // 0.12 A, 12.00 V
constexpr const char* kSet100_1200 = "01 10 00 00 00 02 04 00 64 04 B0 B1 04";   // 1.00 A, 12.00 V
constexpr const char* kSet102_1200 = "01 10 00 00 00 02 04 00 66 04 B0 10 C4";   // 1.02 A, 12.00 V
constexpr const char* kSet250_1200 = "01 10 00 00 00 02 04 00 FA 04 B0 D0 EA";   // 2.50 A, 12.00 V
constexpr const char* kRead2 = "02 03 00 00 00 06 C5 FB";                        // the module at address 2
constexpr const char* kOff2 = "02 06 00 02 00 00 28 39";
// The same data as kSet100_500; the checksum differs because the address byte is part of it.
constexpr const char* kSet2_100_500 = "02 10 00 00 00 02 04 00 64 01 F4 BD 23";   // 1.00 A, 5.00 V
constexpr const char* kSet500_3200 = "01 10 00 00 00 02 04 01 F4 0C 80 B7 01";    // 5.00 A, 32.00 V
constexpr const char* kSetDef = "01 10 00 00 00 02 04 00 FA 01 F4 D3 89";         // 2.50 A, 5.00 V: *RST's
constexpr const char* kSet100_1199 = "01 10 00 00 00 02 04 00 64 04 AF F0 CC";    // 1.00 A, 11.99 V
constexpr const char* kSet100_1000 = "01 10 00 00 00 02 04 00 64 03 E8 B2 CE";    // 1.00 A, 10.00 V
constexpr const char* kSet100_1201 = "01 10 00 00 00 02 04 00 64 04 B1 70 C4";    // 1.00 A, 12.01 V
constexpr const char* kSet100_1150 = "01 10 00 00 00 02 04 00 64 04 7E 30 90";    // 1.00 A, 11.50 V

// Stands for a line that owes no answer, which is a different result from an answer with empty
// text.
const QString kNoAnswer = QStringLiteral("<none>");

// A table row whose texts may be given as plain literals.
struct Row {
    // A reference to the row that Qt Test owns, so a Row can be returned by value while the cells
    // still land in that row.
    QTestData& data;
    // A plain literal converts to QString at this call, so the cell reaches Qt Test with the type
    // its column was declared with.
    Row& operator<<(const QString& s)
    {
        data << s;
        return *this;
    }
    // Takes the frame and error cells, whose columns are string lists.
    Row& operator<<(const QStringList& l)
    {
        data << l;
        return *this;
    }
};
// The third field is the list of slave addresses, here the single address 1; with two modules it
// reads "1/2", as the test channels shows.
const QString kIdn = QStringLiteral("psu-panel,DC module 32V 5A,1," PSU_VERSION);

// Runs a line to its end: with a module that answers at once, it has ended
// when execute returns.
std::optional<std::string> execute(Session& session, std::string_view line)
{
    // The task must be held until its result is taken. With an ImmediateLink each exchange is
    // answered in place, so the task is done on return.
    auto task = session.execute(ParseLine(line));
    // Stops the run, since there is nothing here that could resume a line that waits. The
    // precision argument is needed because a string_view need not end in a null byte.
    if (!task.done())
        qFatal("the line \"%.*s\" waits for a module that answers at once", int(line.size()), line.data());
    return task.result();
}

// The instrument's poll, to its end.
void poll(Instrument& instrument)
{
    auto task = instrument.poll();
    if (!task.done())
        qFatal("the poll waits for a module that answers at once");
    task.result();
}

}   // namespace

// Qt Test runs the private slots in the order they are declared; a slot ending in _data fills the
// table for the slot of the same name without the suffix and runs before it. The class has no
// fields, and each test builds the modules and sessions it uses, so one test cannot depend on what
// another left behind.
class TestScpi : public QObject {
    Q_OBJECT
private slots:
    void session_data();
    void session();
    void hardwareFailure_data();
    void hardwareFailure();
    void splitUnits_data();
    void splitUnits();
    void setpointValues_data();
    void setpointValues();
    void errorQueueOverflow();
    void errorQueueClearedByCls();
    void formatErrorQuotesDetail();
    void everyRowReachable();
    void offLineRowsNeverReachTheModule();
    void needsLine_data();
    void needsLine();
    void statusRegisters();
    void protectionLatches();
    void pollTripsWithoutAClient();
    void channels();
    void failedChannelNamedOthersGoOn();
    void sharedInstrumentOwnSelection();
    void lineWaitsForTheModule();
    void sessionGoneWhileItsLineWaits();
    void savedStatesAcrossRestarts();
    void savedStatesRefused();
    void protectionDelay();
    void errorCodeAlone();
};

// Each row is one line sent to a fresh session, with the answer, the exact frames on the line and
// the errors left in the queue. The frame column matters as much as the answer: it shows which
// commands read first, which share a read and which send nothing.
void TestScpi::session_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answer");       // kNoAnswer when none is due
    QTest::addColumn<QStringList>("frames");   // every request, in order
    QTest::addColumn<QStringList>("errors");   // the queue afterwards, oldest first

    // Serves for both list columns: no frame sent, or no error queued.
    const QStringList none;
    const QStringList read{kRead};
    // Wraps Qt Test's row so that the cells below can be written as plain literals.
    auto row = [](const char* name) { return Row{QTest::newRow(name)}; };

    // Common commands.
    row("*IDN?") << "*IDN?" << kIdn << none << none;
    row("*idn? lower case") << "*idn?" << kIdn << none << none;
    // The output goes off before the setpoints change. No read comes first, because *RST writes
    // both setpoints and so needs neither stored value.
    row("*RST output off, then DEF") << "*RST" << kNoAnswer << QStringList{kOff, kSetDef} << none;
    row("*rst") << "*rst" << kNoAnswer << QStringList{kOff, kSetDef} << none;
    // The three queries share the one read that follows the writes, and it shows the defaults 5.00
    // V and 2.50 A with the output off.
    row("*RST;VOLT?;CURR?;OUTP?") << "*RST;VOLT?;CURR?;OUTP?"
                                  << "5.00;2.50;0" << QStringList{kOff, kSetDef, kRead} << none;
    row("*OPT?") << "*OPT?"
                 << "0" << none << none;
    row("*OPC?") << "*OPC?"
                 << "1" << none << none;
    row("*WAI") << "*WAI" << kNoAnswer << none << none;
    row("*CLS") << "*CLS" << kNoAnswer << none << none;
    // A query that fails still answers, with the number SCPI uses for "not a number", so the
    // client that waits for a reply gets one.
    row("*IDN? with parameter") << "*IDN? 1" << QString(kNotANumber.data()) << none
                                << QStringList{R"(-108,"Parameter not allowed")"};
    // The '?' alone makes the unit a query that owes an answer, even though no such query exists.
    row("*RST? is no query") << "*RST?" << QString(kNotANumber.data()) << none
                             << QStringList{R"(-113,"Undefined header;*RST?")"};
    // Without a '?' nothing is owed, so only the error is left.
    row("*FOO") << "*FOO" << kNoAnswer << none << QStringList{R"(-113,"Undefined header;*FOO")"};

    // System.
    row("SYST:ERR? empty") << "SYST:ERR?"
                           << R"(0,"No error")" << none << none;
    row("SYSTem:ERRor:NEXT?") << "SYSTem:ERRor:NEXT?"
                              << R"(0,"No error")" << none << none;
    row("syst:err:next?") << "syst:err:next?"
                          << R"(0,"No error")" << none << none;
    row("SYST:VERS?") << "SYST:VERS?"
                      << "1999.0" << none << none;

    // Voltage setpoint: the stored pair is read, then both are written.
    for (const char* line :
         {"VOLT 5", "volt 5", "VOLTage 5", "SOUR:VOLT 5", "SOURce:VOLTage:LEVel:IMMediate:AMPLitude 5",
          "source:voltage:level:immediate:amplitude 5", "VOLT:LEV 5", ":VOLT 5", "VOLT 5V", "VOLT 5 V", "VOLT 5000mV",
          "VOLT 5000 MV", "VOLT 5.0E0", "VOLT +5.", "VOLT 0.5e1", "  VOLT\t5  "})
        row(line) << line << kNoAnswer << QStringList{kRead, kSet100_500} << none;
    // MAX gives 3200 hundredths, 0C 80 in the frame. The current of 1.00 A comes from the read,
    // since the write always carries both setpoints and must not change the other one.
    row("VOLT MAX") << "VOLT MAX" << kNoAnswer << QStringList{kRead, kSet100_3200} << none;
    row("VOLT MINimum") << "VOLT MINimum" << kNoAnswer << QStringList{kRead, kSet100_10} << none;
    row("VOLT 3.3") << "VOLT 3.3" << kNoAnswer << QStringList{kRead, kSet100_330} << none;
    row("VOLT 3300mV") << "VOLT 3300mV" << kNoAnswer << QStringList{kRead, kSet100_330} << none;
    // 0.095 V is 9.5 hundredths; the tie goes to the even 10, which is just the lower limit. The
    // value is rounded first and checked against the limits afterwards.
    row("VOLT 0.095 half to even 0.10") << "VOLT 0.095" << kNoAnswer << QStringList{kRead, kSet100_10} << none;
    // 3200.4 hundredths rounds to 3200, so a value slightly above the limit is accepted.
    row("VOLT 32.004 rounds to 32.00") << "VOLT 32.004" << kNoAnswer << QStringList{kRead, kSet100_3200} << none;
    const QStringList voltRange{R"(-222,"Data out of range;0.10 to 32.00 V")"};
    // The range check comes before the read, so a refused value puts nothing on the line. 32.01 V
    // is 3201 hundredths, one above the limit.
    for (const char* line : {"VOLT 50", "VOLT 32.01", "VOLT 0.09", "VOLT 0", "VOLT -5", "VOLT 1E99", "VOLT 50000mV"})
        row(line) << line << kNoAnswer << none << voltRange;
    row("VOLT?") << "VOLT?"
                 << "12.00" << read << none;
    row("SOURce:VOLTage:LEVel:IMMediate:AMPLitude?") << "SOURce:VOLTage:LEVel:IMMediate:AMPLitude?"
                                                     << "12.00" << read << none;
    row("volt?") << "volt?"
                 << "12.00" << read << none;
    // The limits are known without the module, so no read is sent.
    row("VOLT? MAX") << "VOLT? MAX"
                     << "32.00" << none << none;
    row("VOLT? min") << "VOLT? min"
                     << "0.10" << none << none;
    row("VOLT") << "VOLT" << kNoAnswer << none << QStringList{R"(-109,"Missing parameter")"};
    row("VOLT 1,2") << "VOLT 1,2" << kNoAnswer << none << QStringList{R"(-108,"Parameter not allowed")"};
    row("VOLT abc") << "VOLT abc" << kNoAnswer << none << QStringList{R"(-224,"Illegal parameter value;ABC")"};
    row("VOLT 5 A") << "VOLT 5 A" << kNoAnswer << none << QStringList{R"(-131,"Invalid suffix;suffix A for V")"};
    // The quotes inside the error text are doubled, as a SCPI string needs.
    row("VOLT 'x'") << "VOLT 'x'" << kNoAnswer << none << QStringList{R"(-224,"Illegal parameter value;""x""")"};
    row("VOLT 1.2.3") << "VOLT 1.2.3" << kNoAnswer << none << QStringList{R"(-102,"Syntax error;1.2.3")"};
    // The colon has no node after it, so this is a syntax error and not an unknown header.
    row("VOLT: 5") << "VOLT: 5" << kNoAnswer << none << QStringList{R"(-102,"Syntax error;VOLT:")"};
    row("VOLT 5E") << "VOLT 5E" << kNoAnswer << none << QStringList{R"(-102,"Syntax error;5E")"};
    row("VOLT \"5 unterminated") << "VOLT \"5" << kNoAnswer << none << QStringList{R"(-102,"Syntax error;""5")"};
    // A node matches in its short or its long form only; VOLTA is neither VOLT nor VOLTAGE.
    row("VOLTA 5 no such form") << "VOLTA 5" << kNoAnswer << none << QStringList{R"(-113,"Undefined header;VOLTA")"};
    // This query takes MIN, MAX or DEF as its parameter, not a number.
    row("VOLT? 5") << "VOLT? 5" << QString(kNotANumber.data()) << none
                   << QStringList{R"(-224,"Illegal parameter value")"};

    // Current setpoint.
    for (const char* line : {"CURR 0.5", "curr 0.5", "CURRent 0.5", "SOURce:CURRent:LEVel:IMMediate:AMPLitude 0.5",
                             "CURR 0.5A", "CURR 500mA", "CURR 500 MA", "CURR .5"})
        row(line) << line << kNoAnswer << QStringList{kRead, kSet50_1200} << none;
    // The mirror image of the voltage rows: the read supplies the 12.00 V that goes back unchanged
    // beside the new current.
    row("CURR MAX") << "CURR MAX" << kNoAnswer << QStringList{kRead, kSet500_1200} << none;
    row("CURR MIN") << "CURR MIN" << kNoAnswer << QStringList{kRead, kSet3_1200} << none;
    row("CURR 0.03 lower limit") << "CURR 0.03" << kNoAnswer << QStringList{kRead, kSet3_1200} << none;
    row("CURR 5 upper limit") << "CURR 5" << kNoAnswer << QStringList{kRead, kSet500_1200} << none;
    // 12.5 hundredths goes to the even 12, not up to 13.
    row("CURR 0.125 half to even 0.12") << "CURR 0.125" << kNoAnswer << QStringList{kRead, kSet12_1200} << none;
    const QStringList currRange{R"(-222,"Data out of range;0.03 to 5.00 A")"};
    for (const char* line : {"CURR 5.01", "CURR 0.02", "CURR 9", "CURR 6000mA"})
        row(line) << line << kNoAnswer << none << currRange;
    row("CURR 1 V") << "CURR 1 V" << kNoAnswer << none << QStringList{R"(-131,"Invalid suffix;suffix V for A")"};
    row("CURR?") << "CURR?"
                 << "1.00" << read << none;
    row("curr?") << "curr?"
                 << "1.00" << read << none;
    row("CURRent:LEVel?") << "CURRent:LEVel?"
                          << "1.00" << read << none;
    row("CURR? MAXimum") << "CURR? MAXimum"
                         << "5.00" << none << none;

    // Both at once.
    row("APPL 12,1") << "APPL 12,1" << kNoAnswer << QStringList{kSet100_1200} << none;
    // APPLy gives both setpoints, so nothing has to be kept and no read precedes the write.
    row("apply 32V,5A") << "apply 32V,5A" << kNoAnswer << QStringList{kSet500_3200} << none;
    row("APPLy MAX, MAX") << "APPLy MAX, MAX" << kNoAnswer << QStringList{kSet500_3200} << none;
    row("APPL?") << "APPL?"
                 << "12.00,1.00" << read << none;
    row("appl? lower case") << "appl?"
                            << "12.00,1.00" << read << none;
    row("APPL 12") << "APPL 12" << kNoAnswer << none << QStringList{R"(-109,"Missing parameter")"};
    row("APPL 50,1") << "APPL 50,1" << kNoAnswer << none << voltRange;
    // The voltage is valid but the current is not, and nothing is sent: both values are checked
    // before the single write.
    row("APPL 12,9") << "APPL 12,9" << kNoAnswer << none << currRange;

    // Output.
    for (const char* line : {"OUTP ON", "outp on", "OUTPut ON", "OUTPut:STATe ON", "output:state on", "OUTP 1"})
        row(line) << line << kNoAnswer << QStringList{kOn} << none;
    for (const char* line : {"OUTP OFF", "OUTPut:STATe OFF", "outp off", "OUTP 0"})
        row(line) << line << kNoAnswer << QStringList{kOff} << none;
    row("OUTP?") << "OUTP?"
                 << "1" << read << none;
    row("OUTPut:STATe?") << "OUTPut:STATe?"
                         << "1" << read << none;
    row("outp?") << "outp?"
                 << "1" << read << none;
    row("OUTP MAYBE") << "OUTP MAYBE" << kNoAnswer << none << QStringList{R"(-224,"Illegal parameter value;MAYBE")"};
    // A number is rounded to a whole one, and any result but 0 means on: 2 gives on, while 0.4 in
    // the next row becomes 0 and gives off.
    row("OUTP 2 is ON") << "OUTP 2" << kNoAnswer << QStringList{kOn} << none;
    row("OUTP 0.4 is OFF") << "OUTP 0.4" << kNoAnswer << QStringList{kOff} << none;
    row("OUTP 1V") << "OUTP 1V" << kNoAnswer << none << QStringList{R"(-138,"Suffix not allowed")"};
    // The k multiplies by 1000, so 0.005 kV is 5 V. The next row does the same downwards, 500000
    // uA being 0.5 A.
    row("VOLT 0.005kV") << "VOLT 0.005kV" << kNoAnswer << QStringList{kRead, kSet100_500} << none;
    row("CURR 500000uA") << "CURR 500000uA" << kNoAnswer << QStringList{kRead, kSet50_1200} << none;
    // #H marks a hexadecimal number, here 5 for 5 V.
    row("VOLT #H5") << "VOLT #H5" << kNoAnswer << QStringList{kRead, kSet100_500} << none;
    row("*ESE #HFF;*ESE?") << "*ESE #HFF;*ESE?"
                           << "255" << none << none;
    row("*ESE 5V") << "*ESE 5V" << kNoAnswer << none << QStringList{R"(-138,"Suffix not allowed;suffix V")"};
    row("OUTP") << "OUTP" << kNoAnswer << none << QStringList{R"(-109,"Missing parameter")"};
    row("OUTP ON,OFF") << "OUTP ON,OFF" << kNoAnswer << none << QStringList{R"(-108,"Parameter not allowed")"};

    // Measurements.
    for (const char* line : {"MEAS:VOLT?", "meas:volt?", "MEASure:VOLTage?", "MEASure:SCALar:VOLTage:DC?",
                             "measure:scalar:voltage:dc?", "MEAS:VOLT:DC?"})
        row(line) << line << "12.00" << read << none;
    for (const char* line : {"MEAS:CURR?", "meas:curr?", "MEASure:CURRent?", "MEASure:SCALar:CURRent:DC?"})
        row(line) << line << "0.50" << read << none;
    for (const char* line : {"MEAS:VOLT:INP?", "meas:volt:inp?", "MEASure:SCALar:VOLTage:INPut?"})
        row(line) << line << "24.00" << read << none;
    // The measurement has no setting form, so its header without the '?' is unknown.
    row("MEAS:VOLT without ?") << "MEAS:VOLT" << kNoAnswer << none
                               << QStringList{R"(-113,"Undefined header;MEAS:VOLT")"};
    row("MEAS:VOLT? 5") << "MEAS:VOLT? 5" << QString(kNotANumber.data()) << none
                        << QStringList{R"(-108,"Parameter not allowed")"};

    // Compound lines.
    row("VOLT 5;CURR 0.5;OUTP ON") << "VOLT 5;CURR 0.5;OUTP ON" << kNoAnswer
                                   << QStringList{kRead, kSet100_500, kRead, kSet50_500, kOn} << none;
    // A leading colon starts again at the root of the command tree. The second read is needed
    // because the first write made the reading stale: CURR must send 0.50 A with the new 5.00 V,
    // not with the 12.00 V read before.
    row("volt 5;:curr 0.5;:outp on") << "volt 5;:curr 0.5;:outp on" << kNoAnswer
                                     << QStringList{kRead, kSet100_500, kRead, kSet50_500, kOn} << none;
    // The second header continues from MEAS, so it answers the measured 0.50 A; from the root,
    // CURR? would answer the setpoint 1.00 A.
    row("MEAS:VOLT?;CURR? relative path, one read") << "MEAS:VOLT?;CURR?"
                                                    << "12.00;0.50" << QStringList{kRead} << none;
    row("*IDN?;*OPC?") << "*IDN?;*OPC?" << kIdn + ";1" << none << none;
    // The query reads again after the write, so 5.00 comes from the module and not from the
    // parameter.
    row("VOLT 5;VOLT?") << "VOLT 5;VOLT?"
                        << "5.00" << QStringList{kRead, kSet100_500, kRead} << none;
    row("VOLT 5; trailing ;") << "VOLT 5;" << kNoAnswer << QStringList{kRead, kSet100_500} << none;
    // After a setting fails, the settings that follow on the line are skipped, so the output does
    // not go on with a wrong voltage.
    row("VOLT 50;OUTP ON stops at the error") << "VOLT 50;OUTP ON" << kNoAnswer << none << voltRange;
    // Queries still run after a failed setting, so the number of answers stays what the client
    // expects.
    row("VOLT 50;VOLT? answers the setpoint that stayed") << "VOLT 50;VOLT?"
                                                          << "12.00" << read << voltRange;
    // The query takes the error out of the queue, so the error column is empty.
    row("VOLT 99;SYST:ERR? set then check") << "VOLT 99;SYST:ERR?"
                                            << R"(-222,"Data out of range;0.10 to 32.00 V")" << none << none;
    // OUTP OFF is skipped like any other setting after an error, so no off frame is sent and the
    // output still reads 1.
    row("VOLT 50;OUTP OFF;OUTP? skips the setting") << "VOLT 50;OUTP OFF;OUTP?"
                                                    << "1" << read << voltRange;
    // What was done before the error stays: 5.00 V was written and is read back.
    row("VOLT 5;VOLT 99;VOLT?") << "VOLT 5;VOLT 99;VOLT?"
                                << "5.00" << QStringList{kRead, kSet100_500, kRead} << voltRange;
    // A unit that cannot be parsed ends the work on the line, unlike a value out of range. The
    // discarded SYST:ERR? answers "not a number" and leaves the error in the queue.
    row("a parse error discards the rest")
        << "VOLT 1.2.3;SYST:ERR?" << QString(kNotANumber.data()) << none << QStringList{R"(-102,"Syntax error;1.2.3")"};
    row("an undefined header discards the rest")
        << "FOO;VOLT 5;VOLT?" << QString(kNotANumber.data()) << none << QStringList{R"(-113,"Undefined header;FOO")"};
    row("FOO;*IDN?") << "FOO;*IDN?" << QString(kNotANumber.data()) << none
                     << QStringList{R"(-113,"Undefined header;FOO")"};
    // The ';' inside the quotes does not split the line; otherwise two faulty units would be
    // reported.
    row("quoted ; stays in the unit") << "VOLT \"a;b\"" << kNoAnswer << none
                                      << QStringList{R"(-224,"Illegal parameter value;""a;b""")"};

    // Nothing at all.
    row("empty line") << "" << kNoAnswer << none << none;
    row("blank line") << "  \t " << kNoAnswer << none << none;
    // A carriage return left from the line ending counts as white space.
    row("CR left over") << "*OPC?\r"
                        << "1" << none << none;
    row("FOO") << "FOO" << kNoAnswer << none << QStringList{R"(-113,"Undefined header;FOO")"};
    row("FOO?") << "FOO?" << QString(kNotANumber.data()) << none << QStringList{R"(-113,"Undefined header;FOO?")"};
    row("9V") << "9V" << kNoAnswer << none << QStringList{R"(-102,"Syntax error;9V")"};

    // A unit with a '?' in its header is a query: it answers even when it does not read.
    const QString nan = QString(kNotANumber.data());
    // White space must part the header from its parameter. The '?' inside still marks the unit as
    // a query.
    row("VOLT?MAX") << "VOLT?MAX" << nan << none << QStringList{R"(-102,"Syntax error;VOLT?MAX")"};
    row("*IDN?x") << "*IDN?x" << nan << none << QStringList{R"(-102,"Syntax error;*IDN?x")"};
    // The length 6 is given so that the null byte stays in the text. It is shown as '?' in the
    // error, which is why the detail ends in two.
    row("*IDN?\\0") << QString::fromUtf8("*IDN?\0", 6) << nan << none << QStringList{R"(-102,"Syntax error;*IDN??")"};
    row("MEAS:VOLT?:DC") << "MEAS:VOLT?:DC" << nan << none << QStringList{R"(-102,"Syntax error;MEAS:VOLT?:DC")"};
    // The units before the faulty one are carried out first, so the write goes out although the
    // line does not parse to its end.
    row("VOLT 5;VOLT?x") << "VOLT 5;VOLT?x" << nan << QStringList{kRead, kSet100_500}
                         << QStringList{R"(-102,"Syntax error;VOLT?x")"};
    // Both units are queries and both answer, though only the first one queues an error.
    row("*IDN?x;*IDN?") << "*IDN?x;*IDN?" << nan + ";" + nan << none << QStringList{R"(-102,"Syntax error;*IDN?x")"};

    // Infinity, either sign, is a number out of range.
    for (const char* line : {"VOLT inf", "VOLT -inf", "VOLT +INF", "VOLT INFinity", "VOLT NINF", "VOLT -Infinity"})
        row(line) << line << kNoAnswer << none << voltRange;
    // The sign makes no difference to the error; it is the range error and not a syntax error.
    for (const char* line : {"CURR INF", "CURR -INF"})
        row(line) << line << kNoAnswer << none << currRange;

    // The decimal text is rounded half to even, exactly, whatever its exponent.
    for (const char* line : {"VOLT 32.005", "VOLT 3.2005E1", "VOLT 32005E-3", "VOLT 0.0032005e4", "VOLT 3.2005E4mV"})
        row(line) << line << kNoAnswer << QStringList{kRead, kSet100_3200} << none;
    // 101.5 hundredths goes to the even 102, and in the next row 10.5 goes to the even 10.
    row("CURR 1.015 -> 1.02") << "CURR 1.015" << kNoAnswer << QStringList{kRead, kSet102_1200} << none;
    row("VOLT 0.105 -> 0.10") << "VOLT 0.105" << kNoAnswer << QStringList{kRead, kSet100_10} << none;

    // DEF: the window's defaults.
    row("VOLT DEF") << "VOLT DEF" << kNoAnswer << QStringList{kRead, kSet100_500} << none;
    // The default current is 2.50 A; the voltage stays at the 12.00 V that was read.
    row("CURR DEFault") << "CURR DEFault" << kNoAnswer << QStringList{kRead, kSet250_1200} << none;
    row("VOLT? DEF") << "VOLT? DEF"
                     << "5.00" << none << none;
    row("CURR? DEF") << "CURR? DEF"
                     << "2.50" << none << none;
    // The same frame as kSetDef: the defaults that *RST writes, here without the output being
    // switched off.
    row("APPL DEF,DEF") << "APPL DEF,DEF" << kNoAnswer << QStringList{"01 10 00 00 00 02 04 00 FA 01 F4 D3 89"} << none;

    // Power, and one read for every query of a line; a write starts a new read.
    for (const char* line : {"MEAS:POW?", "MEASure:SCALar:POWer:DC?", "meas:pow:dc?"})
        row(line) << line << "6.0000" << read << none;
    // Power is 12.00 V times 0.50 A. The leading colons leave the MEAS branch, so the last three
    // answer the setpoints and the output state from the same reading.
    row("six queries, one read") << "MEAS:VOLT?;MEAS:CURR?;MEAS:POW?;:VOLT?;:CURR?;:OUTP?"
                                 << "12.00;0.50;6.0000;12.00;1.00;1" << read << none;
    // Without the second read OUTP? would still answer 1 from before the write.
    row("a write starts a new read") << "MEAS:VOLT?;OUTP OFF;MEAS:VOLT?;OUTP?"
                                     << "12.00;12.00;0" << QStringList{kRead, kOff, kRead} << none;
    row("VOLT 5;VOLT?;CURR?") << "VOLT 5;VOLT?;CURR?"
                              << "5.00;1.00" << QStringList{kRead, kSet100_500, kRead} << none;

    // Status and common commands.
    row("*ESE 255;*ESE?") << "*ESE 255;*ESE?"
                          << "255" << none << none;
    // The register has 8 bits, so 255 is the largest value.
    row("*ESE 256") << "*ESE 256" << kNoAnswer << none << QStringList{R"(-222,"Data out of range;0 to 255")"};
    row("*ESE ON") << "*ESE ON" << kNoAnswer << none << QStringList{R"(-224,"Illegal parameter value;ON")"};
    // Bit 6, worth 64, is the master summary itself and cannot enable itself: 255 - 64 = 191.
    row("*SRE 255;*SRE? without MSS") << "*SRE 255;*SRE?"
                                      << "191" << none << none;
    row("*STB? clear") << "*STB?"
                       << "0" << none << none;
    // The answer to *IDN? is waiting to be sent, so the message-available bit 16 is set.
    row("*IDN?;*STB? message available") << "*IDN?;*STB?" << kIdn + ";16" << none << none;
    row("FOO;*STB? after the failure") << "FOO;*STB?" << QString(kNotANumber.data()) << none
                                       << QStringList{R"(-113,"Undefined header;FOO")"};
    // The power-on bit 128 of a new instrument plus the operation-complete bit 1.
    row("*OPC;*ESR? with PON") << "*OPC;*ESR?"
                               << "129" << none << none;
    // The self test reads the module; 0 means it answered.
    row("*TST?") << "*TST?"
                 << "0" << read << none;
    row("SYST:ERR:COUN? empty") << "SYST:ERR:COUN?"
                                << "0" << none << none;
    row("SYST:ERR:ALL? empty") << "SYST:ERR:ALL?"
                               << R"(0,"No error")" << none << none;
    // The conditions as the last read left them: CV 256 and bit 13, CH1's summary.
    row("STAT:OPER:COND? CV") << "MEAS:VOLT?;STAT:OPER:COND?"
                              << "12.00;8448" << read << none;
    // Conditions are those of the last read, and before the first one there are none. The query
    // does not start a read of its own.
    row("STAT:OPER:COND? reads nothing") << "STAT:OPER:COND?"
                                         << "0" << none << none;
    row("STAT:QUES:COND?") << "STATus:QUEStionable:CONDition?"
                           << "0" << none << none;
    // Reading the event register clears it, so the second query answers 0 although the condition
    // still holds. 8448 is 256 for constant voltage plus 8192 for the summary bit 13.
    row("STAT:OPER? event after a read") << "MEAS:VOLT?;STAT:OPER?;STAT:OPER?"
                                         << "12.00;8448;0" << read << none;
    // ISUM without a number means ISUM1. In the INST register CH1 is bit 1, hence the 2.
    row("ISUM1 holds CH1's bits")
        << "MEAS:VOLT?;STAT:OPER:INST:ISUM1:COND?;:STAT:OPER:INST:ISUM:COND?;:STAT:OPER:INST:COND?"
        << "12.00;256;256;2" << read << none;
    // The raw strings here use the delimiter x because the text itself contains a closing bracket
    // followed by a quote, which would end a plain raw string too early.
    row("ISUM2 with one channel") << "STAT:OPER:INST:ISUM2?" << QString(kNotANumber.data()) << none
                                  << QStringList{
                                         R"x(-114,"Header suffix out of range;STAT:OPER:INST:ISUM2? (1 to 1)")x"};
    // With PTR 0 the rise of the CV condition at the first read leaves no event. Switching the
    // output off lets the condition fall, and NTR 256 records that: 256.
    row("PTR 0, NTR 256: the fall of CV")
        << "STAT:OPER:PTR 0;NTR 256;:MEAS:VOLT?;:STAT:OPER?;:OUTP OFF;:MEAS:VOLT?;:STAT:OPER?"
        << "12.00;0;12.00;256" << QStringList{kRead, kOff, kRead} << none;
    // By default a rising condition is recorded (PTR 32767) and a falling one is not (NTR 0). The
    // channel registers start enabled as well, so that their events reach the summary.
    row("PTR?;NTR? defaults") << "STAT:QUES:PTR?;NTR?;:STAT:OPER:INST:ISUM1:PTR?;ENAB?"
                              << "32767;0;32767;32767" << none << none;
    // The register holds 15 usable bits, so 32767 is the largest value.
    row("STAT:QUES:ENAB 32768") << "STAT:QUES:ENAB 32768" << kNoAnswer << none
                                << QStringList{R"(-222,"Data out of range;0 to 32767")"};
    // STATus:PRESet takes the enable register back to 0.
    row("STAT:QUES:ENAB 3;STAT:PRES") << "STAT:QUES:ENAB 3;STAT:QUES:ENAB?;STAT:PRES;STAT:QUES:ENAB?"
                                      << "3;0" << none << none;
    row("INST:CAT? one module") << "INST:CAT?"
                                << R"("CH1")" << none << none;
    row("INST:NSEL 2 one module") << "INST:NSEL 2" << kNoAnswer << none
                                  << QStringList{R"(-222,"Data out of range;1 to 1")"};

    // Protection levels and states; nothing goes on the line for them.
    row("VOLT:PROT? defaults") << "VOLT:PROT?;VOLT:PROT:STAT?;CURR:PROT?;CURR:PROT:STAT?"
                               << "32.00;0;5.00;0" << none << none;
    // 1000.5 hundredths goes to the even 1000: levels are rounded as setpoints are.
    row("VOLT:PROT 10.005;VOLT:PROT?") << "VOLT:PROT 10.005;VOLT:PROT?"
                                       << "10.00" << none << none;
    // LEV? continues from the CURR:PROT branch of the header before it.
    row("CURR:PROT:LEV MIN;LEV?") << "CURR:PROT:LEV MIN;LEV?"
                                  << "0.03" << none << none;
    row("VOLT:PROT? DEF") << "VOLT:PROT? DEF"
                          << "32.00" << none << none;
    row("VOLT:PROT 33") << "VOLT:PROT 33" << kNoAnswer << none << voltRange;
    row("CURR:PROT:STAT MAYBE") << "CURR:PROT:STAT MAYBE" << kNoAnswer << none
                                << QStringList{R"(-224,"Illegal parameter value;MAYBE")"};
    // A measured value above an enabled level trips at once: output off, error, latch
    // (the module's output 12.00 V on a 12.00 V setpoint, above an 11.99 V level only in
    // these rows' order: the level is set while its protection is off).
    row("over-voltage trips on a read")
        << "VOLT:PROT 11.99;:VOLT 11.99;:VOLT:PROT:STAT ON;:OUTP ON;:MEAS:VOLT?;:OUTP?;:VOLT:PROT:TRIP?"
        << "12.00;0;1" << QStringList{kRead, kSet100_1199, kRead, kOn, kRead, kOff, kRead}
        << QStringList{R"(301,"Over-voltage protection tripped;12.00 V above 11.99 V")"};
    // The setpoint of 1.00 A equals the level and so passes the check made when the protection
    // goes on, and the measured 0.50 A is below it. That check and MEAS:CURR? share the one read.
    row("at the level is no trip") << "CURR:PROT 1;:CURR:PROT:STAT ON;:MEAS:CURR?;:CURR:PROT:TRIP?"
                                   << "0.50;0" << read << none;
    // The measured 12.00 V is far above the level of 1 V, but the protection was not switched on.
    row("a level without its state is no trip") << "VOLT:PROT 1;:MEAS:VOLT?;:VOLT:PROT:TRIP?"
                                                << "12.00;0" << read << none;
    // Settings conflict: a setpoint above an active level, or a level below the setpoint; nothing sent.
    row("VOLT above an active OVP level")
        << "VOLT 10;:VOLT:PROT 10;PROT:STAT ON;:VOLT 12" << kNoAnswer << QStringList{kRead, kSet100_1000, kRead}
        << QStringList{R"(-221,"Settings conflict;12.00 V above the over-voltage level 10.00 V")"};
    // Switching the protection on reads the setpoint first and refuses when it is already above
    // the level, as the output would trip at once.
    row("OVP on below the setpoint") << "VOLT:PROT 10;PROT:STAT ON" << kNoAnswer << read
                                     << QStringList{
                                            R"(-221,"Settings conflict;12.00 V above the over-voltage level 10.00 V")"};
    // While the protection is on, a new level is checked against the setpoint of 12.00 V. The
    // refused 11.50 V leaves the old level of 12.00 V in place.
    row("OVP level below the setpoint while on")
        << "VOLT:PROT 12;PROT:STAT ON;LEV 11.5;:VOLT:PROT?"
        << "12.00" << read << QStringList{R"(-221,"Settings conflict;12.00 V above the over-voltage level 11.50 V")"};
    row("CURR above an active OCP level")
        << "CURR:PROT 1;PROT:STAT ON;:CURR 1.5" << kNoAnswer << read
        << QStringList{R"(-221,"Settings conflict;1.50 A above the over-current level 1.00 A")"};
    row("APPL above an active OCP level")
        << "CURR:PROT 1;PROT:STAT ON;:APPL 5,2" << kNoAnswer << read
        << QStringList{R"(-221,"Settings conflict;2.00 A above the over-current level 1.00 A")"};
    // Only a setpoint above the level conflicts; an equal one is written.
    row("a setpoint at the level fits") << "VOLT:PROT 12;PROT:STAT ON;:VOLT 12" << kNoAnswer
                                        << QStringList{kRead, kSet100_1200} << none;

    // Steps, triggered levels, the protection delay, readings.
    row("VOLT UP one count") << "VOLT UP;VOLT?"
                             << "12.01" << QStringList{kRead, "01 10 00 00 00 02 04 00 64 04 B1 70 C4", kRead} << none;
    // 1200 - 50 = 1150 hundredths, 04 7E in the frame. The current setpoint must be read to know
    // where to step from.
    row("VOLT:STEP 0.5;VOLT DOWN") << "VOLT:STEP 0.5;VOLT DOWN;VOLT:STEP?"
                                   << "0.50" << QStringList{kRead, kSet100_1150} << none;
    // The new value depends on the stored one, so the range is checked after the read and only the
    // write is left out.
    row("CURR UP beyond the top") << "CURR:STEP MAX;CURR UP" << kNoAnswer << read
                                  << QStringList{R"(-222,"Data out of range;0.03 to 5.00 A")"};
    // The triggered value is held in the instrument, so VOLT? still answers the module's 12.00 V.
    row("VOLT:TRIG waits for the trigger") << "VOLT:TRIG 5;VOLT:TRIG?;VOLT?"
                                           << "5.00;12.00" << read << none;
    // Without a waiting value the query falls back to the setpoint, which needs a read.
    row("VOLT:TRIG? with none waiting") << "VOLT:TRIG?"
                                        << "12.00" << read << none;
    // With the immediate source INIT carries out the trigger itself: the waiting 5 V is written.
    // Afterwards none is waiting, so VOLT:TRIG? answers the setpoint, also 5.00.
    row("INIT with TRIG:SOUR IMM") << "VOLT:TRIG 5;:INIT;:VOLT?;:VOLT:TRIG?"
                                   << "5.00;5.00" << QStringList{kRead, kSet100_500, kRead} << none;
    // With the BUS source INIT only arms; the first CURR? still answers 1.00, and *TRG then
    // writes. The reading taken for CURR? also supplies the voltage that the write keeps.
    row("*TRG with TRIG:SOUR BUS") << "CURR:TRIG 0.5;:TRIG:SOUR BUS;SOUR?;:INIT;:CURR?;*TRG;:CURR?"
                                   << "BUS;1.00;0.50" << QStringList{kRead, kSet50_1200, kRead} << none;
    // Nothing was armed by INIT, so the trigger is reported and dropped.
    row("*TRG idle") << "*TRG" << kNoAnswer << none << QStringList{R"(-211,"Trigger ignored")"};
    // The delay is kept in seconds: 250 ms answers as 0.250.
    row("OUTP:PROT:DEL") << "OUTP:PROT:DEL 250 ms;DEL?"
                         << "0.250" << none << none;
    row("MEAS:ALL?") << "MEAS:ALL?"
                     << "12.00,0.50,6.0000" << read << none;
    row("READ:CURR?") << "READ:CURR?"
                      << "0.50" << read << none;
    // FETCh does not read by itself, so before the first reading it has only an error to report.
    row("FETC? before any read") << "FETC:VOLT?" << QString(kNotANumber.data()) << none
                                 << QStringList{R"(-230,"Data corrupt or stale;no reading yet")"};
    // Every value comes from the reading that MEAS:VOLT? took, also the input voltage 24.00, which
    // was not asked for then.
    row("FETC? after a read, nothing sent") << "MEAS:VOLT?;:FETC:CURR?;:FETC:ALL?;:FETC:VOLT:INP?"
                                            << "12.00;0.50;12.00,0.50,6.0000;24.00" << read << none;
    row("SYST:ERR:CODE? empty") << "SYST:ERR:CODE?"
                                << "0" << none << none;
    row("SYST:REM;LOC;RWL") << "SYST:REM;:SYST:LOC;:SYST:RWL" << kNoAnswer << none << none;
    row("INST:CAT:FULL?") << "INST:CAT:FULL?"
                          << R"("CH1",1)" << none << none;
}

// Runs one table row on a fresh module and session and compares three things: the answer, the
// frames and the error queue.
void TestScpi::session()
{
    QFETCH(QString, line);
    QFETCH(QString, answer);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, errors);

    FakeModule module;
    // The session is given the module at slave address 1, which is FakeModule's own set of
    // registers.
    Session session(module, 1, PSU_VERSION);
    // The temporary string lives until the end of this statement, and the line has ended by then,
    // so no view into it is left in use.
    const auto got = execute(session, line.toStdString());
    QCOMPARE(got ? QString::fromStdString(*got) : kNoAnswer, answer);
    QCOMPARE(module.frames, frames);
    QStringList queue;
    // The queue is emptied directly and not with SYST:ERR?, so the check itself sends nothing and
    // does not touch the answer. pop gives the oldest error first.
    while (!session.errors().empty())
        queue << QString::fromStdString(session.errors().pop());
    QCOMPARE(queue, errors);
}

// Each kind of failed exchange is tried with a query, a setting that reads first, a setting that
// writes at once, and two queries. The reason text serves twice: it makes the module fail and it
// is expected in the error.
void TestScpi::hardwareFailure_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("frames");

    for (const char* reason : {"no-reply", "bad-crc", "exception-02", "wrong-length", "port-lost"}) {
        const QString r = reason;
        QTest::addRow("%s MEAS:VOLT?", reason)
            << r << "MEAS:VOLT?" << QString(kNotANumber.data()) << QStringList{kRead};
        // The voltage write needs the stored current. When the read fails, nothing is written,
        // since the other setpoint would have to be guessed.
        QTest::addRow("%s VOLT 5 stops at the read", reason) << r << "VOLT 5" << kNoAnswer << QStringList{kRead};
        // Switching the output needs no stored value, so the write is the first and only frame.
        QTest::addRow("%s OUTP ON", reason) << r << "OUTP ON" << kNoAnswer << QStringList{kOn};
        // A query after a failed one still runs: it reads again (and fails again).
        QTest::addRow("%s MEAS:VOLT?;CURR?", reason)
            << r << "MEAS:VOLT?;CURR?" << QString("9.91E37;9.91E37") << QStringList{kRead, kRead};
    }
}

// Checks that one failed exchange makes exactly one error that carries its reason.
void TestScpi::hardwareFailure()
{
    QFETCH(QString, reason);
    QFETCH(QString, line);
    QFETCH(QString, answer);
    QFETCH(QStringList, frames);

    FakeModule module;
    module.failWith = reason.toStdString();
    Session session(module, 1, PSU_VERSION);
    const auto got = execute(session, line.toStdString());
    QCOMPARE(got ? QString::fromStdString(*got) : kNoAnswer, answer);
    QCOMPARE(module.frames, frames);
    // Two frames mean two failed reads and so two errors; the other rows have one frame and one
    // error.
    for (int k = 0; k < (frames.size() > 1 ? 2 : 1); ++k)
        QCOMPARE(QString::fromStdString(session.errors().pop()), QString(R"(-240,"Hardware error;%1")").arg(reason));
    // On an empty queue pop answers "No error", which shows that nothing else was queued.
    QCOMPARE(QString::fromStdString(session.errors().pop()), QString(R"(0,"No error")"));
}

// Tests the splitting alone, before any header or parameter is looked at.
void TestScpi::splitUnits_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<bool>("unterminated");

    QTest::newRow("one") << "VOLT 5" << QStringList{"VOLT 5"} << false;
    // White space around a unit is removed.
    QTest::newRow("three") << "VOLT 5; CURR 0.5 ;OUTP ON" << QStringList{"VOLT 5", "CURR 0.5", "OUTP ON"} << false;
    QTest::newRow("double quotes") << "A \"x;y\";B" << QStringList{"A \"x;y\"", "B"} << false;
    QTest::newRow("single quotes") << "A 'x;y';B" << QStringList{"A 'x;y'", "B"} << false;
    // A doubled quote inside a string is a quote character and does not end it, so the ';' after
    // it still belongs to the string.
    QTest::newRow("doubled quote") << "A \"x\"\";y\";B" << QStringList{"A \"x\"\";y\"", "B"} << false;
    // The open string takes the rest of the line with it, so B is no unit of its own, and the flag
    // reports the missing quote.
    QTest::newRow("unterminated") << "A \"x;B" << QStringList{"A \"x;B"} << true;
    // Two separators make three units; empty ones are kept here.
    QTest::newRow("empty units") << ";;" << QStringList{"", "", ""} << false;
}

void TestScpi::splitUnits()
{
    QFETCH(QString, line);
    QFETCH(QStringList, units);
    QFETCH(bool, unterminated);

    // The units are views into this string, so it must live as long as they are used.
    const std::string text = line.toStdString();
    bool open = false;
    QStringList got;
    for (std::string_view u : SplitUnits(text, &open))
        got << QString::fromUtf8(u.data(), qsizetype(u.size()));
    QCOMPARE(got, units);
    QCOMPARE(open, unterminated);
}

// The rows give a parameter text, the unit it is for, and either the error or the value in
// hundredths. The column hundredths is not looked at when an error is expected.
void TestScpi::setpointValues_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<bool>("voltage");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("hundredths");

    // 1234.5 hundredths is a tie and goes to the even 1234; in the next row 267.5 goes to the even
    // 268.
    QTest::newRow("12.345 V -> 12.34") << "12.345" << true << 0 << 1234;
    QTest::newRow("2.675 V -> 2.68") << "2.675" << true << 0 << 268;
    QTest::newRow("1.005 A -> 1.00") << "1.005" << false << 0 << 100;
    QTest::newRow("0.375 A -> 0.38") << "0.375" << false << 0 << 38;
    QTest::newRow("1005 mA -> 1.00") << "1005mA" << false << 0 << 100;
    QTest::newRow("1015 mA -> 1.02") << "1015mA" << false << 0 << 102;
    QTest::newRow("0.1 V lower limit") << "0.1" << true << 0 << 10;
    QTest::newRow("32 V upper limit") << "32" << true << 0 << 3200;
    QTest::newRow("32.006 V") << "32.006" << true << err::kDataOutOfRange << 0;
    QTest::newRow("0.094 V") << "0.094" << true << err::kDataOutOfRange << 0;
    // 2.5 hundredths goes to the even 2, which is below the lower limit of 3, so rounding can also
    // push a value out of range.
    QTest::newRow("0.025 A rounds to 0.02") << "0.025" << false << err::kDataOutOfRange << 0;
    // Larger than a double can hold, yet this must be a range error and not a failure to read the
    // number.
    QTest::newRow("1e400 V") << "1e400" << true << err::kDataOutOfRange << 0;
    QTest::newRow("MAX V") << "MAX" << true << 0 << 3200;
    QTest::newRow("maximum A") << "maximum" << false << 0 << 500;
    QTest::newRow("min A") << "min" << false << 0 << 3;
    QTest::newRow("DEF V") << "DEF" << true << 0 << 500;
    QTest::newRow("default A") << "default" << false << 0 << 250;
    // Exact decimal rounding (a double's product would give another answer).
    QTest::newRow("32.005 V -> 32.00") << "32.005" << true << 0 << 3200;
    QTest::newRow("3.2005E1 V -> 32.00") << "3.2005E1" << true << 0 << 3200;
    QTest::newRow("32005e-3 V -> 32.00") << "32005e-3" << true << 0 << 3200;
    QTest::newRow("1.015 A -> 1.02") << "1.015" << false << 0 << 102;
    QTest::newRow("0.105 V -> 0.10") << "0.105" << true << 0 << 10;
    QTest::newRow("0.285 A -> 0.28") << "0.285" << false << 0 << 28;
    // Just above the tie of 12.5 hundredths, so it rounds up. A double would lose the last digit
    // and give 12.
    QTest::newRow("0.125000000000000000001 A -> 0.13") << "0.125000000000000000001" << false << 0 << 13;
    QTest::newRow("2.5E-1 A") << "2.5E-1" << false << 0 << 25;
    QTest::newRow("+1.0050E+0 A -> 1.00") << "+1.0050E+0" << false << 0 << 100;
    QTest::newRow("000012.0000 V") << "000012.0000" << true << 0 << 1200;
    // 12.3456 V is 1234.56 hundredths, nearer to 1235.
    QTest::newRow("12345.6e-3 V -> 12.35") << "12345.6e-3" << true << 0 << 1235;
    QTest::newRow("3200500 uV -> 3.20") << "3200500uV" << true << 0 << 320;
    QTest::newRow("3200500 uA for a voltage") << "3200500uA" << true << err::kInvalidSuffix << 0;
    QTest::newRow("32005 mV -> 32.00") << "32005mV" << true << 0 << 3200;
    QTest::newRow("1015 mA -> 1.02") << "1015mA" << false << 0 << 102;
    // Exponent and suffix both count: 1.0155E3 mA is 1.0155 A, or 101.55 hundredths, and rounds to
    // 102.
    QTest::newRow("1.0155E3 mA -> 1.02") << "1.0155E3mA" << false << 0 << 102;
    QTest::newRow("-0.001 V") << "-0.001" << true << err::kDataOutOfRange << 0;
    // Zero is refused because it is below the lower limit of 0.10 V, not because of its sign.
    QTest::newRow("-0 V") << "-0" << true << err::kDataOutOfRange << 0;
    QTest::newRow("1e-400 V") << "1e-400" << true << err::kDataOutOfRange << 0;
    // The exponent itself does not fit a 64-bit integer, so it must be limited when read and must
    // not wrap round to a small value.
    QTest::newRow("1e99999999999999999999 V") << "1e99999999999999999999" << true << err::kDataOutOfRange << 0;
    QTest::newRow("1e-99999999999999999999 V") << "1e-99999999999999999999" << true << err::kDataOutOfRange << 0;
    QTest::newRow("huge mantissa V") << QString(400, u'9') << true << err::kDataOutOfRange << 0;
    // 300 zeros after the point and an exponent of 302 cancel out to 32.005 V, a tie that goes to
    // the even 3200. Neither the length of the digits nor the size of the exponent may decide the
    // range alone.
    QTest::newRow("tiny mantissa scaled up V") << "0." + QString(300, u'0') + "32005e302" << true << 0 << 3200;
    QTest::newRow("INF V") << "INF" << true << err::kDataOutOfRange << 0;
    QTest::newRow("-INF V") << "-INF" << true << err::kDataOutOfRange << 0;
    QTest::newRow("NINF A") << "NINF" << false << err::kDataOutOfRange << 0;
    QTest::newRow("5 KV") << "5KV" << true << err::kDataOutOfRange << 0;
}

// Passes the text through the real parser and then through ReadSetpoint, without a session or a
// module.
void TestScpi::setpointValues()
{
    QFETCH(QString, parameter);
    QFETCH(bool, voltage);
    QFETCH(int, error);
    QFETCH(int, hundredths);

    // X is only a header to carry the parameter. The parse must succeed, so that the error
    // compared below comes from ReadSetpoint.
    const ParsedUnit parsed = ParseUnit("X " + parameter.toStdString());
    QCOMPARE(parsed.error, 0);
    QCOMPARE(parsed.unit.parameters.size(), std::size_t(1));
    const SetpointValue v = ReadSetpoint(parsed.unit.parameters[0], voltage ? kVoltageLimits : kCurrentLimits);
    QCOMPARE(v.error, error);
    if (error == 0)
        QCOMPARE(int(v.hundredths), hundredths);
}

// Queues more errors than fit and reads them back through the SCPI query.
void TestScpi::errorQueueOverflow()
{
    FakeModule module;
    Session session(module, 1, PSU_VERSION);
    for (int i = 0; i < 20; ++i)
        execute(session, "FOO");
    // The size stops at the depth; further errors do not make the queue grow.
    QCOMPARE(session.errors().size(), ErrorQueue::kDepth);
    // One fewer than the depth: the oldest errors are kept, and the last place is taken by the
    // overflow entry read next.
    for (std::size_t i = 0; i + 1 < ErrorQueue::kDepth; ++i)
        QCOMPARE(QString::fromStdString(*execute(session, "SYST:ERR?")), QString(R"(-113,"Undefined header;FOO")"));
    QCOMPARE(QString::fromStdString(*execute(session, "SYST:ERR?")), QString(R"(-350,"Queue overflow")"));
    QCOMPARE(QString::fromStdString(*execute(session, "SYST:ERR?")), QString(R"(0,"No error")"));
    // Neither unknown headers nor the error queries have any use for the module.
    QVERIFY(module.frames.isEmpty());
}

// Checks that *CLS empties the queue and owes no answer.
void TestScpi::errorQueueClearedByCls()
{
    FakeModule module;
    Session session(module, 1, PSU_VERSION);
    // Only one error comes from this line, because the unknown FOO discards BAR. With the next
    // line that makes the two expected below.
    execute(session, "FOO;BAR");
    execute(session, "VOLT 99");
    QCOMPARE(session.errors().size(), std::size_t(2));
    QVERIFY(!execute(session, "*CLS"));
    QCOMPARE(QString::fromStdString(*execute(session, "SYST:ERR?")), QString(R"(0,"No error")"));
}

void TestScpi::formatErrorQuotesDetail()
{
    QCOMPARE(QString::fromStdString(FormatError(-113, "A\"B")), QString(R"(-113,"Undefined header;A""B")"));
    // Bytes outside printable ASCII are replaced by '?', so an error text cannot put control
    // characters into the reply.
    QCOMPARE(QString::fromStdString(FormatError(-113, "\x01\xff")), QString(R"(-113,"Undefined header;??")"));
    QCOMPARE(QString::fromStdString(FormatError(-240, "no-reply")), QString(R"(-240,"Hardware error;no-reply")"));
    // Without a detail the semicolon is left out too.
    QCOMPARE(QString::fromStdString(FormatError(-363)), QString(R"(-363,"Input buffer overrun")"));
    const std::string longDetail(200, 'x');
    // A detail of 200 characters has to be cut; a client's own text cannot make the error as long
    // as it likes.
    QVERIFY(FormatError(-102, longDetail).size() < 150);
}

// Each row of the command table is what its own header finds, in its long
// form with every optional node and in its short form without them: no row
// hides behind an earlier one.
void TestScpi::everyRowReachable()
{
    // The rows are compared by address below, so the loop must take them by reference.
    for (const CommandRow& row : Commands()) {
        const Pattern pattern = ParsePattern(row.pattern);
        QVERIFY2(!pattern.nodes.empty(), row.pattern.data());
        // Common commands begin with '*' instead of a path.
        std::string longForm = pattern.common ? "*" : "";
        std::string shortForm = longForm;
        for (const Pattern::Node& node : pattern.nodes) {
            // The colon goes between nodes only: not before the first one and not after the '*'.
            // For "[SOURce:]LIST:VOLTage[:LEVel]" the long header has four nodes, and the short
            // one has two because the optional nodes are left out.
            longForm += (longForm.empty() || longForm == "*" ? "" : ":") + node.longForm;
            if (!node.optional)
                shortForm += (shortForm.empty() || shortForm == "*" ? "" : ":") + node.shortForm;
        }
        // Taken by value, so that the '?' can be added to the copy.
        for (std::string header : {longForm, shortForm}) {
            if (pattern.query)
                header += '?';
            const ParsedUnit parsed = ParseUnit(header);
            QCOMPARE(parsed.error, 0);
            // An empty path stands for the start of a line, with no earlier header to continue
            // from.
            std::vector<std::string> path;
            // Must be this very row; an equal-looking match on an earlier row would show that this
            // one cannot be reached.
            QVERIFY2(FindCommand(parsed.unit, path) == &row, header.c_str());
        }
    }
}

// A command marked off the line may run while another connection's request
// is on the line: none of them sends a frame, with valid parameters.
void TestScpi::offLineRowsNeverReachTheModule()
{
    // Keyed by the exact text of the pattern. An off-line command that needs a parameter must be
    // entered here, unless it sets a status register as found by its ending below; without one it
    // queues an error and the test fails.
    const std::map<std::string_view, const char*> parameterOf{{"*ESE", " 0"},
                                                              {"*SRE", " 0"},
                                                              {"STATus:OPERation:ENABle", " 0"},
                                                              {"STATus:QUEStionable:ENABle", " 0"},
                                                              {"INSTrument[:SELect]", " CH1"},
                                                              {"INSTrument:NSELect", " 1"},
                                                              {"[SOURce:]LIST:VOLTage[:LEVel]", " 5,6"},
                                                              {"[SOURce:]LIST:CURRent[:LEVel]", " 1"},
                                                              {"[SOURce:]LIST:DWELl", " 0.5,1"},
                                                              {"[SOURce:]LIST:COUNt", " INF"},
                                                              {"[SOURce:]LIST:STEP", " ONCE"},
                                                              {"OUTPut:PROTection:WDOG[:STATe]", " OFF"},
                                                              {"OUTPut:PROTection:WDOG:DELay", " 5"},
                                                              {"[SOURce#:]VOLTage[:LEVel]:TRIGgered[:AMPLitude]", " 5"},
                                                              {"[SOURce#:]CURRent[:LEVel]:TRIGgered[:AMPLitude]", " 1"},
                                                              {"[SOURce#:]VOLTage:STEP[:INCRement]", " 0.1"},
                                                              {"[SOURce#:]CURRent:STEP[:INCRement]", " 0.1"},
                                                              {"OUTPut#:PROTection:DELay", " 0.5"},
                                                              {"TRIGger:SOURce", " BUS"}};
    // Counted so that the test cannot pass by finding no such rows.
    int offLine = 0;
    for (const CommandRow& row : Commands()) {
        if (row.line != LineUse::OffLine)
            continue;
        ++offLine;
        std::string header(row.pattern);
        std::erase(header, '[');   // the long form with its optional nodes: "SYSTem:ERRor:NEXT?"
        std::erase(header, ']');
        std::erase(header, '#');
        // The optional first node is dropped, which takes 7 characters. The '#' is gone by now, so
        // "SOURce#:" rows are caught as well.
        if (header.starts_with("SOURce:"))
            header.erase(0, 7);
        const auto p = parameterOf.find(row.pattern);
        // These setters take a number, and 0 is valid for each. The queries end in '?' and so do
        // not match.
        const bool setsRegister = header.ends_with(":ENABle") || header.ends_with(":PTRansition")
            || header.ends_with(":NTRansition");
        // An entry in the map goes first, then the 0 for registers; the other rows run without a
        // parameter.
        const std::string line = header + (p != parameterOf.end() ? p->second : setsRegister ? " 0" : "");
        FakeModule module;
        Session s(module, 1, PSU_VERSION);
        execute(s, "MEAS:ALL?;*CLS");   // a reading for FETCh to answer from
        // Forgets the frame of the reading just taken, so that what follows is from the tested
        // line alone.
        module.frames.clear();
        execute(s, line);
        QVERIFY2(module.frames.isEmpty(), line.c_str());
        // A line that failed early would also send nothing, so it must run without an error to
        // prove anything.
        QVERIFY2(s.errors().empty(), line.c_str());
        // The parser's own judgement of the line must agree with the mark in the table.
        QVERIFY2(!ParseLine(line).needsLine, line.c_str());
    }
    QVERIFY(offLine > 20);
}

// Says for whole lines whether they must have the serial line to themselves. One unit that needs
// it is enough for the line.
void TestScpi::needsLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("needed");
    QTest::newRow("identity and status") << "*IDN?;*STB?;SYST:ERR?;STAT:QUES?" << false;
    QTest::newRow("the connection's channel") << "INST:NSEL 2;VOLT:PROT?" << false;
    // Units that do not parse run nothing, so they need no line.
    QTest::newRow("errors only") << "FOO?;VOLT?MAX" << false;
    QTest::newRow("a measurement after status") << "*IDN?;MEAS:VOLT?" << true;
    // CURR? is taken as MEAS:CURR? here, as the session will take it.
    QTest::newRow("a relative header that reads") << "MEAS:VOLT?;CURR?" << true;
    QTest::newRow("a condition is the last reads'") << "STAT:QUES:COND?;STAT:OPER:INST:ISUM1:COND?" << false;
    QTest::newRow("FETCh is the last reading") << "FETC:VOLT?;FETC2:ALL? (@1)" << false;
    QTest::newRow("READ reads") << "READ:VOLT?" << true;
    QTest::newRow("a protection level acts on the output") << "VOLT:PROT 10" << true;
    // *OPC? waits for the lists that run, not for the line: other connections go on meanwhile.
    QTest::newRow("*OPC? waits for the lists, not for the line") << "*OPC?" << false;
    QTest::newRow("INIT starts a list's traffic") << "INIT" << true;
}

// Looks at the parsed line only; no session or module takes part.
void TestScpi::needsLine()
{
    QFETCH(QString, line);
    QFETCH(bool, needed);
    QCOMPARE(ParseLine(line.toStdString()).needsLine, needed);
}

// The standard event status register and the status byte across lines.
void TestScpi::statusRegisters()
{
    FakeModule module;
    Session s(module, 1, PSU_VERSION);
    auto run = [&](const char* line) { return QString::fromStdString(execute(s, line).value_or("<none>")); };
    QCOMPARE(run("*ESR?"), QStringLiteral("128"));   // PON, once
    QCOMPARE(run("*ESR?"), QStringLiteral("0"));
    // Each error's class: command (CME 32), execution (EXE 16), device (DDE 8).
    run("FOO");
    // Reading the register clears it, so each value below shows only the error of the line before.
    QCOMPARE(run("*ESR?"), QStringLiteral("32"));
    run("VOLT 50");
    QCOMPARE(run("*ESR?"), QStringLiteral("16"));
    // Reading *ESR? does not touch the queue: both errors are still there.
    QCOMPARE(run("SYST:ERR:COUN?"), QStringLiteral("2"));
    QCOMPARE(run("SYST:ERR:ALL?"),
             QStringLiteral(R"(-113,"Undefined header;FOO",-222,"Data out of range;0.10 to 32.00 V")"));
    // The query for all errors also removed them.
    QCOMPARE(run("SYST:ERR:COUN?"), QStringLiteral("0"));
    // ESB and MSS through their enables; EAV while the queue holds an error.
    run("*ESE 48;*SRE 32");
    // The enable 48 is 32 + 16, for command and execution errors, and *SRE 32 lets the resulting
    // summary bit ask for service.
    run("FOO");
    QCOMPARE(run("*STB?"), QStringLiteral("100"));   // EAV 4 + ESB 32 + MSS 64
    // Reading the event register takes away the cause of ESB, and with it MSS; only the queued
    // error is left in the next *STB?.
    QCOMPARE(run("*ESR?"), QStringLiteral("32"));
    QCOMPARE(run("*STB?"), QStringLiteral("4"));   // the error is still queued
    run("*CLS");
    QCOMPARE(run("*STB?;SYST:ERR:COUN?"), QStringLiteral("0;0"));
    QCOMPARE(run("*ESE?;*SRE?"), QStringLiteral("48;32"));   // *CLS leaves the enables
    // OPER summary: a CV reading's event, enabled.
    run("STAT:OPER:ENAB 256");
    // The read brings the CV event 256, whose enable sets the OPER bit, and the 12.00 waiting in
    // the same line sets MAV: 128 + 16 = 144.
    QCOMPARE(run("MEAS:VOLT?;*STB?"), QStringLiteral("12.00;144"));   // OPER 128 + MAV 16
    run("*CLS");
    // The module is still in constant voltage, but *CLS cleared the event, and a condition that
    // merely lasts makes no new one.
    QCOMPARE(run("*STB?"), QStringLiteral("0"));
    // A device error (a lost module) counts as EXE: -240 is an execution error.
    module.failWith = "no-reply";
    run("MEAS:VOLT?");
    QCOMPARE(run("*ESR?;STAT:QUES:COND?"), QStringLiteral("16;8704"));   // 512 and bit 13, CH1's summary
    module.failWith.clear();
    // After a good read 512 is gone from the condition, but bit 13 stays because the channel's
    // event is not read yet. The event register still holds 8192 + 512, and the first query clears
    // it.
    QCOMPARE(run("MEAS:VOLT?;STAT:QUES:COND?;STAT:QUES?;STAT:QUES?"), QStringLiteral("12.00;8192;8704;0"));
    // Reading the events from the channel upwards removes the cause of bit 13, so the condition
    // ends at 0.
    QCOMPARE(run("STAT:QUES:INST:ISUM1?;:STAT:QUES:INST?;:STAT:QUES:COND?"), QStringLiteral("512;2;0"));
    // A full queue is a device error too.
    for (int i = 0; i < 20; ++i)
        run("FOO");
    // The unknown headers give 32; the overflow of the queue adds 8.
    QCOMPARE(run("*ESR?"), QStringLiteral("40"));   // CME 32 + DDE 8
}

// A trip stays until OUTPut:PROTection:CLEar: the output may not go on, the
// questionable condition holds; clearing lets it on again.
void TestScpi::protectionLatches()
{
    FakeModule module;
    Session s(module, 1, PSU_VERSION);
    auto run = [&](const char* line) { return QString::fromStdString(execute(s, line).value_or("<none>")); };
    // Both values are needed: at the original 1.00 A setpoint the protection would be refused as a
    // conflict, and only a current above the level can trip it.
    module.regs[3] = 40;   // CC 0.40 A, yet 0.50 A flows (a module that overshoots)
    run("CURR:PROT 0.4;PROT:STAT ON");
    run("MEAS:CURR?");   // a new line reads afresh: the trip
    // The trip itself switched the output off; no command asked for it.
    QCOMPARE(module.regs[5], std::uint16_t(0));
    // 8194 is 2 for the over-current trip plus 8192 for bit 13. The condition and the event show
    // the same value here.
    QCOMPARE(run("CURR:PROT:TRIP?;:STAT:QUES:COND?;:STAT:QUES?"), QStringLiteral("1;8194;8194"));
    QCOMPARE(run("SYST:ERR?"), QStringLiteral(R"(302,"Over-current protection tripped;0.50 A above 0.40 A")"));
    // Remembers the length of the list, so that the check below sees only frames sent from now on.
    const qsizetype mark = module.frames.size();
    run("OUTP ON");
    QCOMPARE(module.frames.mid(mark), QStringList());   // refused, nothing sent
    QCOMPARE(run("SYST:ERR?"), QStringLiteral(R"(-221,"Settings conflict;protection tripped, OUTP:PROT:CLE first")"));
    // Without this change the next read would trip the protection again as soon as it is cleared.
    module.regs[2] = 30;   // the load is lighter now
    // Clearing ends the condition but keeps the events: ISUM and INST each still answer 2. Reading
    // them clears bit 13, so the last query gives 0.
    QCOMPARE(run("OUTP:PROT:CLE;:CURR:PROT:TRIP?;:STAT:QUES:INST:ISUM?;:STAT:QUES:INST?;:STAT:QUES:COND?"),
             QStringLiteral("0;2;2;0"));
    QCOMPARE(run("OUTP ON;:MEAS:CURR?;:CURR:PROT:TRIP?"), QStringLiteral("0.30;0"));
    QCOMPARE(module.regs[5], std::uint16_t(1));
    QCOMPARE(run("SYST:ERR:COUN?"), QStringLiteral("0"));
}

// The instrument's own poll reads a protected channel and trips it, with no client asking.
void TestScpi::pollTripsWithoutAClient()
{
    FakeModule module;
    // The list holds slave addresses; the first becomes CH1, which is channel(0) in the code.
    Instrument instrument(module, {1}, PSU_VERSION);
    Session s(instrument);
    // Without an active protection there is nothing to watch, so an idle server does not load the
    // line.
    QVERIFY(!instrument.wantsPolling());
    execute(s, "VOLT:PROT 12.5;PROT:STAT ON");
    QVERIFY(instrument.wantsPolling());
    module.frames.clear();
    poll(instrument);
    // 12.00 V is below the level, so a poll is one read and nothing more.
    QCOMPARE(module.frames, QStringList{kRead});
    module.regs[1] = 1251;   // the output rises above the level
    poll(instrument);
    // The list still holds the read of the first poll; the second one adds its read and the off
    // command that follows from it.
    QCOMPARE(module.frames, (QStringList{kRead, kRead, kOff}));
    QVERIFY(instrument.channel(0).overVoltage.tripped);
    QCOMPARE(QString::fromStdString(instrument.errors().pop()),
             QStringLiteral(R"(301,"Over-voltage protection tripped;12.51 V above 12.50 V")"));
    // A polled module that stops answering: one error, not one per poll.
    module.failWith = "no-reply";
    // Two failing polls in a row; the second must not queue the same error again, or an absent
    // module would soon fill the queue.
    poll(instrument);
    poll(instrument);
    QCOMPARE(instrument.errors().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(instrument.errors().pop()), QStringLiteral(R"(-240,"Hardware error;no-reply")"));
}

// Two modules as CH1 and CH2: selection, catalog, and each command on the selected one.
void TestScpi::channels()
{
    FakeModule module;
    Instrument instrument(module, {1, 2}, PSU_VERSION);
    Session s(instrument);
    auto run = [&](const char* line) { return QString::fromStdString(execute(s, line).value_or("<none>")); };
    // The address field lists both modules, joined by a slash.
    QCOMPARE(run("*IDN?"), QStringLiteral("psu-panel,DC module 32V 5A,1/2," PSU_VERSION));
    QCOMPARE(run("INST:CAT?;INST?;INST:NSEL?"), QStringLiteral(R"("CH1","CH2";CH1;1)"));
    module.frames.clear();
    // One reading serves the query and the later setting, and both frames carry address 2. The
    // selection lasts for the rest of the line and beyond it.
    QCOMPARE(run("INST:NSEL 2;MEAS:VOLT?;:INST?;:VOLT 5"), QStringLiteral("12.00;CH2"));
    QCOMPARE(module.frames, (QStringList{kRead2, kSet2_100_500}));   // the line's one read serves VOLT too
    // Names of channels are taken in any case, and both ways of selecting change the same
    // selection.
    QCOMPARE(run("INSTrument:SELect ch1;:VOLT?;:INST:NSEL?"), QStringLiteral("12.00;1"));
    QCOMPARE(run("INST CH3;:SYST:ERR?"), QStringLiteral(R"(-224,"Illegal parameter value;CH3")"));
    run("INST:NSEL 3");
    QCOMPARE(run("SYST:ERR?"), QStringLiteral(R"(-222,"Data out of range;1 to 2")"));
    // Protection is per channel.
    module.registersOf(2)[3] = 40;   // CH2's CC 0.40 A, yet 0.50 A flows
    // The lower setpoint on CH2 is what allows the protection to go on there while its measured
    // current is above the level.
    run("INST:NSEL 2;:CURR:PROT 0.4;PROT:STAT ON");
    QCOMPARE(run("INST:NSEL 1;:CURR:PROT:STAT?;:INST:NSEL 2;:CURR:PROT:STAT?"), QStringLiteral("0;1"));
    module.frames.clear();
    poll(instrument);
    // Only the protected channel is polled; CH1 is not read at all.
    QCOMPARE(module.frames, (QStringList{kRead2, kOff2}));
    // With more than one channel the error text names the one that tripped.
    QCOMPARE(run("SYST:ERR?"), QStringLiteral(R"(302,"Over-current protection tripped;CH2 0.50 A above 0.40 A")"));
}

// A module that does not answer is named; the other channel goes on, and
// the commands for every channel try each one.
void TestScpi::failedChannelNamedOthersGoOn()
{
    FakeModule module;
    module.failing = {2};
    Instrument instrument(module, {1, 2}, PSU_VERSION);
    Session s(instrument);
    auto run = [&](const char* line) { return QString::fromStdString(execute(s, line).value_or("<none>")); };
    QCOMPARE(run("INST:NSEL 2;MEAS:VOLT?"), QStringLiteral("9.91E37"));
    QCOMPARE(run("SYST:ERR?"), QStringLiteral(R"(-240,"Hardware error;CH2 no-reply")"));
    // The error on CH2 leaves CH1 usable.
    QCOMPARE(run("INST:NSEL 1;MEAS:VOLT?"), QStringLiteral("12.00"));
    module.frames.clear();
    // 1 means that at least one module failed the test; the frames compared below show that both
    // were read.
    QCOMPARE(run("*TST?"), QStringLiteral("1"));
    QCOMPARE(run("SYST:ERR:ALL?"), QStringLiteral(R"(-240,"Hardware error;CH2 no-reply")"));
    run("*RST");
    // The first two frames are the reads of *TST?. *RST then completes CH1 and tries CH2, whose
    // defaults are not sent once its off command fails.
    QCOMPARE(module.frames, (QStringList{kRead, kRead2, kOff, kSetDef, kOff2}));
    QCOMPARE(module.regs[5], std::uint16_t(0));   // CH1 is off and at DEF all the same
    QCOMPARE(module.regs[4], std::uint16_t(500));
    QCOMPARE(run("SYST:ERR:ALL?"), QStringLiteral(R"(-240,"Hardware error;CH2 no-reply")"));
    // The value is the same as with one channel, since bit 13 gathers the channels.
    QCOMPARE(run("STAT:QUES:COND?"), QStringLiteral("8704"));   // 512, and bit 13: CH2's summary
}

// Two connections on one instrument: one queue, one status, each its own channel.
void TestScpi::sharedInstrumentOwnSelection()
{
    FakeModule module;
    Instrument instrument(module, {1, 2}, PSU_VERSION);
    Session a(instrument), b(instrument);
    // Leaves two traces: a selection that belongs to connection a, and an error that belongs to
    // the instrument.
    execute(a, "INST:NSEL 2;FOO");
    // Connection b still has CH1 selected, yet it takes the error that a caused out of the shared
    // queue.
    QCOMPARE(QString::fromStdString(*execute(b, "INST:NSEL?;SYST:ERR?")),
             QStringLiteral(R"(1;-113,"Undefined header;FOO")"));
    // 160 is 128 for power-on plus 32 for the unknown header. Connection b did not read the
    // register, so both bits are still there for a.
    QCOMPARE(QString::fromStdString(*execute(a, "INST:NSEL?;*ESR?")), QStringLiteral("2;160"));
}

// A line that reads the module waits for its answer and goes on where it
// left off; its queries share the one read, and the next unit's write waits
// in turn. The answer comes through run's callback, once.
void TestScpi::lineWaitsForTheModule()
{
    LaterModule module;
    Session s(module, 1, PSU_VERSION);
    const ParsedLine line = ParseLine("MEAS:VOLT?;:MEAS:CURR?;:OUTP OFF;*IDN?");
    QVERIFY(line.needsLine);
    QCOMPARE(line.units.size(), std::size_t(4));
    // Collects the results instead of one value, so that a callback called twice would be seen.
    std::vector<std::optional<std::string>> answers;
    // run comes back while the line is suspended in its first read; the rest happens inside
    // answerNext.
    s.run(line, [&](std::optional<std::string> a) { answers.push_back(std::move(a)); });
    QVERIFY(s.running());
    QVERIFY(answers.empty());
    QCOMPARE(module.waiting.size(), std::size_t(1));
    // The request carries the session's own mark, which is what cancel goes by when the session
    // ends.
    QCOMPARE(module.waiting.front().owner, s.owner());
    QCOMPARE(hexOf(module.waiting.front().request), QString(kRead));
    module.answerNext();   // the read: both queries answered from it, then the write goes
    // The waiting read was taken out, and resuming the line queued the write before answerNext
    // returned.
    QCOMPARE(module.waiting.size(), std::size_t(1));
    QCOMPARE(hexOf(module.waiting.front().request), QString(kOff));
    // Two queries have their values by now, but the answer is sent for the whole line and must
    // wait for its end.
    QVERIFY(answers.empty());
    module.answerNext();
    QVERIFY(!s.running());
    QCOMPARE(answers.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(answers[0].value_or("<none>")), "12.00;0.50;" + kIdn);
    // Two frames for four units: the second query used the first one's reading, and *IDN? needed
    // none.
    QCOMPARE(module.answers.frames, (QStringList{kRead, kOff}));
    // A line that needs no module ends inside run.
    s.run(ParseLine("*IDN?;SYST:ERR?"), [&](std::optional<std::string> a) { answers.push_back(std::move(a)); });
    // No answerNext was needed: the callback ran before run returned.
    QCOMPARE(answers.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(answers[1].value_or("<none>")), kIdn + QStringLiteral(R"(;0,"No error")"));
}

// A connection gone while its line waits for the module: its request is
// cancelled, and an answer that still comes resumes nothing.
void TestScpi::sessionGoneWhileItsLineWaits()
{
    LaterModule module;
    Instrument instrument(module, {1}, PSU_VERSION);
    int called = 0;
    // Kept outside the block, because the session is gone when its mark is checked.
    Owner owner = 0;
    {
        Session s(instrument);
        owner = s.owner();
        s.run(ParseLine("VOLT 5"), [&](std::optional<std::string>) { ++called; });
        // The read that VOLT needs before it can write.
        QCOMPARE(module.waiting.size(), std::size_t(1));
        module.waiting.front().owner = 0;   // as the one already on the wire: it stays
    }
    // Ending the session must cancel its requests without being asked to.
    QVERIFY(module.cancelled.count(owner));
    QCOMPARE(module.waiting.size(), std::size_t(1));
    // Calls the callback of a session that no longer exists; it must find nothing to resume.
    module.answerNext();
    QCOMPARE(called, 0);
    QVERIFY(module.waiting.empty());   // the write after the read never went
    QCOMPARE(module.answers.frames, QStringList{kRead});
}

// *SAV keeps what the modules and the protections hold; *RCL brings it
// back, also in a new instrument on the same file (a restarted server).
void TestScpi::savedStatesAcrossRestarts()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("saved-states.conf");
    // Lives through both instruments below, as the real modules keep their registers while the
    // server restarts.
    FakeModule module;
    {
        Instrument instrument(module, {1, 2}, PSU_VERSION);
        instrument.setStatesFile(file);
        Session s(instrument);
        auto run = [&](const char* line) { return QString::fromStdString(execute(s, line).value_or("<none>")); };
        // The two channels are given different states: CH1 off at 5.00 V and 0.50 A, CH2 left on
        // but with its protection set. "(@1)" names the channel without changing the selection.
        run("APPL 5,0.5,(@1);OUTP OFF,(@1);:VOLT:PROT 20,(@2);VOLT:PROT:STAT ON,(@2)");
        module.frames.clear();
        run("*SAV 3");
        QCOMPARE(module.frames, (QStringList{kRead, kRead2}));   // reads only
        QCOMPARE(run("SYST:ERR?"), QString(R"(0,"No error")"));
        // Changes the modules and the protections after saving, so that the recall has something
        // to bring back.
        run("*RST");
    }
    QVERIFY(QFile::exists(file));
    // Starts with default protections, so what it knows of the saved state can only come from the
    // file.
    Instrument restarted(module, {1, 2}, PSU_VERSION);
    restarted.setStatesFile(file);
    Session s(restarted);
    auto run = [&](const char* line) { return QString::fromStdString(execute(s, line).value_or("<none>")); };
    module.frames.clear();
    run("*RCL 3");
    // CH1: off, then its setpoints; CH2: its setpoints, then on as it was.
    QCOMPARE(module.frames,
             (QStringList{kOff, kSet50_500, "02 10 00 00 00 02 04 00 64 04 B0 BE 40", "02 06 00 02 00 01 E9 F9"}));
    // The answers for a channel list are joined by commas within one query. CH2's protection level
    // and state came back although no frame carries them.
    QCOMPARE(run("VOLT? (@1,2);:OUTP? (@1,2);:VOLT:PROT? (@2);:VOLT:PROT:STAT? (@1,2);:SYST:ERR?"),
             QString(R"(5.00,12.00;0,1;20.00;0,1;0,"No error")"));
    // A state never saved, and one saved for other modules.
    run("*RCL 4");
    QCOMPARE(run("SYST:ERR?"), QString(R"(-224,"Illegal parameter value;no state saved as 4")"));
    // The same file, but a different set of modules: the state must be refused, since it would not
    // fit them.
    Instrument other(module, {1}, PSU_VERSION);
    other.setStatesFile(file);
    Session o(other);
    execute(o, "*RCL 3");
    QCOMPARE(QString::fromStdString(*execute(o, "SYST:ERR?")),
             QString(R"(-221,"Settings conflict;state 3 was saved for addresses 1/2, these are 1")"));
}

// A damaged file is refused whole, named, and left for a person to look at;
// a saved output whose setpoint conflicts with its saved protection stays off.
void TestScpi::savedStatesRefused()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("saved-states.conf");
    FakeModule module;
    Instrument instrument(module, {1}, PSU_VERSION);
    instrument.setStatesFile(file);
    Session s(instrument);
    auto run = [&](const char* line) { return QString::fromStdString(execute(s, line).value_or("<none>")); };
    run("*SAV 0");
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Read back so that the test can change a real file instead of building one from its own idea
    // of the format.
    QByteArray bytes = f.readAll();
    f.close();
    // A state whose setpoint is above its own active level (as a hand-edited file could hold), well summed.
    QByteArray edited = bytes.left(bytes.indexOf("sha256 "));
    // The saved setpoint is 12.00 V, so an active level of 10.00 V makes the state contradict
    // itself.
    edited.replace("ovp off 32.00", "ovp on 10.00");
    // The checksum covers everything above its own line. It is made anew here, so the file is
    // accepted and only the contradiction is left to be found.
    edited += "sha256 " + QCryptographicHash::hash(edited, QCryptographicHash::Sha256).toHex() + '\n';
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(edited) == edited.size());
    f.close();
    module.frames.clear();
    run("*RCL 0");
    QCOMPARE(module.frames, QStringList{kOff});   // off, and nothing else
    QCOMPARE(run("SYST:ERR?"),
             QString(R"(-221,"Settings conflict;12.00 V above the over-voltage level 10.00 V, its output stays off")"));
    // One changed digit: refused, named, kept as it is.
    QByteArray damaged = edited;
    // Makes the level 20.00, which is still a valid number and no longer in conflict. Only the
    // checksum can show the change.
    damaged[damaged.indexOf("10.00")] = '2';
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(damaged) == damaged.size());
    f.close();
    module.frames.clear();
    run("*RCL 0");
    run("*SAV 1");
    QCOMPARE(module.frames, QStringList{kRead});   // *SAV's read; *RCL sent nothing
    // Names the file without its directory, then the line of the checksum and the reason.
    const QString why = QStringLiteral(
        R"(-253,"Corrupt media;saved-states.conf: line 4: the checksum does not match the lines above it")");
    QCOMPARE(run("SYST:ERR?"), why);   // *RCL
    // Writing the new state would mean replacing the whole damaged file, so *SAV reports the same
    // error instead.
    QCOMPARE(run("SYST:ERR?"), why);   // *SAV, which does not overwrite it
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), damaged);
}

// With a delay, a value must stay above its level that long before the trip.
void TestScpi::protectionDelay()
{
    FakeModule module;
    Instrument instrument(module, {1}, PSU_VERSION);
    // In milliseconds, as the checks below show: a delay of 0.5 s is over after 500.
    std::int64_t now = 1000;
    // The clock is the test's own variable, captured by reference, so time moves only when the
    // test changes it and no waiting is needed.
    instrument.setClock([&] { return now; });
    Session s(instrument);
    auto run = [&](const char* line) { return QString::fromStdString(execute(s, line).value_or("<none>")); };
    module.regs[3] = 40;   // CC 0.40 A, yet 0.50 A flows
    run("CURR:PROT 0.4;PROT:STAT ON;:OUTP:PROT:DEL 0.5");
    // The first reading above the level, at 1000, starts the delay and does not trip.
    QCOMPARE(run("MEAS:CURR?;:CURR:PROT:TRIP?"), QStringLiteral("0.50;0"));
    now += 300;
    QCOMPARE(run("MEAS:CURR?;:CURR:PROT:TRIP?"), QStringLiteral("0.50;0"));
    module.regs[2] = 30;   // back below for a read: the delay starts again
    now += 100;
    QCOMPARE(run("MEAS:CURR?;:CURR:PROT:TRIP?"), QStringLiteral("0.30;0"));
    module.regs[2] = 50;
    now += 100;
    // At 1500 this is 500 after the first reading above the level, so without the restart it would
    // trip here. Instead the delay begins anew at 1500.
    QCOMPARE(run("MEAS:CURR?;:CURR:PROT:TRIP?"), QStringLiteral("0.50;0"));
    now += 499;
    // At 1999 only 499 have passed since the restart.
    QCOMPARE(run("MEAS:CURR?;:CURR:PROT:TRIP?"), QStringLiteral("0.50;0"));
    now += 1;
    // At 2000 exactly 500 have passed, and reaching the delay is enough for the trip.
    QCOMPARE(run("MEAS:CURR?;:CURR:PROT:TRIP?"), QStringLiteral("0.50;1"));
    QCOMPARE(module.regs[5], std::uint16_t(0));
}

// Checks the short form of the error query, which gives the number without the text.
void TestScpi::errorCodeAlone()
{
    FakeModule module;
    Session s(module, 1, PSU_VERSION);
    execute(s, "VOLT 50");
    execute(s, "FOO");
    // Each query removes one error, oldest first, and the header with NEXT does the same as the
    // one without it. The third finds the queue empty and answers 0.
    QCOMPARE(QString::fromStdString(*execute(s, "SYST:ERR:CODE?;:SYST:ERR:CODE:NEXT?;:SYST:ERR:CODE?")),
             QStringLiteral("-222;-113;0"));
}

QTEST_APPLESS_MAIN(TestScpi)
#include "test_session.moc"
