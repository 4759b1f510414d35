// COM numbers to devices, with and without PSU_PANEL_COMn.
#include "link/portnames.h"

#include <QTest>

class TestPortNames : public QObject {
    Q_OBJECT
    static void clearEnvironment()
    {
        for (int n = 0; n <= 10; ++n)
            qunsetenv(("PSU_PANEL_COM" + QByteArray::number(n)).constData());
    }
private slots:
    void init() { clearEnvironment(); }
    void cleanup() { clearEnvironment(); }

    void deviceForPort_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("variable");   // set before the call when non-empty
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("device");

        QTest::newRow("COM1") << 1 << QByteArray() << QByteArray() << "/dev/ttyUSB0";
        QTest::newRow("COM2") << 2 << QByteArray() << QByteArray() << "/dev/ttyUSB1";
        QTest::newRow("COM9") << 9 << QByteArray() << QByteArray() << "/dev/ttyUSB8";
        QTest::newRow("port 0") << 0 << QByteArray() << QByteArray() << "";
        QTest::newRow("port 10") << 10 << QByteArray() << QByteArray() << "";
        QTest::newRow("port -1") << -1 << QByteArray() << QByteArray() << "";
        QTest::newRow("COM1 from environment")
            << 1 << QByteArray("PSU_PANEL_COM1") << QByteArray("/dev/ttyACM0") << "/dev/ttyACM0";
        QTest::newRow("COM9 from environment")
            << 9 << QByteArray("PSU_PANEL_COM9") << QByteArray("/dev/pts/7") << "/dev/pts/7";
        QTest::newRow("empty variable is ignored")
            << 3 << QByteArray("PSU_PANEL_COM3") << QByteArray("") << "/dev/ttyUSB2";
        QTest::newRow("other port's variable")
            << 2 << QByteArray("PSU_PANEL_COM1") << QByteArray("/dev/ttyACM0") << "/dev/ttyUSB1";
        QTest::newRow("COM0 variable does not make port 0")
            << 0 << QByteArray("PSU_PANEL_COM0") << QByteArray("/dev/ttyACM0") << "";
        QTest::newRow("COM10 variable does not make port 10")
            << 10 << QByteArray("PSU_PANEL_COM10") << QByteArray("/dev/ttyACM0") << "";
    }
    void deviceForPort()
    {
        QFETCH(int, port);
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, device);
        if (!variable.isEmpty())
            qputenv(variable.constData(), value);
        QCOMPARE(comlink::DeviceForPort(port), device);
    }

    // The environment is read at every call, not once.
    void environmentReadAtCallTime()
    {
        QCOMPARE(comlink::DeviceForPort(4), QStringLiteral("/dev/ttyUSB3"));
        qputenv("PSU_PANEL_COM4", "/dev/ttyS0");
        QCOMPARE(comlink::DeviceForPort(4), QStringLiteral("/dev/ttyS0"));
        qunsetenv("PSU_PANEL_COM4");
        QCOMPARE(comlink::DeviceForPort(4), QStringLiteral("/dev/ttyUSB3"));
    }
};

QTEST_GUILESS_MAIN(TestPortNames)
#include "test_portnames.moc"
