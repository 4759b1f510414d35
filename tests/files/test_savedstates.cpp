// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI instrument's saved states (*SAV / *RCL): the file's text, read
// back across a "restart" (a new read of the file), every kind of damage
// refused with its line, and a file that is not a regular one left alone.
#include "files/savedstates.h"
#include "files/devicesfile.h"
#include "tests/support/specialfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace files;

namespace {

// Checks the text form of the saved states and the functions that read and write it. Sample states
// go through FormatSavedStates and WriteSavedStates and come back through ReadSavedStates. A table
// of damaged texts goes to ParseSavedStates directly and then through a file, so that the two
// reasons can be compared. WithChecksum sums with Qt instead of the code under test, which lets a
// row carry a wrong value under a right checksum. The tests that touch files each work in a
// QTemporaryDir of their own.
bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An empty file and one that cannot be opened both come back as an empty array.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines with their checksum line, as a whole file: the test's own SHA-256.
QByteArray WithChecksum(const QByteArray& lines)
{
    // The sum covers the lines with their line ends, but not the word sha256. Qt's hex is lower
    // case, so the checksum line must be too.
    return lines + "sha256 " + QCryptographicHash::hash(lines, QCryptographicHash::Sha256).toHex() + '\n';
}

// Both constants end in a line feed, so rows can be built by joining them.
const QByteArray kVersion = "psu-panel saved instrument states, version 1\n";
// The same channel as slot 0 of Sample(): 500 there is 5.00 here, and 3200 is 32.00.
const QByteArray kChannel1 = "channel 1 voltage 5.00 current 2.50 output off ovp off 32.00 ocp off 5.00\n";

// Fills the first slot, the last one and one between, and leaves gaps, so that a shift by one slot
// shows up in the comparison. Levels are whole hundredths.
SavedStates Sample()
{
    SavedStates s;
    s.saved[0] = SavedState{{SavedChannel{1, 500, 250, false, false, 3200, false, 500}}};
    // Three channels in one slot, with values at the ends of the ranges: 10 and 3200 for 0.10 and
    // 32.00, 3 and 500 for 0.03 and 5.00, and the top address 255.
    s.saved[3] = SavedState{{SavedChannel{1, 1200, 100, true, true, 1250, false, 500},
                             SavedChannel{2, 10, 3, false, false, 10, true, 3},
                             SavedChannel{255, 3200, 500, true, true, 3200, true, 500}}};
    s.saved[9] = SavedState{{SavedChannel{7, 330, 50, true, false, 3200, false, 500}}};
    return s;
}

}   // namespace

// QTest runs the private slots in this order. One ending in _data only fills the table for the
// slot of the same name, which then runs once per row.
class TestSavedStates : public QObject {
    Q_OBJECT
private slots:
    void format();
    void roundTripAcrossRestart();
    void missingFileIsNoneSaved();
    void damaged_data();
    void damaged();
    void notARegularFile_data();
    void notARegularFile();
    void writeMakesFolderAndLeavesNothingBeside();
    void besideDevicesConf();
};

// The text is the one a reader of the file sees, the checksum over every line above it.
void TestSavedStates::format()
{
    SavedStates s;
    s.saved[2] = SavedState{{SavedChannel{1, 1200, 100, true, true, 1250, false, 500}}};
    // 1200 becomes 12.00 and 1250 becomes 12.50, always with two decimals. The ocp level is
    // written even though ocp is off, so that it is not lost.
    QCOMPARE(FormatSavedStates(s),
             WithChecksum(kVersion
                          + "state 2\n"
                            "channel 1 voltage 12.00 current 1.00 output on ovp on 12.50 ocp off 5.00\n"));
    // With nothing saved there is still a version line and a checksum line, never an empty text,
    // which the reader would refuse as cut short.
    QCOMPARE(FormatSavedStates(SavedStates{}), WithChecksum(kVersion));
}

