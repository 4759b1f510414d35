// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows places: the port names, com.txt's folder for the portable and
// the installed program, and the COM ports the system lists.
#include "link/deviceassignment.h"
#include "panel/settingsplace.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

// Compares what the port and settings functions return with fixed names, with folders the test
// controls and with the ports of the machine it runs on. The two settings tests share one state,
// the marker file in the program's own folder: its absence means portable, its presence installed.
// Nothing here opens a port to exchange data.
class TestPlaces : public QObject {
    Q_OBJECT
private slots:
    void portNames_data();
    void portNames();
    void settingsBesideThePortableProgram();
    void settingsOfTheInstalledProgramInAppData();
    void comPortsListed();
};

void TestPlaces::portNames_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << 1 << "COM1";
    QTest::newRow("COM9") << 9 << "COM9";
    // 0 and 10 lie just outside the range 1 to 9 on either side; both give an empty name.
    QTest::newRow("0") << 0 << "";
    QTest::newRow("10") << 10 << "";
}

void TestPlaces::portNames()
{
    QFETCH(int, port);
    QFETCH(QString, device);
    QCOMPARE(comlink::DefaultDeviceForPort(port), device);
}

void TestPlaces::settingsBesideThePortableProgram()
{
    // A marker left in this folder would select the installed place, so its absence is checked
    // first.
    QVERIFY(!QFile::exists(QDir(QCoreApplication::applicationDirPath()).filePath(kInstalledMarker)));
    QCOMPARE(DefaultSettingsDir(), QCoreApplication::applicationDirPath());
}

void TestPlaces::settingsOfTheInstalledProgramInAppData()
{
    QTemporaryDir appData;
    QVERIFY(appData.isValid());
    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", QDir::toNativeSeparators(appData.path()).toLocal8Bit());
    QFile marker(QDir(QCoreApplication::applicationDirPath()).filePath(kInstalledMarker));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();

    // The result is kept and the marker and APPDATA put back before comparing, since a failing
    // QCOMPARE leaves the function at once.
    const QString dir = DefaultSettingsDir();
    marker.remove();
    qputenv("APPDATA", saved);
    QCOMPARE(QDir::cleanPath(dir), QDir::cleanPath(appData.filePath(QStringLiteral("psu-panel"))));
}

// Every port the system lists is a COMn that opens, in number order; under
// Wine the test prefix's COM1 is among them.
void TestPlaces::comPortsListed()
{
    const QList<comlink::SerialDevice> ports = comlink::ListSerialDevices();
    QStringList names;
    for (const comlink::SerialDevice& p : ports) {
        QVERIFY2(QRegularExpression(QStringLiteral("^COM\\d+$")).match(p.path).hasMatch(), qPrintable(p.path));
        QVERIFY2(comlink::DevicePresent(p.path), qPrintable(p.path));
        QVERIFY(!p.description.isEmpty());
        names << p.path;
    }
    // Compared as numbers after "COM": as text, COM10 would sort before COM9. The strict < also
    // rejects duplicates.
    for (qsizetype i = 1; i < names.size(); ++i)
        QVERIFY2(names[i - 1].mid(3).toInt() < names[i].mid(3).toInt(), qPrintable(names.join(u' ')));
    // Wine's ntdll exports this function and Windows' own does not, so COM1 is required only under
    // Wine.
    const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (underWine)
        QVERIFY2(names.contains(QStringLiteral("COM1")), qPrintable(names.join(u' ')));
    qInfo("COM ports: %s", qPrintable(names.join(u' ')));
}

QTEST_GUILESS_MAIN(TestPlaces)
#include "test_places.moc"
