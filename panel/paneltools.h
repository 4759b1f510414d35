// SPDX-License-Identifier: GPL-3.0-or-later
// PanelTools: what the panel offers around its window, never on its face:
// the context menu's trend, record and sequence actions with their shortcuts, the
// reason of the last check in Message_Show's tooltip, the trend window and
// the record file. It listens to the window's replyChecked signal; the
// window's handlers know nothing of it.
#pragma once

#include "files/recordfile.h"
#include "panel/trendring.h"
#include "protocol/reply.h"
#include "seq/lineowner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class SequenceDialog;
class TrendWindow;
class WindowLine;
class frmmain;
struct CheckedReply;

// Messages of the record file, shown in the window's usual box; the reason
// from the file system is in the box's detailed text.
inline const QString kMsgRecordNotStarted = QStringLiteral("无法开始记录！");
inline const QString kMsgRecordFailed = QStringLiteral("记录文件写入失败，记录已停止！");
inline const QString kMsgRecordGone = QStringLiteral("记录文件已被删除或移走，记录已停止！");

class PanelTools : public QObject {
    Q_OBJECT
public:
    explicit PanelTools(frmmain& window);
    ~PanelTools() override;

    QAction* trendAction() const { return trendAction_; }
    QAction* recordAction() const { return recordAction_; }
    QAction* sequenceAction() const { return sequenceAction_; }
    // The sequence dialog (序列), made when first asked for.
    SequenceDialog* sequenceDialog();
    void showSequence();
    // The trend window, made when it is first needed: its chart costs start-up
    // time, and the readings wait in the ring meanwhile.
    TrendWindow* trendWindow();

    // Shows the trend window (and brings it to the front).
    void showTrend();
    // Starts writing rows to path. On a refused or failed file the operator
    // gets one message and nothing is recorded; false then. The window's
    // settings file is refused: the save at close would overwrite it.
    bool startRecording(const QString& path);
    void stopRecording();
    bool isRecording() const { return file_.isOpen(); }
    QString recordPath() const { return file_.isOpen() ? file_.path() : QString(); }

    // Asks for the record file (a save-file dialog); empty: cancelled. Tests replace it.
    std::function<QString()> chooseRecordFile;

private:
    void onReplyChecked(const CheckedReply& checked);
    void recordTriggered(bool checked);
    void showSign();

    // A sequence run's rows: every exchange, a step's number on its first write.
    void onSequenceExchange(const protocol::Bytes& request, const seq::ExchangeResult& result);
    void writeRow(const files::RecordRow& row);
    // The operator's command while a sequence runs: the run stops first (its
    // output off), then the command goes ahead.
    bool holdCommand(const std::function<void()>& command);

    frmmain& w_;
    std::unique_ptr<WindowLine> line_;   // the window's port as the sequence's line
    std::function<void()> heldCommand_;
    QString nextStep_;   // the step of the exchange that comes next (stepExchanged)
    QAction* trendAction_ = nullptr;
    QAction* recordAction_ = nullptr;
    QAction* sequenceAction_ = nullptr;
    QPointer<SequenceDialog> sequence_;
    TrendRing ring_;                // every reading since start, shown or not
    QPointer<TrendWindow> trend_;   // shows ring_: deleted before it
    files::RecordFile file_;
    QString lastReason_;
};
