// SPDX-License-Identifier: GPL-3.0-or-later
// The port list's tooltips: the device each COM number opens, the rule that
// chose it and, when the device is present, a mark.
#include "panel/porttooltips.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <pty.h>
#include <unistd.h>

// Compares the whole tooltip text, line by line, for a missing device under each of three sources,
// and then for a device that exists. The missing cases are table rows with a fixed path, while the
// present one opens a pseudo-terminal so that a real device node and a symbolic link to it can be
// named.
Q_DECLARE_METATYPE(comlink::DeviceSource)

class TestPortTooltips : public QObject {
    Q_OBJECT
private slots:
    // The tooltip names the device, the rule and, when present, a mark.
    void tooltip_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<comlink::DeviceSource>("source");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("tooltip");
        using S = comlink::DeviceSource;
        QTest::newRow("default, missing")
            << 1 << S::Default << false << QStringLiteral("/dev/ttyUSB0\n来源：默认\n设备不存在");
        // The variable's name ends in the port number, so port 2 gives COM2.
        QTest::newRow("environment, missing")
            << 2 << S::Environment << false
            << QStringLiteral("/dev/ttyUSB0\n来源：环境变量 PSU_PANEL_COM2\n设备不存在");
        QTest::newRow("saved, missing") << 3 << S::Saved << false
                                        << QStringLiteral("/dev/ttyUSB0\n来源：串口设备… 中的分配\n设备不存在");
    }
    void tooltip()
    {
        QFETCH(int, port);
        QFETCH(comlink::DeviceSource, source);
        QFETCH(bool, present);
        QFETCH(QString, tooltip);
        QCOMPARE(PortTooltip(port, {QStringLiteral("/dev/ttyUSB0"), source}, present), tooltip);
    }
    void tooltipOfPresentDevice()
    {
        int master = -1, slave = -1;
        char name[128] = {};
        // Both ends stay open until the comparisons are done, since the terminal's node goes away
        // once the master is closed.
        QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("adapter"));
        QVERIFY(QFile::link(QString::fromLocal8Bit(name), link));
        const QString pty = QString::fromLocal8Bit(name);
        QCOMPARE(PortTooltip(4, {pty, comlink::DeviceSource::Default}, true),
                 pty + QStringLiteral("\n来源：默认\n√ 设备存在"));
        // A link is shown with its target after an arrow, whereas the plain path above has no
        // arrow.
        QCOMPARE(PortTooltip(4, {link, comlink::DeviceSource::Saved}, true),
                 link + QStringLiteral(" → ") + pty + QStringLiteral("\n来源：串口设备… 中的分配\n√ 设备存在"));
        ::close(slave);
        ::close(master);
    }
};

// Only strings are compared, so no display is needed.
QTEST_GUILESS_MAIN(TestPortTooltips)
#include "test_porttooltips.moc"
