// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/announcer.h"

namespace lan {

std::vector<std::pair<QString, QString>> Announcer::TxtOf(const AnnouncedIdentity& id)
{
    return {{QStringLiteral("txtvers"), QStringLiteral("1")},
            {QStringLiteral("Manufacturer"), id.manufacturer},
            {QStringLiteral("Model"), id.model},
            {QStringLiteral("SerialNumber"), id.serialNumber},
            {QStringLiteral("FirmwareVersion"), id.firmware}};
}

}   // namespace lan