void TestSavedStates::roundTripAcrossRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("saved-states.conf");
    QString error;
    QVERIFY2(WriteSavedStates(path, Sample(), &error), qPrintable(error));
    const SavedStatesRead back = ReadSavedStates(path);   // as a new server would
    // QVERIFY2 leaves the test when it fails, so the dereference below is reached only with states
    // present.
    QVERIFY2(back.states, qPrintable(back.error));
    QVERIFY(*back.states == Sample());
    // One slot replaced, the others kept.
    SavedStates changed = *back.states;
    // Slot 3 is emptied and slot 4 filled, so the second write has to replace the whole text:
    // anything left of slot 3 would make the last comparison fail.
    changed.saved[3].reset();
    changed.saved[4] = SavedState{{SavedChannel{1, 100, 30, false, false, 3200, false, 500}}};
    QVERIFY(WriteSavedStates(path, changed, &error));
    const SavedStatesRead again = ReadSavedStates(path);
    QVERIFY(again.states && *again.states == changed);
}

void TestSavedStates::missingFileIsNoneSaved()
{
    QTemporaryDir dir;
    const SavedStatesRead r = ReadSavedStates(dir.filePath("saved-states.conf"));
    // No file means states that are present but empty, with no error. A damaged file differs in
    // that states itself is missing.
    QVERIFY(r.states);
    QVERIFY(*r.states == SavedStates{});
    QVERIFY(r.error.isEmpty());
}

void TestSavedStates::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");   // what the reason says, from its start

    // Four lines: version, state, channel, checksum. The line numbers in the reasons below count
    // from 1 in this layout.
    const QByteArray good = WithChecksum(kVersion + "state 0\n" + kChannel1);
    QByteArray flipped = good;
    // indexOf finds the voltage, the first 5.00 in the text; the ocp level at the end of the line
    // stays.
    flipped[flipped.indexOf("5.00")] = '6';   // 6.00 V, the checksum of 5.00
    QTest::newRow("one digit changed") << flipped << "line 4: the checksum does not match";
    // Ten bytes less takes the final line feed and nine digits of the sum, so the text no longer
    // ends in a whole line.
    QTest::newRow("cut short") << good.left(good.size() - 10) << "the file is cut short";
    QTest::newRow("checksum line gone") << QByteArray(kVersion + "state 0\n" + kChannel1)
                                        << "line 3: the checksum line is missing";
    QTest::newRow("empty") << QByteArray() << "the file is cut short";
    QTest::newRow("another version") << WithChecksum("psu-panel saved instrument states, version 2\n")
                                     << "line 1: not \"psu-panel saved instrument states, version 1\"";
    QTest::newRow("CR LF line ends") << QByteArray(good).replace("\n", "\r\n") << "line 1: not";
    // Well summed, but values no module takes.
    QTest::newRow("voltage above the top") << WithChecksum(
        kVersion + "state 0\nchannel 1 voltage 40.00 current 2.50 output off ovp off 32.00 ocp off 5.00\n")
                                           << "line 3: voltage 40.00 is outside 0.10 to 32.00";
    QTest::newRow("current below the bottom") << WithChecksum(
        kVersion + "state 0\nchannel 1 voltage 5.00 current 0.01 output off ovp off 32.00 ocp off 5.00\n")
                                              << "line 3: current 0.01 is outside 0.03 to 5.00";
    QTest::newRow("ocp level above the top") << WithChecksum(
        kVersion + "state 0\nchannel 1 voltage 5.00 current 1.00 output off ovp off 32.00 ocp on 6.00\n")
                                             << "line 3: ocp level 6.00 is outside 0.03 to 5.00";
    QTest::newRow("one decimal") << WithChecksum(
        kVersion + "state 0\nchannel 1 voltage 5.0 current 1.00 output off ovp off 32.00 ocp off 5.00\n")
                                 << "line 3: voltage \"5.0\" is not a value";
    QTest::newRow("address 0") << WithChecksum(
        kVersion + "state 0\nchannel 0 voltage 5.00 current 1.00 output off ovp off 32.00 ocp off 5.00\n")
                               << "line 3: address \"0\" is not 1 to 255";
    QTest::newRow("output maybe") << WithChecksum(
        kVersion + "state 0\nchannel 1 voltage 5.00 current 1.00 output maybe ovp off 32.00 ocp off 5.00\n")
                                  << "line 3: a state is not on or off";
    QTest::newRow("a field missing") << WithChecksum(
        kVersion + "state 0\nchannel 1 voltage 5.00 current 1.00 output off ovp off ocp off 5.00\n")
                                     << "line 3: not a channel line";
    QTest::newRow("two blanks") << WithChecksum(
        kVersion + "state 0\nchannel 1  voltage 5.00 current 1.00 output off ovp off 32.00 ocp off 5.00\n")
                                << "line 3: not a channel line";
    QTest::newRow("state 10") << WithChecksum(kVersion + "state 10\n" + kChannel1)
                              << "line 2: the state number is not 0 to 9";
    QTest::newRow("state twice") << WithChecksum(kVersion + "state 1\n" + kChannel1 + "state 1\n" + kChannel1)
                                 << "line 4: state 1 comes again or out of order";
    QTest::newRow("states out of order") << WithChecksum(kVersion + "state 5\n" + kChannel1 + "state 2\n" + kChannel1)
                                         << "line 4: state 2 comes again or out of order";
    QTest::newRow("a state without channels")
        << WithChecksum(kVersion + "state 1\nstate 2\n" + kChannel1) << "line 3: state 1 has no channel";
    // Here the line that ends the empty state is the checksum line itself.
    QTest::newRow("the last state without channels")
        << WithChecksum(kVersion + "state 1\n") << "line 3: state 1 has no channel";
    QTest::newRow("a channel before any state")
        << WithChecksum(kVersion + kChannel1) << "line 2: a channel line before any state line";
    QTest::newRow("a blank line") << WithChecksum(kVersion + "state 0\n" + kChannel1 + "\n")
                                  << "line 4: not a channel line";
    QTest::newRow("bytes after the checksum") << good + "state 1\n"
                                              << "line 5: the checksum line is missing";
}

