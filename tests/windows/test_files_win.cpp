// SPDX-License-Identifier: GPL-3.0-or-later
// The settings and record files on Windows: com.txt written and read back
// byte for byte, the record file's header, rows and appending, and what a
// Windows file system adds: names that differ only in case are one file
// (COM.TXT is com.txt), so recording to it is refused as to com.txt.
#include "files/comsettings.h"
#include "files/recordfile.h"
#include "tests/support/recordrow.h"
#include "tests/support/readfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using files::RecordFile;
using files::RecordRow;

namespace {

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

}   // namespace

class TestFilesWin : public QObject {
    Q_OBJECT
private slots:
    void comFileRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("before");   // what the folder holds first; "-": nothing
        QTest::addColumn<QString>("line1");
        QTest::addColumn<QString>("line2");
        QTest::newRow("none yet") << QByteArray("-") << QString() << QString();
        QTest::newRow("as saved") << QByteArray("3\r\n9600\r\n") << "3"
                                  << "9600";
        QTest::newRow("LF ends, a third line") << QByteArray("5\n115200\nmore\n") << "5"
                                               << "115200";
    }
    void comFileRoundTrip()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, line1);
        QFETCH(QString, line2);
        QTemporaryDir dir;
        const QString path = files::SettingsFileIn(dir.path());
        if (before != "-")
            WriteAll(path, before);
        const files::ComFileLines lines = files::ReadComFile(path);
        QCOMPARE(lines.line1.value_or(QString()), line1);
        QCOMPARE(lines.line2.value_or(QString()), line2);
        QString error;
        QVERIFY2(files::WriteComFile(path, 3, QStringLiteral("9600"), &error), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("3\r\n9600\r\n"));   // the same 9 bytes as on Linux
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("com.txt")});
    }

    void recordFileAppends()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rec.csv"));
        const QByteArray header = files::RecordHeader() + '\n';
        const QByteArray row = files::FormatRecordRow(readRow());
        {
            RecordFile rec;
            QVERIFY2(rec.open(path), qPrintable(rec.errorString()));
            QVERIFY(rec.append(readRow()));
            // Each row is in the file as soon as it is written.
            QCOMPARE(readFile(path), header + row);
        }
        RecordFile again;
        QVERIFY2(again.open(path), qPrintable(again.errorString()));
        QVERIFY(again.append(readRow()));
        again.close();
        QCOMPARE(readFile(path), header + row + row);   // appended, the header once
    }

    void recordRefuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("com.txt") << "com.txt";
        QTest::newRow("COM.TXT: the same file here") << "COM.TXT";
        QTest::newRow("a folder") << "sub";
    }
    void recordRefuses()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const QString settings = files::SettingsFileIn(dir.path());
        WriteAll(settings, "1\r\n9600\r\n");
        RecordFile rec;
        QVERIFY(!rec.open(dir.filePath(name), settings));
        QVERIFY(!rec.isOpen());
        QVERIFY(!rec.errorString().isEmpty());
        QCOMPARE(readFile(settings), QByteArray("1\r\n9600\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestFilesWin)
#include "test_files_win.moc"
