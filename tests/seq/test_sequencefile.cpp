// SPDX-License-Identifier: GPL-3.0-or-later
// The sequence file: good files read into steps, every refusal named by its
// line and column before anything could be sent, special files never opened,
// and an export read back as the same steps.
#include "seq/sequencefile.h"

#include "tests/support/specialfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using seq::Step;

// Feeds CSV text to the sequence parser and compares either the steps it yields or the refusal it
// reports, with line, column and message. Most tests work on bytes in memory; those for special
// and oversized files go through ReadSequenceFile with a path in a temporary folder. The last one
// formats steps, parses the text again and expects the same steps back. A result carries either an
// error or steps, and the error has to be looked at first. The metatype declaration lets a vector
// of steps serve as a table column.
Q_DECLARE_METATYPE(std::vector<seq::Step>)

class TestSequenceFile : public QObject {
    Q_OBJECT
private slots:
    void good_data();
    void good();
    void refused_data();
    void refused();
    void tooManyRows();
    void specialFiles_data();
    void specialFiles();
    void tooLarge();
    void exportReadsBack();
};

void TestSequenceFile::good_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::vector<Step>>("steps");

    // Volts and amperes become hundredths and seconds become milliseconds: 12.5 V is 1250 and 0.25
    // s is 250. Without the optional columns a step has its output on and holds.
    QTest::newRow("three columns") << QByteArray("voltage_V,current_A,dwell_s\n5,1,2\n12.5,0.5,0.25\n")
                                   << std::vector<Step>{{500, 100, 2000, true, false}, {1250, 50, 250, true, false}};
    // Spaces around fields are dropped, words match in either case, and 1 and 0 stand for on and
    // off or ramp and hold. Blank lines are accepted here only because no step follows them.
    QTest::newRow("all columns, CR LF, blanks, BOM, empty lines at the end")
        << QByteArray("\xEF\xBB\xBFvoltage_V, current_A, dwell_s, output, ramp\r\n 5 , 1 , 2 , off , hold\r\n"
                      "10,2,1.5,ON,RAMP\r\n3.3,0.03,0.1,1,0\r\n\r\n\n")
        << std::vector<Step>{{500, 100, 2000, false, false}, {1000, 200, 1500, true, true}, {330, 3, 100, true, false}};
    // The fourth field is read as ramp because the header says so, not by its position. The values
    // are the limits themselves, 32 V and 5 A, then 0.1 V and 0.03 A with the longest dwell, and
    // the last line has no line end.
    QTest::newRow("ramp without output; empty ramp is hold")
        << QByteArray("voltage_V,current_A,dwell_s,ramp\n32,5,1,\n0.1,0.03,864000,ramp")
        << std::vector<Step>{{3200, 500, 1000, true, false}, {10, 3, 864'000'000, true, true}};
    // 32.005 V is 3200.5 hundredths and goes to the even 3200, so it is accepted although the text
    // is above 32.00. 0.125 A is 12.5 and goes to 12.
    QTest::newRow("setpoints half to even on the text; dwell trailing zeros")
        << QByteArray("voltage_V,current_A,dwell_s\n32.005,0.125,1.5000\n")
        << std::vector<Step>{{3200, 12, 1500, true, false}};
}

void TestSequenceFile::good()
{
    QFETCH(QByteArray, file);
    QFETCH(std::vector<Step>, steps);
    const seq::SequenceFile f = seq::ParseSequenceCsv(file);
    // The conditional keeps the empty error of a good file from being dereferenced for the
    // message.
    QVERIFY2(!f.error, f.error ? qPrintable(f.error->message) : "");
    QVERIFY(f.steps == steps);
}

