// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/staledisplays.h"

#include "panel/frmmain.h"
#include "panel/layout.h"
#include "psu/reading.h"
#include "psu/requests.h"

#include <QDateTime>
#include <QLabel>

namespace {

// The time of day, with the date when it is not today's.
QString When(qint64 ms, qint64 nowMs)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    const bool today = t.date() == QDateTime::fromMSecsSinceEpoch(nowMs).date();
    return t.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}   // namespace

StaleDisplays::StaleDisplays(frmmain& window) : QObject(&window), w_(window)
{
    connect(&w_, &frmmain::replyChecked, this, [this](const CheckedReply& c) { onReplyChecked(c); });
}

QString StaleDisplays::Tooltip(qint64 readMs, qint64 failedMs, qint64 nowMs)
{
    return QStringLiteral("旧读数：读于 %1，自 %2 起通讯数据错误").arg(When(readMs, nowMs), When(failedMs, nowMs));
}

void StaleDisplays::onReplyChecked(const CheckedReply& c)
{
    if (c.check.accepted()) {
        // Only a read reply rewrites the displays (ShowReadings); a write's
        // echo leaves them as old as they were.
        if (psu::KindOf(c.request) == psu::RequestKind::Read && psu::DecodeReading(c.reply)) {
            readMs_ = c.msSinceEpoch;
            show(false);
        }
        return;
    }
    if (readMs_ == 0 || stale_)
        return;   // nothing shown yet, or already old since an earlier check
    failedMs_ = c.msSinceEpoch;
    show(true);
}

void StaleDisplays::show(bool stale)
{
    if (stale == stale_)
        return;
    stale_ = stale;
    const QColor colour = stale ? kDisplayStaleText : layout::kDisplayText;
    const QString tip = stale ? Tooltip(readMs_, failedMs_, QDateTime::currentMSecsSinceEpoch()) : QString();
    for (QLabel* display : w_.AI_SHOW) {
        QPalette pal = display->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::WindowText, colour);
        display->setPalette(pal);
        display->setToolTip(tip);
    }
}
