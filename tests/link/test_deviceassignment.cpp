// SPDX-License-Identifier: GPL-3.0-or-later
// devices.conf read by hand: what QSettings writes reads back the same, a
// file written by hand reads as QSettings would read it, and a file that is
// no regular file or too big is neither waited on nor used nor written.
#include "link/deviceassignment.h"
#include "files/devicesfile.h"
#include "tests/support/specialfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtTest/QtTest>

namespace {

// A failed check in here returns from this helper only: the row is marked failed, but the calling
// test runs on. The file is closed, and so flushed, when f goes out of scope, before the caller
// reads it.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// COMn as Qt's own INI reader sees the file.
QString QtReads(int port)
{
    // A new QSettings for each call, trimmed as SavedDevice's result is, so the two can be
    // compared directly.
    return QSettings(files::AssignmentFile(), QSettings::IniFormat)
        .value(QStringLiteral("devices/COM%1").arg(port))
        .toString()
        .trimmed();
}

}   // namespace

class TestDeviceAssignment : public QObject {
    Q_OBJECT
private slots:
    // Runs before every data row, so no row sees the file an earlier one left.
    void init()
    {
        // The test's own configuration folder (set by CTest), never the user's.
        QVERIFY(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
        const QString file = files::AssignmentFile();
        // Must come before the removals: a failure returns from init, and nothing outside the
        // test's folder is deleted.
        QVERIFY2(file.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")), qPrintable(file));
        QFile::remove(file);
        // QFile::remove takes away a file, link, FIFO or socket but not a folder, which the
        // "folder" row leaves here.
        QDir(file).removeRecursively();
    }

    // What SaveDevice stores through QSettings, SavedDevice reads back.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("read");   // what SavedDevice gives

        const auto same = [](const char* name, const QString& device) { QTest::newRow(name) << device << device; };
        same("plain", "/dev/ttyUSB0");
        same("by-id", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
        // Unquoted, a comma would split the value into a list and a semicolon would start a
        // comment.
        same("comma (quoted)", "/dev/a,b");
        same("semicolon (quoted)", "/dev/a;b");
        same("equals sign (quoted)", "/dev/a=b");
        same("quote", "/dev/a\"b");
        same("backslash", "/dev/a\\b");
        // A single leading @ marks typed values such as @Variant(...), so plain text starting with
        // one has to be stored as @@.
        same("leading @ (doubled)", "@dev");
        same("hash", "#dev");
        same("inner blanks", "/dev/my adapter");
        same("UTF-8", QString::fromUtf8("/dev/串口Ü"));
        // The text is ÿ (U+00FF) followed by 0. Stored as the escape \xff, it would run into the
        // digit and read as \xff0 unless the two are kept apart. The C++ literal is split for the
        // same reason.
        same("hex digit after a non-ASCII letter",
             QString::fromUtf8("/dev/\xC3\xBF"
                               "0"));
        QTest::newRow("outer blanks go") << " /dev/ttyUSB1 "
                                         << "/dev/ttyUSB1";
        QTest::newRow("a tab is no device name") << "/dev/a\tb"
                                                 << "";
        QTest::newRow("a line end is no device name") << "/dev/a\nb"
                                                      << "";
        // Split so that the byte is 0x01 followed by the character 1; joined, \x011 would be the
        // single character 0x11.
        QTest::newRow("a control byte is no device name") << QStringLiteral("/dev/a\x01"
                                                                            "1")
                                                          << "";
    }
    void roundTrip()
    {
        QFETCH(QString, device);
        QFETCH(QString, read);
        QVERIFY(files::SaveDevice(1, QStringLiteral("/dev/ttyACM0")));
        // The save has to report success even in the rows whose device then reads back as empty.
        QVERIFY(files::SaveDevice(3, device));
        QCOMPARE(files::SavedDevice(3), read);
        // Saving COM3 must leave COM1's entry alone, and COM2, never saved, reads as empty.
        QCOMPARE(files::SavedDevice(1), QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(files::SavedDevice(2), QString());
        // Rows that expect no device are left out, as QSettings may still return the stored text
        // there.
        if (!read.isEmpty())
            QCOMPARE(QtReads(3), read);
    }

    // Files written by hand: COM1's device.
    void handWritten_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("device");

        QTest::newRow("plain") << QByteArray("[devices]\nCOM1=/dev/ttyACM0\n") << "/dev/ttyACM0";
        QTest::newRow("CR LF") << QByteArray("[devices]\r\nCOM1=/dev/ttyACM0\r\n") << "/dev/ttyACM0";
        QTest::newRow("no line end") << QByteArray("[devices]\nCOM1=/dev/ttyACM0") << "/dev/ttyACM0";
        QTest::newRow("blanks around") << QByteArray("  [devices]  \n  COM1 = /dev/ttyACM0  \n") << "/dev/ttyACM0";
        QTest::newRow("comments") << QByteArray("; mine\n[devices]\n# COM1=/dev/x\nCOM1=/dev/ttyACM0 ; the adapter\n")
                                  << "/dev/ttyACM0";
        QTest::newRow("quoted") << QByteArray("[devices]\nCOM1=\" /dev/a,b \"\n") << "/dev/a,b";
        // The file holds \\, \" and \x4e2d, which read as a backslash, a quote and U+4E2D.
        QTest::newRow("escapes") << QByteArray("[devices]\nCOM1=/dev/a\\\\b\\\"c\\x4e2d\n")
                                 << QString::fromUtf8("/dev/a\\b\"c中");
        QTest::newRow("another section") << QByteArray("[other]\nCOM1=/dev/x\n") << "";
        QTest::newRow("after another section") << QByteArray("[devices]\nCOM2=/dev/y\n[other]\nCOM1=/dev/x\n") << "";
        QTest::newRow("COM10 is not COM1") << QByteArray("[devices]\nCOM10=/dev/x\n") << "";
        // The unquoted comma makes this a list, for which QSettings' toString() gives an empty
        // string too.
        QTest::newRow("a list is no device") << QByteArray("[devices]\nCOM1=/dev/a, /dev/b\n") << "";
        QTest::newRow("a variant is no device")
            << QByteArray("[devices]\nCOM1=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Hello)\n") << "";
        QTest::newRow("empty value") << QByteArray("[devices]\nCOM1=\n") << "";
        // The length is passed explicitly because the text starts with a zero byte, where a plain
        // C string would end; the -1 drops the terminator.
        static const char kBinary[] = "\x00\xff[devices\x01\nCOM1\n=\n";
        QTest::newRow("binary") << QByteArray(kBinary, sizeof kBinary - 1) << "";
        // Neither the odd COM2 value nor the stray bytes at the end may cost COM1 its device.
        static const char kGarbage[] =
            "[devices]\nCOM2=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)\nCOM1=/dev/ttyACM0\n\x00\x01";
        QTest::newRow("good beside garbage") << QByteArray(kGarbage, sizeof kGarbage - 1) << "/dev/ttyACM0";
    }
    void handWritten()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, device);
        WriteFile(files::AssignmentFile(), text);
        QCOMPARE(files::SavedDevice(1), device);
    }

