// SPDX-License-Identifier: GPL-3.0-or-later
// Record file rows: the CSV text of each row, and the writer's open, append
// and failure cases on real files.
#include "files/recordfile.h"
#include "protocol/reply.h"
#include "tests/support/transcriptcheck.h"
#include "psu/reading.h"
#include "tests/support/hexbytes.h"
#include "tests/support/recordrow.h"
#include "tests/support/specialfiles.h"
#include "tests/support/readfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>

// Checks the CSV record of requests and replies from both ends: the text made for one row, and the
// file that RecordFile keeps. The formatting tests build a RecordRow by hand, from a decoded
// reading or from a checked reply, and compare the bytes of the line in both shapes, with and
// without the step column. The file tests open a path, append rows and compare the whole file,
// then do the same with paths that must be refused and with files that fail or vanish while open.
// The metatype lets rows travel through QtTest's data tables.
Q_DECLARE_METATYPE(files::RecordRow)

using files::RecordFile;
using files::RecordRow;
using psu::RequestKind;

namespace {

// The header is spelled out here instead of being taken from files::RecordHeader(), so a change to
// a column name or to the order fails a test. It has 14 columns, hence 13 commas.
constexpr char kHeaderLine[] =
    "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received,step\n";
// Record files written before the step column: still appended to, in their shape.
constexpr char kHeaderBeforeStep[] =
    "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received\n";

// A row as the rows of the tables below have it (without the step column),
// with its step field added at the end.
QByteArray withStep(const QByteArray& line, const QByteArray& step = {}) { return line.chopped(1) + ',' + step + '\n'; }

// Must stay void: QVERIFY and QCOMPARE return without a value when they fail. That return leaves
// this helper, not the test that called it, although the test is marked as failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

}   // namespace

// Data slots fill a table and their partner runs once per row. Cases that write files work in a
// temporary folder of their own, and most rows start from readRow() and sampleTime(), whose fixed
// values are spelled out in the expected text.
class TestRecordFile : public QObject {
    Q_OBJECT
private slots:
    void header()
    {
        // RecordHeader() returns the line without its end, so callers can compare it with a file
        // whose header ends in LF, in CR LF or not at all.
        QCOMPARE(files::RecordHeader() + '\n', QByteArray(kHeaderLine));
        QCOMPARE(files::RecordHeader(files::RecordShape::WithoutStep) + '\n', QByteArray(kHeaderBeforeStep));
    }

