// SPDX-License-Identifier: GPL-3.0-or-later
// com.txt: reading its two lines, the Combo1 position line 1 names, and the
// save that replaces the file whole.
#include "files/comsettings.h"
#include "tests/support/specialfiles.h"
#include "tests/support/readfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// Checks how the two lines of com.txt are read and saved, using real files in temporary folders.
// The read tests write exact bytes, call files::ReadComFile and compare each line as an optional:
// no value means the line is missing, an empty string means it is there but blank. The save tests
// call files::WriteComFile and compare the bytes left on disk, the reason given on failure and
// whatever else stands in the folder. Cases that could block for ever run in a child process. The
// metatype lets optional strings travel through QtTest's data tables.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

std::optional<QString> None() { return std::nullopt; }
// Latin-1 maps each byte to one character, so an expected line can be written byte for byte. The
// text ends at the first NUL, so a line that holds one needs an explicit length instead.
std::optional<QString> Line(const char* s) { return QString::fromLatin1(s); }

// Opening with WriteOnly empties an existing file, and without the Text flag "\r\n" reaches the
// disk unchanged. A short write counts as a failure, so a test never goes on with half of its
// input.
bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}   // namespace

// QtTest calls a slot named with "_data" before its partner and then runs the partner once per
// row. Each slot that touches files makes its own QTemporaryDir, so no case depends on what an
// earlier one left behind.
class TestComSettings : public QObject {
    Q_OBJECT
private slots:
    void readLines_data();
    void readLines();
    void readMissingFile();
    void readHugeFile();
    void portPosition_data();
    void portPosition();
    void write_data();
    void write();
    void writeLeavesNothingBeside();
    void writeFailures();
    void readOnlyRegularFile_data();
    void readOnlyRegularFile();
    void writeOnlyRegularFile_data();
    void writeOnlyRegularFile();
    void writeFollowsLinkToFile();
    void writeInPlaceWhereFolderIsClosed();
};

void TestComSettings::readLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<QString>>("line1");
    QTest::addColumn<std::optional<QString>>("line2");

    QTest::newRow("CR LF") << QByteArray("3\r\n9600\r\n") << Line("3") << Line("9600");
    QTest::newRow("LF") << QByteArray("3\n9600\n") << Line("3") << Line("9600");
    QTest::newRow("last line unended") << QByteArray("3\r\n9600") << Line("3") << Line("9600");
    QTest::newRow("more than two lines") << QByteArray("3\r\n9600\r\n5\r\n4800\r\n") << Line("3") << Line("9600");
    QTest::newRow("one line") << QByteArray("7\r\n") << Line("7") << None();
    QTest::newRow("one unended line") << QByteArray("7") << Line("7") << None();
    QTest::newRow("empty file") << QByteArray() << None() << None();
    // Two bare line ends are two lines that are present and empty. This must stay distinct from
    // the empty file above, which has no lines at all.
    QTest::newRow("two empty lines") << QByteArray("\r\n\r\n") << Line("") << Line("");
    QTest::newRow("blanks kept") << QByteArray(" 3 \r\n 9600\r\n") << Line(" 3 ") << Line(" 9600");
    QTest::newRow("binary") << QByteArray("\x00\xff\x80\n\x01\r\n", 7)
                            << std::optional<QString>(QString::fromLatin1("\x00\xff\x80", 3)) << Line("\x01");
}

void TestComSettings::readLines()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<QString>, line1);
    QFETCH(std::optional<QString>, line2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    QVERIFY(WriteBytes(path, content));
    const files::ComFileLines got = files::ReadComFile(path);
    QCOMPARE(got.line1, line1);
    QCOMPARE(got.line2, line2);
}

void TestComSettings::readMissingFile()
{
    QTemporaryDir dir;
    const files::ComFileLines got = files::ReadComFile(dir.filePath(QStringLiteral("com.txt")));
    QVERIFY(!got.line1);
    QVERIFY(!got.line2);
    // A folder where the file should be reads as no file.
    const files::ComFileLines folder = files::ReadComFile(dir.path());
    QVERIFY(!folder.line1);
}

