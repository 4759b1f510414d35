#include "link/linesettings.h"

#include "link/mscomm.h"

#include <QStringList>

namespace comlink {

QString OpenErrorMessage(int error)
{
    switch (error) {
    case MSComm::kErrNoSuchPort: return kMsgNoSuchPort;
    case MSComm::kErrPortAlreadyOpen: return kMsgPortAlreadyOpen;
    default: return kMsgOtherError;
    }
}

QString ParityLetterFor(const QString& parityText)
{
    if (parityText == QStringLiteral("无校验"))
        return QStringLiteral("N");
    if (parityText == QStringLiteral("奇校验"))
        return QStringLiteral("O");
    if (parityText == QStringLiteral("偶校验"))
        return QStringLiteral("E");
    return {};
}

QString JoinCommSettings(const QString& baud, const QString& parity, const QString& dataBits,
                         const QString& stopBits)
{
    return QStringList{baud, parity, dataBits, stopBits}.join(QLatin1Char(','));
}

} // namespace comlink