// Lines and columns count from 1, and columns are fields, not characters. A 0 means that no single
// line or field is to blame. The messages are fragments, so a row pins only the part it cares
// about.
void TestSequenceFile::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");

    const QByteArray h = "voltage_V,current_A,dwell_s,output,ramp\n";
    QTest::newRow("empty file") << QByteArray() << 0 << 0 << "the file is empty";
    QTest::newRow("only blank lines") << QByteArray("\n \r\n") << 0 << 0 << "the file is empty";
    QTest::newRow("header only") << QByteArray("voltage_V,current_A,dwell_s\n") << 2 << 0
                                 << "no steps after the header";
    QTest::newRow("wrong header: names") << QByteArray("volts,amps,seconds\n5,1,1\n") << 1 << 1 << "the header is";
    // The column is the first one that departs from the expected header, here dwell_s in second
    // place.
    QTest::newRow("wrong header: order") << QByteArray("voltage_V,dwell_s,current_A\n5,1,1\n") << 1 << 2
                                         << "the header is";
    // ramp may stand fourth, since output is optional, so the fault is found only at the fifth
    // column.
    QTest::newRow("wrong header: ramp before output")
        << QByteArray("voltage_V,current_A,dwell_s,ramp,output\n5,1,1,hold,on\n") << 1 << 5 << "the header is";
    QTest::newRow("wrong header: unknown column")
        << QByteArray("voltage_V,current_A,dwell_s,note\n5,1,1,x\n") << 1 << 4 << "the header is";
    QTest::newRow("non-number voltage") << h + "5,1,1,on,hold\nabc,1,1,on,hold\n"
                                        << 3 << 1 << "voltage_V \"abc\" is not a plain decimal number";
    // A decimal comma turns 1,5 into two fields. The row is refused for its count, at field 6, the
    // first one too many, before a shifted value could pass as a setting.
    QTest::newRow("comma as point splits the row") << h + "5,1,1,on,hold\n5,1,1,5,on,hold\n"
                                                   << 3 << 6 << "6 fields, the header has 5";
    QTest::newRow("non-number current: exponent") << h + "5,1e0,1,on,hold\n"
                                                  << 2 << 2 << "current_A \"1e0\" is not a plain decimal number";
    QTest::newRow("negative dwell") << h + "5,1,-1,on,hold\n" << 2 << 3 << "dwell_s \"-1\" is negative";
    QTest::newRow("dwell below 0.1 s") << h + "5,1,0.05,on,hold\n"
                                       << 2 << 3 << "dwell_s \"0.05\" is outside 0.1 s to 864000 s";
    // 1.0001 s is 1000.1 ms. Such a dwell is refused rather than rounded, unlike the setpoints.
    QTest::newRow("dwell finer than 1 ms") << h + "5,1,1.0001,on,hold\n" << 2 << 3 << "is finer than a millisecond";
    QTest::newRow("dwell of a thousand years") << h + "5,1,31536000000,on,hold\n" << 2 << 3 << "is outside";
    QTest::newRow("voltage above 32 V") << h + "5,1,1,on,hold\n32.01,1,1,on,hold\n"
                                        << 3 << 1 << "voltage_V \"32.01\" is outside 0.10 to 32.00 V";
    QTest::newRow("current above 5 A") << h + "5,5.01,1,on,hold\n"
                                       << 2 << 2 << "current_A \"5.01\" is outside 0.03 to 5.00 A";
    QTest::newRow("empty voltage") << h + ",1,1,on,hold\n" << 2 << 1 << "voltage_V is empty";
    QTest::newRow("output word") << h + "5,1,1,yes,hold\n" << 2 << 4 << "output \"yes\" is none of on, off, 1, 0";
    QTest::newRow("ramp word") << h + "5,1,1,on,linear\n" << 2 << 5 << "ramp \"linear\" is none of ramp, hold, 1, 0";
    // With two fields present, column 3 is the first one missing.
    QTest::newRow("too few fields") << h + "5,1\n" << 2 << 3 << "2 fields, the header has 5";
    QTest::newRow("empty line between rows") << h + "5,1,1,on,hold\n\n5,1,1,on,hold\n"
                                             << 3 << 0 << "an empty line between steps";
    // The explicit length of 15 keeps the NUL and what follows it; without it the literal would
    // end after the 5.
    QTest::newRow("a NUL in a number") << h + QByteArray("5\0,1,1,on,hold\n", 15) << 2 << 1 << "is not a plain decimal";
}

void TestSequenceFile::refused()
{
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    const seq::SequenceFile f = seq::ParseSequenceCsv(file);
    QVERIFY(f.error);
    // A refusal leaves no steps at all, not even the good rows before the bad one, so a caller
    // cannot run half a file.
    QVERIFY(f.steps.empty());
    QVERIFY2(f.error->message.contains(message), qPrintable(f.error->message));
    QCOMPARE(f.error->line, line);
    QCOMPARE(f.error->column, column);
}

