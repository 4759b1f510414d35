// SPDX-License-Identifier: GPL-3.0-or-later
// StaleDisplays: after a failed reply check the three value displays keep
// the last accepted values, as the window's rule says; this draws them dimmed
// and says in their tooltip since when they are old, until the next accepted
// read reply rewrites them. It listens to the window's replyChecked; the
// window's handlers know nothing of it, and nothing else of the look changes.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

class frmmain;
struct CheckedReply;

// The displays' light green (128, 255, 128) at half its brightness.
inline const QColor kDisplayStaleText{64, 128, 64};

class StaleDisplays : public QObject {
    Q_OBJECT
public:
    explicit StaleDisplays(frmmain& window);

    bool isStale() const { return stale_; }
    // The displays' tooltip while they are stale: when their values were
    // read, and since when the checks fail.
    static QString Tooltip(qint64 readMs, qint64 failedMs, qint64 nowMs);

private:
    void onReplyChecked(const CheckedReply& checked);
    void show(bool stale);

    frmmain& w_;
    bool stale_ = false;
    qint64 readMs_ = 0;     // the last accepted read reply; 0: none yet
    qint64 failedMs_ = 0;   // the first failed check after it
};
