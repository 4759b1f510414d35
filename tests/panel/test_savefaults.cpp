// SPDX-License-Identifier: GPL-3.0-or-later
// com.txt where it cannot be saved, seen from the window: start-up goes on as
// if the file were missing, the close tells the operator in one message box
// naming the file and the reason, and the window closes all the same. What
// stands at com.txt when it is no regular file is left as it is.
#include "panel/frmmain.h"

#include "link/mscomm.h"
#include "tests/support/specialfiles.h"
#include "tests/support/readfile.h"

#include <QComboBox>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <pwd.h>

namespace {

// A window whose com.txt is path, with its messages recorded.
struct Panel {
    explicit Panel(const QString& settings)
    {
        w = std::make_unique<frmmain>();
        w->settingsPath = settings;
        w->showMessage = [this](const QString& m) { messages << m; };
        w->launchUrl = [](const QString&) {};
    }
    QStringList messages;
    std::unique_ptr<frmmain> w;
};

// While it lives, the process acts as the user nobody (its effective user id)
// when it runs as root, since root may write any file; otherwise it changes
// nothing. valid() is false when the switch failed.
class AsUnprivileged {
public:
    AsUnprivileged()
    {
        if (::geteuid() != 0)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        ok_ = nobody && ::seteuid(nobody->pw_uid) == 0;
        switched_ = ok_;
    }
    ~AsUnprivileged()
    {
        if (switched_) [[maybe_unused]]
            const int rc = ::seteuid(0);
    }
    AsUnprivileged(const AsUnprivileged&) = delete;
    AsUnprivileged& operator=(const AsUnprivileged&) = delete;
    bool valid() const { return ok_; }

private:
    bool ok_ = true;
    bool switched_ = false;
};

}   // namespace

class TestSaveFaults : public QObject {
    Q_OBJECT
private slots:
    void unwritableFileTellsOperator();
    void specialFileIsLeftAndTold_data();
    void specialFileIsLeftAndTold();
};

void TestSaveFaults::unwritableFileTellsOperator()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("3\r\n9600\r\n");
    }
    // Neither the file nor its folder may be written by the operator.
    QVERIFY(::chmod(Native(path).constData(), 0444) == 0);
    QVERIFY(::chmod(Native(dir.path()).constData(), 0555) == 0);
    Panel p(path);
    p.w->Form_Load();
    QCOMPARE(p.w->Combo1->currentText(), QStringLiteral("COM3"));
    p.w->Combo1->setCurrentIndex(4);   // the operator picks COM5
    p.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.w.get()));
    {
        AsUnprivileged user;
        if (!user.valid())
            QSKIP("cannot act as the user nobody");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings not saved")));
        QVERIFY(p.w->close());
    }
    QVERIFY(::chmod(Native(dir.path()).constData(), 0700) == 0);
    QVERIFY(!p.w->isVisible());
    QCOMPARE(p.messages.size(), 1);
    QVERIFY2(p.messages[0].contains(QFileInfo(path).absoluteFilePath()), qPrintable(p.messages[0]));
    QVERIFY2(p.messages[0].contains(QStringLiteral("Permission denied")), qPrintable(p.messages[0]));
    QCOMPARE(readFile(path), QByteArray("3\r\n9600\r\n"));
}

void TestSaveFaults::specialFileIsLeftAndTold_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo"
                          << "FIFO";
    QTest::newRow("directory") << "dir"
                               << "directory";
    QTest::newRow("link to a device node") << "link to device"
                                           << "device";
}

void TestSaveFaults::specialFileIsLeftAndTold()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.txt"));
    const QString why = MakeSpecial(path, kind);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString target = path + QStringLiteral(".target");
    const QString before = TypeAt(path);
    const QString targetBefore = TypeAt(target);

    // Start-up takes it as a missing file (a FIFO used to block it for ever).
    Panel p(path);
    p.w->Form_Load();
    QCOMPARE(p.w->Combo1->currentIndex(), -1);
    QCOMPARE(p.w->Combo1->currentText(), QString());
    QCOMPARE(p.w->Combo2->currentText(), QStringLiteral("9600"));
    QVERIFY(p.messages.isEmpty());

    p.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.w.get()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings not saved")));
    QVERIFY(p.w->close());
    QVERIFY(!p.w->isVisible());
    QVERIFY(!p.w->MSComm1->portOpen());
    QCOMPARE(p.messages.size(), 1);
    QVERIFY2(p.messages[0].contains(QFileInfo(path).absoluteFilePath()), qPrintable(p.messages[0]));
    QVERIFY2(p.messages[0].contains(reason), qPrintable(p.messages[0]));
    QCOMPARE(TypeAt(path), before);
    QCOMPARE(TypeAt(target), targetBefore);
}

QTEST_MAIN(TestSaveFaults)
#include "test_savefaults.moc"
