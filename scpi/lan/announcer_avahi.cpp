// SPDX-License-Identifier: GPL-3.0-or-later
// Avahi over D-Bus: one entry group holding every service; a name taken by
// another host gets Avahi's alternative name and the group is committed
// again.
#include "scpi/lan/announcer.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusArgument>

namespace lan {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Avahi");
const QString kServer = QStringLiteral("org.freedesktop.Avahi.Server");
const QString kGroup = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
constexpr int kIfUnspec = -1;
constexpr int kProtoUnspec = -1;
constexpr int kStateCollision = 3;
constexpr int kStateFailure = 4;
constexpr int kMaxRenames = 10;

}   // namespace

class AnnouncerBackend : public QObject {
    Q_OBJECT
public:
    QDBusConnection bus = QDBusConnection::systemBus();
    std::unique_ptr<QDBusInterface> group;
    QString path;   // the entry group's object
    AnnouncedIdentity id;
    std::vector<Announcement> services;
    int renames = 0;
    QString* why = nullptr;

    bool add()
    {
        // The TXT record, aay, written out here: a registered list type would stay in Qt's table for good.
        QDBusArgument txt;
        txt.beginArray(QMetaType::fromType<QByteArray>());
        for (const auto& [k, v] : Announcer::TxtOf(id))
            txt << (k + u'=' + v).toUtf8();
        txt.endArray();
        for (const Announcement& s : services) {
            QDBusMessage r = group->call(QStringLiteral("AddService"), kIfUnspec, kProtoUnspec, 0u, id.name, s.type,
                                         QString(), QString(), QVariant::fromValue<quint16>(s.port),
                                         QVariant::fromValue(txt));
            if (r.type() == QDBusMessage::ErrorMessage) {
                *why = QStringLiteral("Avahi refused %1: %2").arg(s.type, r.errorMessage());
                return false;
            }
        }
        QDBusMessage r = group->call(QStringLiteral("Commit"));
        if (r.type() == QDBusMessage::ErrorMessage) {
            *why = QStringLiteral("Avahi did not commit: %1").arg(r.errorMessage());
            return false;
        }
        return true;
    }

public slots:
    void onState(int state, const QString& error)
    {
        if (state == kStateCollision && renames++ < kMaxRenames) {
            QDBusInterface server(kService, QStringLiteral("/"), kServer, bus);
            const QDBusReply<QString> alt = server.call(QStringLiteral("GetAlternativeServiceName"), id.name);
            if (alt.isValid()) {
                id.name = alt.value();
                group->call(QStringLiteral("Reset"));
                add();
            }
        } else if (state == kStateFailure) {
            qWarning("psuctl: serve: mDNS announcement failed: %s", qPrintable(error));
        }
    }
};

Announcer::Announcer(QObject* parent) : QObject(parent) {}
Announcer::~Announcer() { withdraw(); }

bool Announcer::announce(const AnnouncedIdentity& id, const std::vector<Announcement>& services)
{
    withdraw();
    auto b = std::make_unique<AnnouncerBackend>();
    b->why = &why_;
    b->id = id;
    for (const Announcement& s : services)
        if (Announcer::Reachable(s.listen))
            b->services.push_back(s);
    if (b->services.empty()) {
        why_ = QStringLiteral("every service listens on a loopback address only");
        return false;
    }
    if (!b->bus.isConnected()) {
        why_ = QStringLiteral("no D-Bus system bus: %1").arg(b->bus.lastError().message());
        return false;
    }
    QDBusInterface server(kService, QStringLiteral("/"), kServer, b->bus);
    const QDBusReply<QDBusObjectPath> path = server.call(QStringLiteral("EntryGroupNew"));
    if (!path.isValid()) {
        why_ = QStringLiteral("the Avahi daemon does not answer: %1").arg(path.error().message());
        return false;
    }
    b->path = path.value().path();
    b->group = std::make_unique<QDBusInterface>(kService, b->path, kGroup, b->bus);
    b->bus.connect(kService, b->path, kGroup, QStringLiteral("StateChanged"), b.get(), SLOT(onState(int, QString)));
    if (!b->add())
        return false;
    for (const Announcement& s : b->services)
        announced_ << s.type;
    backend_ = std::move(b);
    return true;
}

void Announcer::withdraw()
{
    if (backend_ && backend_->group) {
        backend_->bus.disconnect(kService, backend_->path, kGroup, QStringLiteral("StateChanged"), backend_.get(),
                                 SLOT(onState(int, QString)));
        backend_->group->call(QStringLiteral("Free"));
    }
    backend_.reset();
    announced_.clear();
}

}   // namespace lan

#include "announcer_avahi.moc"
