// SPDX-License-Identifier: GPL-3.0-or-later
// TrendWindow: a separate, non-modal window with the live chart of the
// output voltage and current (and the input voltage, when switched on) over
// wall-clock time. Fed by the panel after each reply check; opening or
// closing it changes nothing in the main window.
#pragma once

#include "panel/trendplot.h"
#include "panel/trendring.h"

#include <QWidget>
#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class TrendPlot;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // The spans to choose from, in seconds.
    static constexpr std::array<int, 3> kSpansSeconds{60, 600, 3600};

    // With a ring of its own.
    explicit TrendWindow(QWidget* parent = nullptr);
    // Showing a ring that outlives it and is filled elsewhere (see ringGrew).
    TrendWindow(TrendRing& ring, QWidget* parent);
    ~TrendWindow() override;

    // An accepted read reply's values (NaN for one it did not carry).
    void addReading(qint64 ms, double vin, double vout, double iout);
    // A failed check: the lines break here.
    void addGap(qint64 ms);
    // The ring gained a reading or a gap at ms from outside.
    void ringGrew(qint64 ms);

    void setSpanSeconds(int seconds);
    int spanSeconds() const;
    void setVinShown(bool shown);
    bool vinShown() const;
    // Paused: the view stands still while readings keep coming in.
    void setPaused(bool paused);
    bool isPaused() const;
    void clear();
    // The chart as a PNG file; false with a reason in *error.
    bool savePng(const QString& path, QString* error = nullptr);

    // Shown in the title while a record file is written ("" when not).
    void setRecordingSign(const QString& path);

    // A sequence's setpoints (its profile, in the ring's Vout and Iout) drawn
    // as dashed staircases beside the measured lines; nullptr: none. The ring
    // outlives its use here.
    void setProfile(const TrendRing* profile);
    const TrendRing* profile() const { return profile_; }

    const TrendRing& ring() const { return ring_; }
    // The texts beside the chart: latest, minimum, maximum of Vin, Vout, Iout.
    QString statText(TrendRing::Quantity q, int column) const;
    // The time window the chart shows.
    qint64 viewFromMs() const { return viewFromMs_; }
    qint64 viewToMs() const { return viewToMs_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // whole: draw everything again, not only the newest reading's strip.
    void refresh(bool whole = false);
    std::vector<TrendPlot::Line> lineList(bool vin) const;
    void updateTitle();
    void saveClicked();

    TrendWindow(std::unique_ptr<TrendRing> own, TrendRing* shared, QWidget* parent);
    // The parts of the window, made once by the constructor.
    void makePlot();
    QGroupBox* makeFigures();
    void addControls(QVBoxLayout* side);

    std::unique_ptr<TrendRing> ownRing_;
    TrendRing& ring_;
    qint64 lastMs_ = 0;   // the newest event (reading or gap)
    qint64 viewFromMs_ = 0;
    qint64 viewToMs_ = 0;
    bool paused_ = false;
    bool drawnLatest_ = false;   // the lines on screen hold every reading so far
    QString recordingPath_;

    TrendPlot* plot_ = nullptr;
    const TrendRing* profile_ = nullptr;
    QTimer* drawTimer_ = nullptr;   // draws the lines on, every 1.5 s
    qint64 undrawnFromMs_ = 0;      // the lines are drawn up to here

    QComboBox* spanBox_ = nullptr;
    QCheckBox* vinBox_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    std::array<std::array<QLabel*, 3>, 3> stats_{};   // [quantity][latest, min, max]
};
