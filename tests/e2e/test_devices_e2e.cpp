// SPDX-License-Identifier: GPL-3.0-or-later
// The device chosen in the serial-devices dialog, used after a restart: the
// choice is saved from the dialog (two simulators offered as the devices),
// then the real psu-panel program starts afresh on a private X server, reads
// the saved choice from the user's settings file, and its frames reach the
// chosen simulator and no other. PSU_PANEL_COMn still goes first.
#include "link/deviceassignment.h"
#include "files/devicesfile.h"
#include "panel/devicedialog.h"
#include "tests/support/panelwindow.h"
#include "tests/support/simprocess.h"
#include "tests/support/x11session.h"
#include "tests/support/readfile.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>

#include <memory>

namespace {

constexpr int kTimeoutMs = 10000;
const QString kRead1 = QStringLiteral("01 03 00 00 00 06 C5 C8");

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

}   // namespace

class TestDevicesE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(config_.isValid() && dir_.isValid());
        // This program's and every panel's it starts: never the user's own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
            qunsetenv(comlink::PortVariable(n).toLatin1().constData());
    }
    void init()
    {
        if (!X11Session::instance().isReady())
            QSKIP(qPrintable(X11Session::instance().errorString()));
    }
    void cleanup()
    {
        X11Session::instance().screenshotIfFailed(QStringLiteral("devices-e2e"));
        if (QTest::currentTestFailed() && panel_)
            qWarning("psu-panel said: %s", qPrintable(panel_->output()));
        panel_.reset();
        qunsetenv("PSU_PANEL_COM2");
    }

    void savedChoiceUsedAfterRestart_data()
    {
        QTest::addColumn<QString>("environment");   // PSU_PANEL_COM2: "", "A" or "B"
        QTest::addColumn<QString>("reaches");
        QTest::newRow("saved choice B") << ""
                                        << "B";
        QTest::newRow("PSU_PANEL_COM2=A over saved B") << "A"
                                                       << "A";
    }
    void savedChoiceUsedAfterRestart()
    {
        QFETCH(QString, environment);
        QFETCH(QString, reaches);
        X11Session& x11 = X11Session::instance();
        SimProcess simA(dir_.path(), {}, QStringLiteral("ttySIM-A"));
        SimProcess simB(dir_.path(), {}, QStringLiteral("ttySIM-B"));
        QVERIFY2(simA.isReady(), qPrintable(simA.errorString()));
        QVERIFY2(simB.isReady(), qPrintable(simB.errorString()));

        // The operator assigns B to COM2 in the dialog and confirms.
        {
            DeviceDialog dialog([&] {
                return QList<comlink::SerialDevice>{
                    {simA.linkPath(), QString(), QStringLiteral("simulator A"), QString(), QString()},
                    {simB.linkPath(), QString(), QStringLiteral("simulator B"), QString(), QString()}};
            });
            dialog.show();
            QVERIFY(dialog.choose(2, simB.linkPath()));
            dialog.buttons->button(QDialogButtonBox::Ok)->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QVERIFY(readFile(files::AssignmentFile()).contains(QFile::encodeName(simB.linkPath())));

        // A fresh panel, COM2 selected in its com.txt; COM1 is A by the
        // environment, as every panel test starts it.
        const QString comTxt = dir_.filePath(QStringLiteral("com.txt"));
        QVERIFY(writeFile(comTxt, "2\r\n9600\r\n"));
        if (!environment.isEmpty())
            qputenv("PSU_PANEL_COM2", QFile::encodeName(environment == "A" ? simA.linkPath() : simB.linkPath()));
        panel_ = std::make_unique<PanelWindow>(x11, dir_.path(), simA.linkPath());
        PanelWindow& panel = *panel_;
        QVERIFY2(panel.isShown(), qPrintable(panel.errorString()));
        QCOMPARE(panel.lineEditText("Combo1", QStringLiteral("COM2")), QStringLiteral("COM2"));

        QVERIFY(panel.click("Command1"));
        QCOMPARE(panel.lineEditText("Text3", QStringLiteral("2.50")), QStringLiteral("2.50"));
        QVERIFY(panel.click("Command3"));
        SimProcess& to = reaches == "A" ? simA : simB;
        SimProcess& other = reaches == "A" ? simB : simA;
        QTRY_COMPARE_WITH_TIMEOUT(to.requestLog(), QStringList{kRead1}, kTimeoutMs);
        QCOMPARE(other.requestLog(), QStringList());

        QCOMPARE(panel.terminate(), 0);
        QCOMPARE(readFile(comTxt), QByteArray("2\r\n9600\r\n"));   // com.txt keeps its two lines
    }

private:
    QTemporaryDir config_;
    QTemporaryDir dir_;
    std::unique_ptr<PanelWindow> panel_;
};

// As X11_TEST_MAIN, with a QApplication: this program shows a dialog itself.
int main(int argc, char** argv)
{
    X11Session session;
    X11Session::current() = &session;
    if (session.isReady()) {
        qputenv("DISPLAY", session.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        TestDevicesE2E test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    X11Session::current() = nullptr;
    return result;
}

#include "test_devices_e2e.moc"