void TestComSettings::readHugeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));

    // 16 MiB with no line end: one bounded read, a bounded line 1.
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'x');
        // 16 blocks of 1 << 20 bytes make the 16 MiB. They are written one at a time so that the
        // test itself does not need the whole mass in memory.
        for (int i = 0; i < 16; ++i)
            QCOMPARE(f.write(block), block.size());
    }
    QElapsedTimer t;
    t.start();
    const files::ComFileLines got = files::ReadComFile(path);
    QVERIFY(got.line1);
    QVERIFY(got.line1->size() <= 64 * 1024);
    QVERIFY(!got.line2);
    qInfo("huge file read in %lld ms", t.elapsed());

    // Two good lines followed by a mass of binary data.
    QByteArray content("5\r\n115200\r\n");
    QByteArray noise(8 << 20, '\0');
    // The cast keeps the low 8 bits. As 131 is odd, any 256 bytes in a row take every value once,
    // NUL, CR and LF included. The largest product, about 1.1 billion, still fits an int.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char(i * 131 + 7);
    QVERIFY(WriteBytes(path, content + noise));
    const files::ComFileLines good = files::ReadComFile(path);
    QCOMPARE(good.line1, Line("5"));
    QCOMPARE(good.line2, Line("115200"));
}

void TestComSettings::portPosition_data()
{
    QTest::addColumn<QString>("line1");
    QTest::addColumn<int>("position");

    QTest::newRow("1") << "1" << 0;
    QTest::newRow("3") << "3" << 2;
    QTest::newRow("9") << "9" << 8;
    // The position is the number less one, with no check against the length of the list: 10 gives
    // 9 although no entry stands there.
    QTest::newRow("10 (no entry)") << "10" << 9;
    QTest::newRow("0") << "0" << -1;
    QTest::newRow("empty") << "" << -1;
    // Text that does not begin with a number counts as 0, and 0 - 1 gives -1, the same result as a
    // real "0" or an empty line.
    QTest::newRow("letters") << "abc" << -1;
    QTest::newRow("COM3") << "COM3" << -1;
    QTest::newRow("lone point") << "." << -1;
    QTest::newRow("sign only") << "-" << -1;
    QTest::newRow("leading blanks") << "  4" << 3;
    QTest::newRow("leading tab") << "\t5" << 4;
    QTest::newRow("plus sign") << "+2" << 1;
    // A negative number is not folded into the -1 of unreadable text: -1 - 1 gives -2.
    QTest::newRow("minus sign") << "-1" << -2;
    QTest::newRow("leading zero") << "07" << 6;
    QTest::newRow("digits then letters") << "3abc" << 2;
    QTest::newRow("trailing blank") << "6 " << 5;
    // n - 1 rounded to the nearest whole number, halves to even.
    QTest::newRow("3.5: 2.5 to 2") << "3.5" << 2;
    // The subtraction comes before the rounding. 2.5 - 1 = 1.5 rounds to the even 2, while
    // rounding first would give 2 - 1 = 1.
    QTest::newRow("2.5: 1.5 to 2") << "2.5" << 2;
    QTest::newRow("4.5: 3.5 to 4") << "4.5" << 4;
    QTest::newRow("1.5: 0.5 to 0") << "1.5" << 0;
    QTest::newRow("0.5: -0.5 to 0") << "0.5" << 0;
    QTest::newRow("3.4") << "3.4" << 2;
    QTest::newRow("3.6") << "3.6" << 3;
    QTest::newRow("fraction without digits before") << ".5" << 0;
    QTest::newRow("fraction point, no digits after") << "4." << 3;
    // Numbers beyond the range of int stop at its ends instead of wrapping round to some position
    // that looks valid.
    QTest::newRow("huge") << "99999999999999999999999" << INT_MAX;
    QTest::newRow("huge negative") << "-99999999999999999999999" << INT_MIN;
}

void TestComSettings::portPosition()
{
    QFETCH(QString, line1);
    QFETCH(int, position);
    QCOMPARE(files::PortPositionFromLine(line1), position);
}

