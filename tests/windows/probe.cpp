// SPDX-License-Identifier: GPL-3.0-or-later
// psu-wine-probe: the Windows serial backend (MSComm) driven one command per
// line on stdin, each answered by one line on stdout, for the Linux test that
// holds the line's other end (tests/windows/host/test_wine_e2e.cpp).
//
//   open N              configure as the window does, open COMn: "open ERROR TEXT"
//   transact HEX        the blocking transaction of psuctl: "reply VERDICT HEX"
//   notify HEX N        Output, then the window's way: bytes from OnComm until
//                       N have come or 2 s passed: "received HEX"
//   loss MS             wait up to MS for Disconnected, then one quiet second:
//                       "lost COUNT CPU_MS OPEN" (COUNT Disconnected signals,
//                       the CPU the process used in that second, the open state)
//   close               "closed"
//   quit
#include "link/mscomm.h"
#include "link/exchangeengine.h"
#include "protocol/reply.h"
#include "psu/module.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <windows.h>

namespace {

void Answer(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

QString Hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

qint64 CpuMs()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    const auto ticks = [](const FILETIME& t) { return (qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 10000;   // 100 ns units
}

// Runs the event loop for ms, or until done() holds (looked at every 20 ms).
template <class F>
void RunFor(int ms, F done)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    end.start(ms);
    look.start(20);
    loop.exec();
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    comlink::MSComm port;
    int disconnected = 0;
    QString lossReason;
    QObject::connect(&port, &comlink::MSComm::Disconnected, [&](const QString& why) {
        ++disconnected;
        lossReason = why;
    });
    QByteArray received;
    QObject::connect(&port, &comlink::MSComm::OnComm, [&] {
        if (port.CommEvent() == comlink::MSComm::kEvReceive)
            received += port.Input();
    });

    std::string text;
    while (std::getline(std::cin, text)) {
        std::istringstream words(text);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words, rest);
        const QByteArray argument = QByteArray::fromStdString(rest).trimmed();

        if (command == "open") {
            // The window's OpenPort, in its order.
            port.setCommPort(argument.toInt());
            port.setOutBufferSize(1024);
            port.setInBufferSize(1024);
            port.setInputMode(1);
            port.setInputLen(0);
            port.setInBufferCount(0);
            port.setSThreshold(1);
            port.setRThreshold(1);
            port.setSettings(QStringLiteral("9600,N,8,1"));
            const int error = port.setPortOpen(true);
            disconnected = 0;
            Answer(QStringLiteral("open %1 %2").arg(error).arg(port.lastErrorText()));
        } else if (command == "transact") {
            const QByteArray frame = QByteArray::fromHex(argument);
            const protocol::Bytes request(frame.begin(), frame.end());
            comlink::ExchangeEngine engine(port);
            const comlink::ExchangeResult r = engine.run(engine.newOwner(), request, psu::kReplyWindowMs);
            const QString verdict = r.portLost() ? QStringLiteral("lost")
                                                 : QString::fromStdString(protocol::ReasonKey(r.check));
            Answer(QStringLiteral("reply %1 %2").arg(verdict.isEmpty() ? QStringLiteral("ok") : verdict, Hex(r.reply)));
        } else if (command == "notify") {
            // The frame's bytes, then how many bytes to wait for.
            const qsizetype last = argument.lastIndexOf(' ');
            const int want = argument.mid(last + 1).toInt();
            received.clear();
            port.setInBufferCount(0);   // as before each request of the window
            port.Output(QByteArray::fromHex(argument.left(last)));
            RunFor(2000, [&] { return received.size() >= want; });
            Answer(QStringLiteral("received %1").arg(Hex(received)));
        } else if (command == "loss") {
            RunFor(argument.toInt(), [&] { return disconnected > 0; });
            const qint64 before = CpuMs();
            RunFor(1000, [] { return false; });
            Answer(QStringLiteral("lost %1 %2 %3").arg(disconnected).arg(CpuMs() - before).arg(port.portOpen()));
            if (!lossReason.isEmpty())
                std::fprintf(stderr, "probe: %s\n", qPrintable(lossReason));
        } else if (command == "close") {
            port.setPortOpen(false);
            Answer(QStringLiteral("closed"));
        } else if (command == "quit") {
            break;
        } else if (!command.empty()) {
            Answer(QStringLiteral("error unknown command %1").arg(QString::fromStdString(command)));
        }
    }
    return 0;
}
