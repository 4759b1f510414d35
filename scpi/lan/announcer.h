// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument announced on the local network by mDNS/DNS-SD, the way LXI
// instruments are found: _scpi-raw._tcp (the raw socket), _vxi-11._tcp,
// _lxi._tcp and _http._tcp (the web server), each with the TXT keys
// txtvers, Manufacturer, Model, SerialNumber and FirmwareVersion. On Linux
// through the Avahi daemon's D-Bus interface (Qt DBus: nothing more to link
// or ship than Qt itself, and its signals arrive in our event loop); on
// Windows 10 and later through DnsServiceRegister (dnsapi.dll, looked up at
// run time). A service whose listen address is a loopback one is not
// announced: nobody else could reach it. Failing to announce is said once
// and changes nothing else.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace lan {

class AnnouncerBackend;

struct Announcement {
    QString type;   // "_vxi-11._tcp"
    quint16 port = 0;
    QHostAddress listen;   // what it listens on: a loopback one is not announced
};

struct AnnouncedIdentity {
    QString name;   // the instance name, "DC module 32V 5A (host)"
    QString manufacturer;
    QString model;
    QString serialNumber;
    QString firmware;
};

class Announcer : public QObject {
    Q_OBJECT
public:
    explicit Announcer(QObject* parent = nullptr);
    ~Announcer() override;

    // False with why() when nothing could be announced (no daemon, an old Windows).
    bool announce(const AnnouncedIdentity& id, const std::vector<Announcement>& services);
    void withdraw();
    QString why() const { return why_; }
    // The services it announced ("_lxi._tcp"), for the log.
    QStringList announced() const { return announced_; }

    // The TXT record's keys and values, in order.
    static std::vector<std::pair<QString, QString>> TxtOf(const AnnouncedIdentity& id);
    static bool Reachable(const QHostAddress& listen) { return !listen.isLoopback(); }

private:
    std::unique_ptr<AnnouncerBackend> backend_;
    QString why_;
    QStringList announced_;
};

}   // namespace lan