void TestComSettings::write_data()
{
    QTest::addColumn<QByteArray>("before");   // "<none>": no file yet
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QByteArray>("after");

    // The hex spells "3\r\n9600\r\n", 9 bytes, so the expected line ends do not hang on how a
    // string literal is read.
    QTest::newRow("3 9600 over itself") << QByteArray("3\r\n9600\r\n") << 3 << "9600"
                                        << QByteArray::fromHex("330D0A393630300D0A");
    QTest::newRow("created when missing")
        << QByteArray("<none>") << 3 << "9600" << QByteArray::fromHex("330D0A393630300D0A");
    QTest::newRow("no port") << QByteArray("3\r\n9600\r\n") << 0 << "9600" << QByteArray("0\r\n9600\r\n");
    // The old content is longer than the new. Writing over it without cutting the file would leave
    // the tail of "extra" and "lines" behind.
    QTest::newRow("longer file cut to two lines")
        << QByteArray("4\r\n4800\r\nextra\r\nlines\r\n") << 4 << "4800" << QByteArray("4\r\n4800\r\n");
    QTest::newRow("5 115200") << QByteArray("3\r\n115200\r\n") << 5 << "115200" << QByteArray("5\r\n115200\r\n");
    // The blanks round the baud text are saved as given, which matches the reader: it keeps them
    // too.
    QTest::newRow("baud text unchanged") << QByteArray("1\r\n9600\r\n") << 1 << " fast "
                                         << QByteArray("1\r\n fast \r\n");
    QTest::newRow("empty baud") << QByteArray() << 2 << "" << QByteArray("2\r\n\r\n");
}

void TestComSettings::write()
{
    QFETCH(QByteArray, before);
    QFETCH(int, port);
    QFETCH(QString, baud);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    if (before != "<none>")
        QVERIFY(WriteBytes(path, before));
    QString error;
    QVERIFY2(files::WriteComFile(path, port, baud, &error), qPrintable(error));
    QCOMPARE(readFile(path), after);
}

void TestComSettings::writeLeavesNothingBeside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    QVERIFY(files::WriteComFile(path, 1, QStringLiteral("9600")));
    // The first save creates the file and the second replaces it, so both ways are covered by the
    // listing below. The Hidden flag makes a leftover with a leading dot show up as well.
    QVERIFY(files::WriteComFile(path, 2, QStringLiteral("4800")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("com.txt")});
    QCOMPARE(readFile(path), QByteArray("2\r\n4800\r\n"));
}

