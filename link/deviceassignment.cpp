// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/deviceassignment.h"

#include "link/deviceassignment_p.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace comlink {

namespace {

bool InRange(int port) { return port >= kFirstPort && port <= kLastPort; }

// Set once at a program's start (SetSavedDeviceReader), read at every open.
std::atomic<SavedDeviceReader> savedDeviceReader{nullptr};

}   // namespace

void SetSavedDeviceReader(SavedDeviceReader reader) { savedDeviceReader = reader; }

QString PortVariable(int port) { return QStringLiteral("PSU_PANEL_COM%1").arg(port); }

QString DeviceForPort(int port) { return ResolvePortDevice(port).device; }

QString PortAndDevice(int port, const QString& device)
{
    const QString label = QStringLiteral("COM%1").arg(port);
    // The match is exact, so port 3 with "COM3" gives "COM3", but with "com3" it gives "COM3
    // (com3)".
    return device.isEmpty() || device == label ? label : QStringLiteral("%1 (%2)").arg(label, device);
}

QString DefaultDeviceForPort(int port)
{
    // platform::DeviceName expects a port in range, so the check has to come before the call.
    if (!InRange(port))
        return {};
    return platform::DeviceName(port);
}

PortDevice ResolvePortDevice(int port)
{
    // Tested before the environment, so a variable set for port 0 has no effect.
    if (!InRange(port))
        return {};
    const QString chosen = qEnvironmentVariable(PortVariable(port).toLatin1().constData());
    // A variable that is set but empty counts as unset.
    if (!chosen.isEmpty())
        return {chosen, DeviceSource::Environment};
    // Loaded once, so the null test and the call see the same pointer.
    const SavedDeviceReader reader = savedDeviceReader.load();
    if (const QString saved = reader ? reader(port) : QString(); !saved.isEmpty())
        return {saved, DeviceSource::Saved};
    return {DefaultDeviceForPort(port), DeviceSource::Default};
}

QString StableNameFor(const QString& device, const QString& dir)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    // A dangling link also resolves to an empty path and would otherwise match a missing device.
    if (target.isEmpty())
        return {};
    // QDir::System lets links to device nodes be listed; name order settles which of several links
    // wins.
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                          QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.isSymLink() && entry.canonicalFilePath() == target)
            return entry.absoluteFilePath();
    return {};
}

}   // namespace comlink
