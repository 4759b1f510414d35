// SPDX-License-Identifier: GPL-3.0-or-later
// SequenceDialog (序列): a sequence for the module, beside the main window:
// the step table to edit, CSV import and export (the sequence file of
// seq/sequencefile.h), a ramp generator, a charge profile, the profile's
// preview drawn as the trend plot draws, and start / pause / stop with the
// progress. It runs on the sequencer (seq::Runner) through the line the
// window lends it (lineProvider); the main window itself is not touched.
#pragma once

#include "panel/trendring.h"
#include "seq/charge.h"
#include "seq/runner.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class TrendPlot;

class SequenceDialog : public QDialog {
    Q_OBJECT
public:
    explicit SequenceDialog(QWidget* parent = nullptr);
    ~SequenceDialog() override;

    // The line a run goes through, and the module's address; nullptr: none
    // yet (Start stays disabled, with the reason in its tooltip).
    std::function<seq::LineOwner*()> lineProvider;
    std::function<std::uint8_t()> addressProvider;
    void updateStartable();
    // The shortest ramp step the line leaves room for (the window's port,
    // shared with its acquisition, takes one increment per poll period).
    void setMinimumRampStepMs(int ms);

    // The steps in the table; empty with *why (line and column as a file
    // would have them) when a cell is not a valid value.
    std::optional<seq::Sequence> sequence(QString* why = nullptr) const;
    void setSteps(const std::vector<seq::Step>& steps);
    // Import / export of the sequence file; false with the reason shown.
    bool importCsv(const QString& path);
    bool exportCsv(const QString& path);
    // Appends `count` held steps from `from` to `to` volts at `amps`, `seconds` in all.
    void generateRamp(double from, double to, int count, double seconds, double amps);

    // The charge profile of the charge tab's fields; empty with *why.
    std::optional<seq::ChargeSpec> chargeSpec(QString* why = nullptr) const;

    bool start();   // the table's sequence, or the charge when its box is checked
    void pauseOrResume();
    void stop();
    bool running() const { return runner_ && runner_->isRunning(); }
    // The program ends and has switched the output off itself: the run is
    // dropped at once, before the line it runs on goes.
    void dropRun();

    // The profile drawn in the preview, wall-clock times from its start.
    const TrendRing& profile() const { return profile_; }
    QString statusText() const;
    // Message boxes go through here: a test reads them instead.
    std::function<void(const QString&)> showMessage;
    // Asks for a file to open or save (a file dialog); tests replace them.
    std::function<QString()> chooseImportFile;
    std::function<QString()> chooseExportFile;

signals:
    // A run started with this profile (absolute times), or ended (nullptr).
    void profileRunning(const TrendRing* profile);
    void finished(const seq::Outcome& outcome);
    // The run's own, for the record file: every request of the run with its
    // result, and just before that of a step's first frame, its step.
    void stepExchanged(std::int64_t cycle, int step);
    void exchanged(const protocol::Bytes& request, const seq::ExchangeResult& result);

private:
    void buildUi();
    void refreshPreview();
    void onTick();
    void onFinished(const seq::Outcome& o);
    void fillProfile(const seq::Sequence& s, qint64 startMs);

    QTableWidget* table_ = nullptr;
    QSpinBox* repeats_ = nullptr;
    QComboBox* endState_ = nullptr;
    QSpinBox* rampStep_ = nullptr;
    QDoubleSpinBox* rampFrom_ = nullptr;
    QDoubleSpinBox* rampTo_ = nullptr;
    QSpinBox* rampCount_ = nullptr;
    QDoubleSpinBox* rampTime_ = nullptr;
    QDoubleSpinBox* rampAmps_ = nullptr;
    QCheckBox* chargeOn_ = nullptr;
    QLineEdit* chargeFields_[5] = {};   // cv, cc, taper, taper-s, max-s
    TrendPlot* preview_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* tick_ = nullptr;
    TrendRing profile_;
    std::unique_ptr<seq::Runner> runner_;
    std::optional<std::int64_t> totalMs_;
    QString lastOutcome_;
};