void TestComSettings::writeFailures()
{
    QTemporaryDir dir;
    // The folder is a regular file: nothing can be made in it, even by root.
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    QVERIFY(WriteBytes(blocker, "old"));
    QString error;
    QVERIFY(!files::WriteComFile(blocker + QStringLiteral("/com.txt"), 3, QStringLiteral("9600"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readFile(blocker), QByteArray("old"));

    // A folder stands where the file should be: it stays, with what it holds.
    const QString folder = dir.filePath(QStringLiteral("com.txt"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("com.txt")));
    QVERIFY(WriteBytes(folder + QStringLiteral("/inside"), "kept"));
    // Cleared so that the check below cannot pass on the text left by the first failure.
    error.clear();
    QVERIFY(!files::WriteComFile(folder, 3, QStringLiteral("9600"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readFile(folder + QStringLiteral("/inside")), QByteArray("kept"));
    // The error pointer may be left out.
    QVERIFY(!files::WriteComFile(folder, 3, QStringLiteral("9600")));
}

void TestComSettings::readOnlyRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"fifo", "dir", "socket", "device", "link to fifo", "link to device", "link to dir"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestComSettings::readOnlyRegularFile()
{
    // Anything but a regular file reads as a missing file, at once: a FIFO
    // with no writer blocks an ordinary open for ever.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    const QString why = MakeSpecial(path, kind);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString before = TypeAt(path);
    // The child reports through its exit code: 0 when both lines are missing, 1 when something was
    // read. -1 stands for a child that did not finish.
    const int result = InChild([&] {
        const files::ComFileLines lines = files::ReadComFile(path);
        return !lines.line1 && !lines.line2 ? 0 : 1;
    });
    QVERIFY2(result != -1, "reading com.txt hung");
    QCOMPARE(result, 0);
    // Reading must not change what stands at the path, for example by removing it or putting a
    // file in its place.
    QCOMPARE(TypeAt(path), before);
}

void TestComSettings::writeOnlyRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("fifo") << "fifo"
                          << "FIFO";
    QTest::newRow("dir") << "dir"
                         << "directory";
    QTest::newRow("socket") << "socket"
                            << "socket";
    QTest::newRow("device") << "device"
                            << "device";
    QTest::newRow("link to fifo") << "link to fifo"
                                  << "FIFO";
    QTest::newRow("link to device") << "link to device"
                                    << "device";
    QTest::newRow("link to dir") << "link to dir"
                                 << "directory";
}

void TestComSettings::writeOnlyRegularFile()
{
    // The save never replaces what is not a regular file: it stays as it was,
    // and the reason says what it is.
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    const QString why = MakeSpecial(path, kind);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // For the "link to" kinds this is what the link points at. For the others nothing stands
    // there, and the comparison below also shows that the save made nothing under that name.
    const QString target = path + QStringLiteral(".target");
    const QString before = TypeAt(path);
    const QString targetBefore = TypeAt(target);
    QString error;
    // Only the exit code comes back from the child; what it puts into error stays in its own
    // memory.
    const int result = InChild([&] { return files::WriteComFile(path, 3, QStringLiteral("9600"), &error) ? 0 : 1; });
    QVERIFY2(result != -1, "saving com.txt hung");
    QCOMPARE(result, 1);
    QCOMPARE(TypeAt(path), before);
    QCOMPARE(TypeAt(target), targetBefore);
    // Repeated in this process to get the reason text, now that the child has shown that the call
    // returns.
    QVERIFY(!files::WriteComFile(path, 3, QStringLiteral("9600"), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The reason leaves the path out, so a caller can add it without naming it twice.
    QVERIFY2(!error.contains(path), qPrintable(error));
    // A link and its target make 2 entries, any other kind 1; one more would be a leftover of the
    // save. QDir::System is needed for FIFOs, sockets and devices to be listed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(),
             kind.startsWith(QStringLiteral("link")) ? 2 : 1);
}

void TestComSettings::writeFollowsLinkToFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    const QString real = dir.filePath(QStringLiteral("settings.real"));
    QVERIFY(WriteBytes(real, "1\r\n9600\r\n"));
    QVERIFY(QFile::link(real, path));
    QString error;
    QVERIFY2(files::WriteComFile(path, 4, QStringLiteral("4800"), &error), qPrintable(error));
    // The link must still be a link. Renaming a new file over com.txt itself would replace the
    // link and leave settings.real with the old values.
    QCOMPARE(TypeAt(path), QStringLiteral("link -> ") + real);
    QCOMPARE(readFile(real), QByteArray("4\r\n4800\r\n"));
    // A link to nothing yet: the file is made where it points.
    const QString dangling = dir.filePath(QStringLiteral("other.txt"));
    const QString later = dir.filePath(QStringLiteral("later.real"));
    QVERIFY(QFile::link(later, dangling));
    QVERIFY2(files::WriteComFile(dangling, 2, QStringLiteral("9600"), &error), qPrintable(error));
    QCOMPARE(readFile(later), QByteArray("2\r\n9600\r\n"));
}

void TestComSettings::writeInPlaceWhereFolderIsClosed()
{
    // An unprivileged operator, a folder that is not theirs (here: root's, or
    // closed to writing) and a com.txt they may write: no new file can be made
    // beside com.txt, so it is written in place.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    QVERIFY(WriteBytes(path, "1\r\n9600\r\n"));
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        // Root may write anywhere: the save runs as "nobody" in a child.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody to save as");
        // Copied out at once, because getpwnam returns a pointer to storage that later calls may
        // overwrite.
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        QVERIFY(::chown(Native(path).constData(), uid, gid) == 0);
    }
    // 0555 takes away the right to make files in the folder but lets everybody pass through it.
    // QTemporaryDir makes its folder for the owner alone, so "nobody" could not even reach com.txt
    // without this.
    QVERIFY(::chmod(Native(dir.path()).constData(), 0555) == 0);
    QVERIFY(::chmod(Native(path).constData(), 0644) == 0);
    const int result = InChild([&] {
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Exit code 3 keeps a failed drop apart from a failed save.
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            return 3;
        QString error;
        if (!files::WriteComFile(path, 3, QStringLiteral("115200"), &error)) {
            // Printed here because the error text does not get back to the parent.
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    });
    // Restored before the checks, since a failed check leaves the function at once and
    // QTemporaryDir could not empty a folder that is closed to writing.
    QVERIFY(::chmod(Native(dir.path()).constData(), 0700) == 0);
    QVERIFY2(result != 3, "cannot drop to the user nobody");
    QCOMPARE(result, 0);
    QCOMPARE(readFile(path), QByteArray::fromHex("330D0A3131353230300D0A"));   // "3\r\n115200\r\n"
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("com.txt")});
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestComSettings)
#include "test_comsettings.moc"