void TestSavedStates::damaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const SavedStatesRead parsed = ParseSavedStates(bytes);
    QVERIFY(!parsed.states);
    // Only the start is compared, as some rows give just the beginning of the reason.
    QVERIFY2(parsed.error.startsWith(error), qPrintable(parsed.error));

    // Through the file: the path is named, and the damaged file stays as it is.
    QTemporaryDir dir;
    const QString path = dir.filePath("saved-states.conf");
    QVERIFY(WriteBytes(path, bytes));
    const SavedStatesRead read = ReadSavedStates(path);
    QVERIFY(!read.states);
    // Reading through the file puts the path in front and must leave the parser's reason
    // unchanged.
    QCOMPARE(read.error, path + ": " + parsed.error);
    QCOMPARE(ReadBytes(path), bytes);
}

void TestSavedStates::notARegularFile_data()
{
    QTest::addColumn<QString>("what");
    for (const char* what : {"dir", "fifo", "socket", "link to fifo"})
        QTest::newRow(what) << what;
}

// Nothing but a regular file is opened: a FIFO would block the server for good.
void TestSavedStates::notARegularFile()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString path = dir.filePath("saved-states.conf");
    const QString why = MakeSpecial(path, what);
    // MakeSpecial returns a reason when it could not make the entry; the row is then skipped, not
    // failed.
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString type = TypeAt(path);
    // The lambda turns "states present" into 1, so 0 means the read was refused.
    QCOMPARE(InChild([&] { return ReadSavedStates(path).states ? 1 : 0; }), 0);
    QString error;
    QCOMPARE(InChild([&] { return WriteSavedStates(path, Sample(), &error) ? 1 : 0; }), 0);
    // Called once more directly, for the error text compared next.
    QVERIFY(!WriteSavedStates(path, Sample(), &error));
    QCOMPARE(error, path + " is not a regular file");
    // The refused write must not have put a regular file in place of the entry, nor of the link.
    QCOMPARE(TypeAt(path), type);
}

void TestSavedStates::writeMakesFolderAndLeavesNothingBeside()
{
    QTemporaryDir dir;
    // Neither new nor folder exists yet, so the write has to make both levels.
    const QString path = dir.filePath("new/folder/saved-states.conf");
    QString error;
    QVERIFY2(WriteSavedStates(path, Sample(), &error), qPrintable(error));
    // Hidden entries are listed too, so a temporary file with a leading dot would be found.
    QCOMPARE(QDir(dir.filePath("new/folder")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{"saved-states.conf"});
    QCOMPARE(ReadBytes(path), FormatSavedStates(Sample()));
}

void TestSavedStates::besideDevicesConf()
{
    // Only the paths are compared; neither file has to exist.
    QCOMPARE(QFileInfo(SavedStatesFile()).absolutePath(), QFileInfo(AssignmentFile()).absolutePath());
    QCOMPARE(QFileInfo(SavedStatesFile()).fileName(), QStringLiteral("saved-states.conf"));
}

QTEST_APPLESS_MAIN(TestSavedStates)
#include "test_savedstates.moc"