    void time_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("+08:00") << sampleTime() << "2026-12-22T14:03:07.123+08:00";
        // The offset is given in seconds: -(5 * 3600 + 30 * 60) = -19800. The sign must cover the
        // minutes too, giving -05:30 and not -04:30.
        QTest::newRow("-05:30") << sampleTime(-(5 * 3600 + 30 * 60)) << "2026-12-22T14:03:07.123-05:30";
        // UTC is written as +00:00, not as "Z", so the time field has the same length in every
        // zone. The 6 ms also show that milliseconds are padded to three digits.
        QTest::newRow("UTC") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc())
                             << "2026-01-02T03:04:05.006+00:00";
        QTest::newRow("+05:45") << QDateTime(QDate(2026, 7, 1), QTime(0, 0), QTimeZone(5 * 3600 + 45 * 60))
                                << "2026-07-01T00:00:00.000+05:45";
    }
    void time()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(files::FormatRecordTime(time), text);
    }

    void localTimeHasItsOffset()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const QString text = files::FormatRecordTime(now);
        // 10 characters of date, the "T", 12 of time with milliseconds and 6 of offset make 29.
        QCOMPARE(text.size(), 29);
        // Compared as moments, not as text: the offset must be the right one for this machine's
        // zone, or reading the text back gives another instant.
        QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
    }

    void row_data()
    {
        QTest::addColumn<RecordRow>("row");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("read ok") << readRow()
                                 << QByteArray(
                                        "2026-12-22T14:03:07.123+08:00,read,1,ok,,24.00,12.00,0.50,1.00,12.00,ON,"
                                        "01 03 00 00 00 06 C5 C8,01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63\n");
        {
            // Request and verdict are left at their defaults, which come out as "read" and
            // "error": a row counts as accepted only when that is set.
            RecordRow r;
            r.time = sampleTime();
            r.slave = 1;
            r.reason = "no-reply";
            // The transcript is given with a trailing space and comes out with it. FormatRecordRow
            // copies this field as it stands; dropping the space is done earlier, when a row is
            // made from bytes.
            r.sent = "01 03 00 00 00 06 C5 C8 ";
            QTest::newRow("read no-reply")
                << r
                << QByteArray("2026-12-22T14:03:07.123+08:00,read,1,error,no-reply,,,,,,,01 03 00 00 00 06 C5 C8 ,\n");
        }
        {
            RecordRow r;
            r.time = sampleTime();
            r.request = RequestKind::Setpoints;
            r.slave = 7;
            r.accepted = true;
            // For a set request these two columns hold what was asked for: 00 FA is 250
            // hundredths, 2.50 A, and 04 B0 is 1200 hundredths, 12.00 V. The measured columns stay
            // empty, since the reply carries no readings.
            r[psu::ReadSlot::CurrentSetpoint] = "2.50";
            r[psu::ReadSlot::VoltageSetpoint] = "12.00";
            r.sent = "07 10 00 00 00 02 04 00 FA 04 B0 ";
            r.received = "07 10 00 00 00 02 ";
            QTest::newRow("set ok") << r
                                    << QByteArray("2026-12-22T14:03:07.123+08:00,set,7,ok,,,,,2.50,12.00,,"
                                                  "07 10 00 00 00 02 04 00 FA 04 B0 ,07 10 00 00 00 02 \n");
        }
        {
            RecordRow r;
            r.time = sampleTime();
            r.request = RequestKind::Output;
            r.slave = 254;
            r.reason = "exception-02";
            // The output column is filled although the request failed: it tells what was asked
            // for, and the verdict and reason beside it tell that it was refused.
            r[psu::ReadSlot::OutputState] = "OFF";
            QTest::newRow("output exception-02")
                << r << QByteArray("2026-12-22T14:03:07.123+08:00,output,254,error,exception-02,,,,,,OFF,,\n");
        }
        {
            RecordRow r;
            r.time = sampleTime();
            r.request = RequestKind::Address;
            // Slave 0 is a real value and must be written as "0", not left blank as if it were
            // unset.
            r.slave = 0;
            r.accepted = true;
            QTest::newRow("address ok") << r << QByteArray("2026-12-22T14:03:07.123+08:00,address,0,ok,,,,,,,,,\n");
        }
        {
            // One row with everything that needs care in CSV. A comma, a quote, an LF or a CR puts
            // the field in quotes, and a quote inside is doubled: say "hi" becomes "say ""hi""".
            // The LF stays in the field, so this one row spans two lines of the file. Chinese text
            // needs no quotes and is written as UTF-8.
            RecordRow r = readRow();
            r.accepted = false;
            r.reason = "a,b";
            r[psu::ReadSlot::InputVoltage] = "say \"hi\"";
            r[psu::ReadSlot::OutputVoltage] = "two\nlines";
            r[psu::ReadSlot::OutputCurrent] = "cr\r";
            r[psu::ReadSlot::CurrentSetpoint] = QString::fromUtf8("电压");
            // Empty fields come out as bare commas, without quotes, so the number of columns does
            // not change.
            r[psu::ReadSlot::VoltageSetpoint].clear();
            r[psu::ReadSlot::OutputState].clear();
            r.sent.clear();
            r.received.clear();
            QTest::newRow("quoting and UTF-8")
                << r
                << QByteArray("2026-12-22T14:03:07.123+08:00,read,1,error,\"a,b\",\"say \"\"hi\"\"\","
                              "\"two\nlines\",\"cr\r\",\xE7\x94\xB5\xE5\x8E\x8B,,,,\n");
        }
    }
    void row()
    {
        QFETCH(RecordRow, row);
        QFETCH(QByteArray, line);
        // The table holds lines in the older shape; withStep() makes the other one from them by
        // putting a comma before the line end. A row with no step still gets its empty last field.
        QCOMPARE(files::FormatRecordRow(row, files::RecordShape::WithoutStep), line);
        QCOMPARE(files::FormatRecordRow(row), withStep(line));
    }

    // A step boundary's row: the step's number in the last column.
    void stepRow()
    {
        RecordRow r = readRow();
        r.request = RequestKind::Setpoints;
        r.step = "2";
        const QByteArray line = files::FormatRecordRow(r);
        QVERIFY2(line.endsWith(",01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63,2\n"), line.constData());
        // Counting commas compares the number of columns, 13 commas on each side. This works
        // because no field of readRow() holds a comma of its own.
        QCOMPARE(line.count(','), QByteArray(kHeaderLine).count(','));
        // A file from before the column has no place for it.
        QVERIFY(files::FormatRecordRow(r, files::RecordShape::WithoutStep).endsWith("A6 63\n"));
    }

    void readingsFromReply()
    {
        // After address, function and the byte count 0C (12) come six 16-bit values, high byte
        // first. 09 60 is 2400 and gives 24.00, 04 B0 is 1200 and gives 12.00, 00 32 is 50 and
        // gives 0.50, 00 64 is 100 and gives 1.00; the last, 00 01, gives ON.
        const auto reading = psu::DecodeReading(hexBytes("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63"));
        QVERIFY(reading);
        // FillReadings touches the reading columns, so a default row is enough here; time and
        // verdict play no part.
        RecordRow r;
        files::FillReadings(r, *reading);
        QCOMPARE(r[psu::ReadSlot::InputVoltage], QString("24.00"));
        QCOMPARE(r[psu::ReadSlot::OutputVoltage], QString("12.00"));
        QCOMPARE(r[psu::ReadSlot::OutputCurrent], QString("0.50"));
        QCOMPARE(r[psu::ReadSlot::CurrentSetpoint], QString("1.00"));
        QCOMPARE(r[psu::ReadSlot::VoltageSetpoint], QString("12.00"));
        QCOMPARE(r[psu::ReadSlot::OutputState], QString("ON"));
    }

    // Rows of reply checks, from literal transcripts through the real check.
    void checkRow_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("received");
        QTest::addColumn<QByteArray>("line");   // after the time field; transcripts without their trailing space

        const QString read = "01 03 00 00 00 06 C5 C8 ";
        const QString reply = "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63 ";
        QTest::newRow("read ok") << read << reply
                                 << QByteArray(",read,1,ok,,24.00,12.00,0.50,1.00,12.00,ON,01 03 00 00 00 06 C5 C8,"
                                               "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63\n");
        QTest::newRow("read no-reply") << read << QString()
                                       << QByteArray(",read,1,error,no-reply,,,,,,,01 03 00 00 00 06 C5 C8,\n");
        // Just the last byte differs from the good reply, 64 for 63. The data bytes are the same,
        // yet no reading may be recorded from a reply whose checksum fails. The bytes themselves
        // are kept in the received column.
        QTest::newRow("read bad-crc") << read << "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 64 "
                                      << QByteArray(",read,1,error,bad-crc,,,,,,,01 03 00 00 00 06 C5 C8,"
                                                    "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 64\n");
        // An exception reply repeats the function code with its top bit set, 03 to 83, and the
        // next byte is the code that ends up in the reason.
        QTest::newRow("read exception-02")
            << read << "01 83 02 C0 F1 "
            << QByteArray(",read,1,error,exception-02,,,,,,,01 03 00 00 00 06 C5 C8,01 83 02 C0 F1\n");
        // With no reply at all the slave can come only from the request, whose first byte is 07.
        QTest::newRow("read at 7") << "07 03 00 00 00 06 C5 AE " << QString()
                                   << QByteArray(",read,7,error,no-reply,,,,,,,07 03 00 00 00 06 C5 AE,\n");
        // The reply confirms just the start and the number of registers, 00 00 and 00 02, so the
        // values are taken from the request: 00 64 is 1.00 A and 04 B0 is 12.00 V.
        QTest::newRow("set 1.00 A 12.00 V ok")
            << "01 10 00 00 00 02 04 00 64 04 B0 B1 04 "
            << "01 10 00 00 00 02 41 C8 "
            << QByteArray(",set,1,ok,,,,,1.00,12.00,,01 10 00 00 00 02 04 00 64 04 B0 B1 04,01 10 00 00 00 02 41 C8\n");
        // The setpoints are recorded without an answer too: 01 F4 is 500, 5.00 A, and 0C 80 is
        // 3200, 32.00 V. The verdict tells that nothing confirmed them.
        QTest::newRow("set 5 A 32 V no reply")
            << "01 10 00 00 00 02 04 01 F4 0C 80 B7 01 " << QString()
            << QByteArray(",set,1,error,no-reply,,,,5.00,32.00,,01 10 00 00 00 02 04 01 F4 0C 80 B7 01,\n");
        QTest::newRow("output on ok") << "01 06 00 02 00 01 E9 CA "
                                      << "01 06 00 02 00 01 E9 CA "
                                      << QByteArray(
                                             ",output,1,ok,,,,,,,ON,01 06 00 02 00 01 E9 CA,01 06 00 02 00 01 E9 CA\n");
        // OFF comes from the value 00 00 in the request. The reply, function 06 with the top bit
        // set, says nothing about the state of the output.
        QTest::newRow("output off exception-02")
            << "01 06 00 02 00 00 28 0A "
            << "01 86 02 C3 A1 "
            << QByteArray(",output,1,error,exception-02,,,,,,OFF,01 06 00 02 00 00 28 0A,01 86 02 C3 A1\n");
        // The same function code 06 as for the output, but register 00 00 instead of 00 02 makes
        // it an address request. The slave column shows the 0 it was sent to; the new address 2
        // appears only in the transcripts.
        QTest::newRow("address 2 ok") << "00 06 00 00 00 02 09 DA "
                                      << "00 06 00 00 00 02 09 DA "
                                      << QByteArray(
                                             ",address,0,ok,,,,,,,,00 06 00 00 00 02 09 DA,00 06 00 00 00 02 09 DA\n");
    }
    void checkRow()
    {
        QFETCH(QString, sent);
        QFETCH(QString, received);
        QFETCH(QByteArray, line);
        const std::string s = sent.toStdString();
        const std::string r = received.toStdString();
        // The same strings feed the check as text and the row as bytes, so verdict and transcripts
        // in one row belong to the same exchange. The trailing space in the table is gone again
        // after hexBytes(), which is why the expected lines lack it.
        const auto check = protocol::CheckReply(s, r, r.size());
        const files::RecordRow row = files::MakeRecordRow(sampleTime(), hexBytes(s.c_str()), hexBytes(r.c_str()),
                                                          check);
        QCOMPARE(files::FormatRecordRow(row, files::RecordShape::WithoutStep),
                 QByteArray("2026-12-22T14:03:07.123+08:00") + line);
        QCOMPARE(files::FormatRecordRow(row), withStep(QByteArray("2026-12-22T14:03:07.123+08:00") + line));
    }

    // What open() does with what is already at the path, and what the file
    // holds after one row.
    void open_data()
    {
        QTest::addColumn<QString>("kind");   // "file", "missing", "dir", "nodir", "device"
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QByteArray>("after");

        const QByteArray header(kHeaderLine);
        const QByteArray row = files::FormatRecordRow(readRow());
        // Stands for a file left by an earlier run. Its content must come through byte for byte,
        // with the new row after it.
        const QByteArray old = header
            + "2026-12-21T09:00:00.000+08:00,read,1,error,no-reply,,,,,,,01 03 00 00 00 06 C5 C8 ,\n";

        QTest::newRow("new file gets the header") << "missing" << QByteArray() << true << header + row;
        // An existing file of 0 bytes has nothing to lose and is treated like a new one.
        QTest::newRow("empty file gets the header") << "file" << QByteArray() << true << header + row;
        QTest::newRow("record file appended") << "file" << old << true << old + row;
        const QByteArray before = QByteArray(kHeaderBeforeStep)
            + "2026-12-21T09:00:00.000+08:00,read,1,error,no-reply,,,,,,,01 03 00 00 00 06 C5 C8,\n";
        // The header found in the file decides the shape of what is appended. A 14-field row under
        // a 13-column header would leave its last field without a name.
        QTest::newRow("file from before the step column appended in its shape")
            << "file" << before << true << before + files::FormatRecordRow(readRow(), files::RecordShape::WithoutStep);
        // Line ends are not carried over: a header that ends in CR LF is recognised, but the rows
        // added after it end in LF alone.
        QTest::newRow("CRLF header from before the step column")
            << "file" << QByteArray(kHeaderBeforeStep).chopped(1) + "\r\n"
            << true
            << QByteArray(kHeaderBeforeStep).chopped(1) + "\r\n"
                + files::FormatRecordRow(readRow(), files::RecordShape::WithoutStep);
        QTest::newRow("header only appended") << "file" << header << true << header + row;
        // The missing line end is added first; otherwise the row would run on behind the word
        // "step" and spoil the header.
        QTest::newRow("header without line end") << "file" << header.chopped(1) << true << header + row;
        QTest::newRow("CRLF header appended") << "file" << files::RecordHeader() + "\r\n"
                                              << true << files::RecordHeader() + "\r\n" + row;
        // What an interrupted run left of a row is neither removed nor completed. It just gets its
        // line end, so that the new row starts on a line of its own.
        QTest::newRow("cut row ends its line") << "file" << old + "2026-12-21T09:00:00.333+08:00,re" << true
                                               << old + "2026-12-21T09:00:00.333+08:00,re\n" + row;
        QTest::newRow("foreign text refused")
            << "file" << QByteArray("my notes\nkeep them\n") << false << QByteArray("my notes\nkeep them\n");
        // The header has to match as a whole line. Beginning with the right columns is not enough,
        // since rows of 14 fields would not fit the 15 columns here.
        QTest::newRow("extra column refused") << "file" << files::RecordHeader() + ",x\n1\n"
                                              << false << files::RecordHeader() + ",x\n1\n";
        QTest::newRow("header with BOM refused") << "file"
                                                 << "\xEF\xBB\xBF" + header << false << "\xEF\xBB\xBF" + header;
        // A single line end is content, so this file is not empty and its first line is no header.
        // It is refused where a file of 0 bytes would be taken.
        QTest::newRow("one blank line refused") << "file" << QByteArray("\n") << false << QByteArray("\n");
        QTest::newRow("binary refused") << "file" << QByteArray("\x00\x01\x02", 3) << false
                                        << QByteArray("\x00\x01\x02", 3);
        QTest::newRow("directory refused") << "dir" << QByteArray() << false << QByteArray();
        QTest::newRow("missing directory") << "nodir" << QByteArray() << false << QByteArray();
        QTest::newRow("a device (/dev/full) refused") << "device" << QByteArray() << false << QByteArray();
    }
    void open()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, before);
        QFETCH(bool, opens);
        QFETCH(QByteArray, after);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The default path, where nothing exists yet. That is all the "missing" rows need; the
        // other kinds put something there or point elsewhere.
        QString path = dir.filePath("rec.csv");
        if (kind == "file")
            writeFile(path, before);
        else if (kind == "dir")
            QVERIFY(QDir(dir.path()).mkdir("rec.csv"));
        else if (kind == "nodir")
            path = dir.filePath("no/such/dir/rec.csv");
        else if (kind == "device")
            path = "/dev/full";

        RecordFile rec;
        QCOMPARE(rec.open(path), opens);
        QCOMPARE(rec.isOpen(), opens);
        if (opens) {
            // A successful open must leave no reason behind, so a caller may show errorString()
            // whenever it is not empty.
            QVERIFY(rec.errorString().isEmpty());
            QVERIFY(rec.append(readRow()));
            // Counts the rows this writer has added, not those in the file: it is 1 as well for
            // the file that already held a row.
            QCOMPARE(rec.rowCount(), 1);
            // Nothing waits in the process: the row is in the file before close().
            QCOMPARE(readFile(path), after);
            rec.close();
        } else {
            QVERIFY2(rec.errorString().contains(path), qPrintable(rec.errorString()));
            // Appending after a refused open must fail quietly and return false, not crash or open
            // something on its own.
            QVERIFY(!rec.append(readRow()));
        }
        // Runs for refused files too, where "after" equals "before": refusing must not add a
        // header, a line end or anything else.
        if (kind == "file" || kind == "missing")
            QCOMPARE(readFile(path), after);
        // A refused path must not lead to a file under the usual name in the folder instead.
        if (kind == "device" || kind == "nodir")
            QVERIFY(!QFile::exists(dir.filePath("rec.csv")));
    }

    // A write that fails part-way (the file size limit stands in for a full
    // disk): the file keeps the whole rows before it, and the writer stops.
    void failedWriteKeepsWholeRows()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("rec.csv");
        const QByteArray row = files::FormatRecordRow(readRow());
        const QByteArray header(kHeaderLine);

        rlimit saved{};
        // The old limit and the old signal handler are both kept, because they belong to the whole
        // process and the later tests need them back.
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the limit raises SIGXFSZ, which by default ends the process. When it is
        // ignored, the write fails with an error instead, as it would on a full disk.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Room for the header, two rows and half of a third. With a header of 90 bytes and rows of
        // 148 that is 90 + 296 + 74 = 460: two rows end at 386 and a third would need 534. Only
        // the soft limit is lowered, so raising it again needs no privilege.
        small.rlim_cur = rlim_t(header.size() + 2 * row.size() + row.size() / 2);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

        RecordFile rec;
        // Results are collected and not checked yet. A failing QVERIFY would leave the function
        // with the limit still in force and the signal still ignored.
        const bool opened = rec.open(path);
        // Each step runs only if the one before succeeded, so a false further down does not hide
        // where the trouble began.
        const bool first = opened && rec.append(readRow());
        const bool second = first && rec.append(readRow());
        const bool third = second && rec.append(readRow());
        const bool openAfter = rec.isOpen();
        // Tried without a condition: after the failed write the writer must refuse further rows,
        // even one that might fit.
        const bool fourth = rec.append(readRow());

        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(opened);
        QVERIFY(first);
        QVERIFY(second);
        QVERIFY(!third);
        QVERIFY(!openAfter);
        QVERIFY(!fourth);
        QVERIFY2(rec.errorString().contains(path), qPrintable(rec.errorString()));
        // The failed row is not counted, so the count agrees with the rows in the file.
        QCOMPARE(rec.rowCount(), 2);
        // The part of the third row that still fitted must be gone again, or the next run would
        // find a cut row at the end.
        QCOMPARE(readFile(path), header + row + row);
    }
    // What is no regular file is refused without hanging and without being
    // written to; a link to a regular file is followed.
    void onlyRegularFiles_data()
    {
        QTest::addColumn<QString>("what");   // as MakeSpecial makes it, or "link to file"
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("why");

        QTest::newRow("FIFO without a reader") << "fifo" << false << "FIFO";
        // Without a reader a non-blocking open for writing fails by itself. With one it succeeds,
        // so the file's type has to be looked at as well.
        QTest::newRow("FIFO with a reader") << "fifo read" << false << "FIFO";
        QTest::newRow("link to a FIFO") << "link to fifo" << false << "FIFO";
        // The reason is shown to the user in Chinese: this word means socket, and the one in the
        // next row means device.
        QTest::newRow("socket") << "socket" << false << "套接字";
        QTest::newRow("device node") << "device" << false << "设备";
        QTest::newRow("link to a regular file") << "link to file" << true << "";
    }
    void onlyRegularFiles()
    {
        QFETCH(QString, what);
        QFETCH(bool, opens);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath("rec.csv");
        if (what == "link to file") {
            // The target is empty, so the header that appears in it later must have come through
            // the link.
            writeFile(path + ".target", QByteArray());
            QVERIFY(QFile::link(path + ".target", path));
        } else if (const QString failed = MakeSpecial(path, what == "fifo read" ? QString("fifo") : what);
                   !failed.isEmpty()) {
            QSKIP(qPrintable(failed));
        }
        // A reader that never reads: a writer's open would succeed at once.
        const int reader = what == "fifo read" ? ::open(Native(path).constData(), O_RDONLY | O_NONBLOCK) : -1;
        // In a child first: a hang there fails the row instead of the whole test.
        QCOMPARE(InChild([&] {
                     // Nothing but the exit code is needed from the child, 0 for opened and 1 for
                     // refused. Its RecordFile is gone before the parent opens the same path.
                     RecordFile rec;
                     return rec.open(path) ? 0 : 1;
                 }),
                 opens ? 0 : 1);
        // Opened again in this process, because the reason text and the append need a RecordFile
        // that lives here.
        RecordFile rec;
        QCOMPARE(rec.open(path), opens);
        if (opens) {
            QVERIFY(rec.append(readRow()));
            // The child has already opened this file once, so this also shows that a second open
            // does not add a second header.
            QCOMPARE(readFile(path + ".target"), QByteArray(kHeaderLine) + files::FormatRecordRow(readRow()));
        } else {
            QVERIFY2(rec.errorString().contains(path) && rec.errorString().contains(why),
                     qPrintable(rec.errorString()));
        }
        if (reader >= 0) {
            char byte = 0;
            // The reader was opened with O_NONBLOCK, so this returns at once: 0 when no writer
            // holds the FIFO, -1 when one does but has written nothing. 1 would mean that a byte
            // had got in.
            QVERIFY(::read(reader, &byte, 1) <= 0);   // nothing was written into the FIFO
            ::close(reader);
        }
    }

    // The settings file is refused under any of its names, and left as it was.
    void settingsFileRefused_data()
    {
        QTest::addColumn<QString>("name");   // the record file's name, in the folder
        QTest::addColumn<QString>("make");   // what stands there: "", "link", "hard link"
        QTest::addColumn<bool>("settingsExists");
        QTest::addColumn<bool>("opens");

        QTest::newRow("com.txt itself") << "com.txt"
                                        << "" << true << false;
        // With no com.txt on disk there is no file to compare with, so the path itself has to be
        // recognised. Otherwise the record would take the name that the settings are saved under
        // later.
        QTest::newRow("com.txt, not there yet") << "com.txt"
                                                << "" << false << false;
        // The same path in another spelling: "sub/.." leads back to the folder. Comparing the two
        // strings would miss it.
        QTest::newRow("through the folder's own ./") << "./sub/../com.txt"
                                                     << "" << false << false;
        QTest::newRow("a link to com.txt") << "rec.csv"
                                           << "link" << true << false;
        // The link points to a file that does not exist, so opening it for writing would create
        // com.txt through the link.
        QTest::newRow("a link to com.txt, not there yet") << "rec.csv"
                                                          << "link" << false << false;
        // A hard link has a name of its own and is no link to follow. Only the identity of the
        // file on disk shows that both names are one file.
        QTest::newRow("a hard link to com.txt") << "rec.csv"
                                                << "hard link" << true << false;
        // The counterpart of the refusals: com.txt in the same folder does not stop a record file
        // with another name.
        QTest::newRow("another file") << "rec.csv"
                                      << "" << true << true;
    }
    void settingsFileRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, make);
        QFETCH(bool, settingsExists);
        QFETCH(bool, opens);
        QTemporaryDir dir;
        // Needed for the "./sub/../com.txt" row, as the system resolves ".." only through a folder
        // that exists.
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        const QString settings = dir.filePath("com.txt");
        const QByteArray before = "1\r\n9600\r\n";
        if (settingsExists || make == "hard link")
            writeFile(settings, before);
        const QString path = dir.filePath(name);
        if (make == "link")
            QVERIFY(QFile::link(settings, path));
        else if (make == "hard link")
            QCOMPARE(::link(Native(settings).constData(), Native(path).constData()), 0);
        if (!settingsExists && make == "hard link")
            QSKIP("a hard link needs its file");

        RecordFile rec;
        QCOMPARE(rec.open(path, settings), opens);
        if (!opens)
            QVERIFY2(rec.errorString().contains("com.txt"), qPrintable(rec.errorString()));
        // A refused open must not create the settings file either; this matters for the rows where
        // it is not there yet.
        QCOMPARE(QFile::exists(settings), settingsExists);
        if (settingsExists)
            QCOMPARE(readFile(settings), before);
    }

    // Deleted, moved away or replaced while open: the next row is not
    // written, the file is closed and the reason says so.
    void goneWhileOpen_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("moved away") << "moved";
        QTest::newRow("replaced by another file") << "replaced";
        QTest::newRow("its folder moved away") << "folder moved";
        QTest::newRow("still there") << "";
    }
    void goneWhileOpen()
    {
        QFETCH(QString, what);
        QTemporaryDir dir;
        // The file lies one folder down so that its folder can be moved while the temporary one
        // stays in place.
        QVERIFY(QDir(dir.path()).mkdir("in"));
        const QString path = dir.filePath("in/rec.csv");
        const QByteArray row = files::FormatRecordRow(readRow());
        RecordFile rec;
        QVERIFY(rec.open(path));
        // The first row goes in while all is well, so there is something to find again in a moved
        // file and a count that must not change.
        QVERIFY(rec.append(readRow()));
        // An open file outlives its name: a write would still succeed after this, into a file that
        // nobody can reach any more. The writer therefore has to look at the path and not just at
        // the result of the write.
        if (what == "deleted" || what == "replaced")
            QVERIFY(QFile::remove(path));
        // Now something exists at the path again, so asking whether it is there is not enough; it
        // has to be the same file.
        if (what == "replaced")
            writeFile(path, "other\n");
        if (what == "moved")
            QVERIFY(QFile::rename(path, dir.filePath("in/moved.csv")));
        // The file keeps its name and its content, but the path it was opened by no longer leads
        // to it.
        if (what == "folder moved")
            QVERIFY(QDir(dir.path()).rename("in", "out"));

        const bool second = rec.append(readRow());
        // The control row: with nothing changed, the look at the path must not stop a writer that
        // works.
        if (what.isEmpty()) {
            QVERIFY(second);
            QVERIFY(!rec.fileGone());
            QCOMPARE(readFile(path), kHeaderLine + row + row);
            return;
        }
        QVERIFY(!second);
        // Tells this case apart from a failed write, which closes the file as well.
        QVERIFY(rec.fileGone());
        QVERIFY(!rec.isOpen());
        QCOMPARE(rec.rowCount(), 1);
        QVERIFY2(rec.errorString().contains(path), qPrintable(rec.errorString()));
        // A file removed (and another made under its name) is deleted; one renamed is moved away.
        const bool removed = what == "deleted" || what == "replaced";
        // The two Chinese words mean "deleted" and "moved away". A moved folder counts as moved
        // away, because the file itself still exists.
        QVERIFY2(rec.errorString().contains(removed ? "删除" : "移走"), qPrintable(rec.errorString()));
        // The moved file holds the first row and nothing after it, so the second was not written
        // behind the user's back.
        if (what == "moved")
            QCOMPARE(readFile(dir.filePath("in/moved.csv")), kHeaderLine + row);
        if (what == "folder moved")
            QCOMPARE(readFile(dir.filePath("out/rec.csv")), kHeaderLine + row);
        // The file that took over the name belongs to someone else: no header and no row may be
        // added to it.
        if (what == "replaced")
            QCOMPARE(readFile(path), QByteArray("other\n"));
    }
};

// Runs with a QCoreApplication; nothing here opens a window.
QTEST_GUILESS_MAIN(TestRecordFile)
#include "test_recordfile.moc"