    // A file the dialog could not have written: nothing waits on it, nothing
    // of it is used, and a save leaves it as it is.
    void unusable_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("usable");
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("link to a FIFO") << "link to fifo" << false;
        QTest::newRow("folder") << "dir" << false;
        QTest::newRow("socket") << "socket" << false;
        QTest::newRow("over 64 KiB") << "big" << false;
        QTest::newRow("64 KiB, the assignment last") << "cap" << true;
    }
    void unusable()
    {
        QFETCH(QString, what);
        QFETCH(bool, usable);
        const QString file = files::AssignmentFile();
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        const QByteArray line = "COM1=/dev/ttyACM0\n";
        if (what == "big" || what == "cap") {
            QByteArray text = "[devices]\n";
            // The limit itself, 65536 bytes, must still be usable; one byte more must not.
            const qsizetype size = 64 * 1024 + (what == "big" ? 1 : 0);
            // One long comment line fills the gap: for "cap" 65536 - 10 - 18 - 1 = 65507
            // semicolons, then a line end. With the assignment last, a reader that stops early
            // misses it.
            text += QByteArray(size - text.size() - line.size() - 1, ';') + '\n' + line;
            QCOMPARE(text.size(), size);
            WriteFile(file, text);
        } else if (const QString why = MakeSpecial(file, what); !why.isEmpty()) {
            // A system that can't make this kind of file skips the row instead of failing it.
            QSKIP(qPrintable(why));
        }
        const QString before = TypeAt(file);
        // In a child: a hang fails the row, not the whole test.
        const int code = InChild([] {
            // Both results travel in the exit code: 1 for the read, 2 for the save, so 3 means
            // both worked and 0 neither.
            const bool read = files::SavedDevice(1) == QStringLiteral("/dev/ttyACM0");
            const bool saved = files::SaveDevice(2, QStringLiteral("/dev/ttyACM1"));
            return (read ? 1 : 0) + (saved ? 2 : 0);
        });
        // Compared exactly, so a half success fails too, such as 2, where the save went through on
        // a file that could not be read.
        QCOMPARE(code, usable ? 3 : 0);
        // Catches a save that puts a regular file in place of the FIFO, link, folder or socket.
        QCOMPARE(TypeAt(file), before);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDeviceAssignment)
#include "test_deviceassignment.moc"
