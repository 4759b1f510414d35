// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument states that `*SAV n` keeps and `*RCL n` brings back (n 0
// to 9): for each channel its setpoints, its output state and its two
// protections. One text file for all ten, beside devices.conf, written
// whole to a new file that then replaces the old one (a failed write leaves
// the old states as they were), and read strictly: a version line first, a
// SHA-256 of everything before it last; a file that is not exactly that is
// refused with the line and the reason, never half read.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace files {

constexpr int kSavedStateSlots = 10;   // *SAV 0 .. *SAV 9
constexpr const char* kSavedStatesFileName = "saved-states.conf";
// More than ten states of 255 channels each take; a larger file is refused unread.
constexpr qint64 kMaxSavedStatesBytes = 1024 * 1024;

struct SavedChannel {
    std::uint8_t address = 1;    // the module's slave address, 1 to 255
    std::uint16_t voltage = 0;   // setpoints in hundredths of a volt, an ampere
    std::uint16_t current = 0;
    bool output = false;
    bool overVoltageOn = false;   // the protections, levels in hundredths
    std::uint16_t overVoltageLevel = 0;
    bool overCurrentOn = false;
    std::uint16_t overCurrentLevel = 0;
    bool operator==(const SavedChannel&) const = default;
};

// One saved state: every channel, CH1 first.
struct SavedState {
    std::vector<SavedChannel> channels;
    bool operator==(const SavedState&) const = default;
};

struct SavedStates {
    std::array<std::optional<SavedState>, kSavedStateSlots> saved;   // empty: never saved
    bool operator==(const SavedStates&) const = default;
};

// The file's bytes for these states.
QByteArray FormatSavedStates(const SavedStates& states);

struct SavedStatesRead {
    std::optional<SavedStates> states;   // empty when refused
    QString error;                       // why, with the line: "line 3: voltage 40.00 is outside 0.10 to 32.00"
};

// The states the bytes hold; every value is checked against the module's
// limits, and the checksum against the bytes before it.
SavedStatesRead ParseSavedStates(const QByteArray& bytes);

// The states at path: none saved when there is no file yet; refused when
// the file is damaged, too large, or not a regular file.
SavedStatesRead ReadSavedStates(const QString& path);

// Writes the states to path (its folder made when missing), replacing the
// old file only once the new one is whole. False with the reason on failure.
bool WriteSavedStates(const QString& path, const SavedStates& states, QString* error = nullptr);

// Where the states are kept: saved-states.conf in the per-user folder that
// holds devices.conf.
QString SavedStatesFile();

}   // namespace files