void TestSequenceFile::tooManyRows()
{
    QByteArray file = "voltage_V,current_A,dwell_s\n";
    for (int i = 0; i < 100'000; ++i)
        file += "5,1,1\n";
    const seq::SequenceFile f = seq::ParseSequenceCsv(file);
    QVERIFY(f.error);
    QCOMPARE(f.error->line, seq::kMaxSteps + 2);
    QVERIFY2(f.error->message.contains(u"at most 10000"), qPrintable(f.error->message));
    // Exactly the limit is taken.
    QByteArray most = "voltage_V,current_A,dwell_s\n";
    for (int i = 0; i < seq::kMaxSteps; ++i)
        most += "5,1,1\n";
    QCOMPARE(seq::ParseSequenceCsv(most).steps.size(), std::size_t(seq::kMaxSteps));
}

void TestSequenceFile::specialFiles_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("FIFO") << "fifo"
                          << "a FIFO, not a file";
    QTest::newRow("folder") << "dir"
                            << "a folder, not a file";
    QTest::newRow("link to a FIFO") << "link to fifo"
                                    << "a FIFO, not a file";
    QTest::newRow("device") << "device"
                            << "a device, not a file";
    // An empty kind creates nothing, so the path does not exist.
    QTest::newRow("missing") << ""
                             << "no such file";
}

void TestSequenceFile::specialFiles()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("steps.csv"));
    // MakeSpecial gives a reason when it could not create the file, and the row is then skipped
    // instead of failed.
    if (!what.isEmpty())
        if (const QString why = MakeSpecial(path, what); !why.isEmpty())
            QSKIP(qPrintable(why));
    // In a child: a FIFO that were opened would block the test for ever.
    const int status = InChild([&] {
        const seq::SequenceFile f = seq::ReadSequenceFile(path);
        return f.error && f.error->line == 0 && f.error->message.contains(message) ? 0 : 1;
    });
    // A failed comparison leaves the test here, so the read below runs in this process only after
    // the child has shown that it returns.
    QCOMPARE(status, 0);
    const seq::SequenceFile f = seq::ReadSequenceFile(path);
    QCOMPARE(seq::ErrorText(QStringLiteral("steps.csv"), *f.error), QStringLiteral("steps.csv: ") + f.error->message);
}

void TestSequenceFile::tooLarge()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("voltage_V,current_A,dwell_s\n");
    // Grows the file to one byte over the limit without writing the bytes out. The header is
    // valid, so the refusal has to come from the size.
    QVERIFY(file.resize(seq::kMaxSequenceFileBytes + 1));
    file.close();
    const seq::SequenceFile f = seq::ReadSequenceFile(path);
    QVERIFY(f.error);
    QVERIFY2(f.error->message.startsWith(u"larger than 4 MiB"), qPrintable(f.error->message));
}

void TestSequenceFile::exportReadsBack()
{
    // The steps mix both flags and reach the limits, such as 32 V, 0.03 A, 0.1 s and 864000 s,
    // where a loss in formatting would show.
    const std::vector<Step> steps{{500, 100, 2000, true, false},
                                  {1000, 200, 1500, false, true},
                                  {3200, 3, 100, true, false},
                                  {10, 500, 864'000'000, true, true}};
    const QByteArray csv = seq::FormatSequenceCsv(steps);
    // Setpoints are written with two decimals, and dwell in seconds without trailing zeros: 2000
    // ms gives 2 and 1500 ms gives 1.5. The optional columns are written as well.
    QVERIFY(csv.startsWith("voltage_V,current_A,dwell_s,output,ramp\n5.00,1.00,2,on,hold\n10.00,2.00,1.5,off,ramp\n"));
    const seq::SequenceFile f = seq::ParseSequenceCsv(csv);
    QVERIFY(!f.error);
    QVERIFY(f.steps == steps);
    // Line and column in the text a front end prints.
    const seq::FileError e{3, 2, QStringLiteral("current_A \"x\" is not a plain decimal number such as 2.5")};
    QCOMPARE(seq::ErrorText(QStringLiteral("steps.csv"), e),
             QStringLiteral("steps.csv: line 3, column 2: current_A \"x\" is not a plain decimal number such as 2.5"));
}

QTEST_APPLESS_MAIN(TestSequenceFile)
#include "test_sequencefile.moc"
