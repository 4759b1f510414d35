// SPDX-License-Identifier: GPL-3.0-or-later
// The record file: one CSV row per reply check, shared by the window and psuctl.
// UTF-8, LF line ends, "." as the decimal point, fields quoted as RFC 4180 says.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include "psu/module.h"
#include "psu/reading.h"
#include "psu/requests.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace protocol {
struct ReplyCheck;
}

namespace files {

// A record file's columns: today's end in "step"; files written before that
// column existed end in "received", and rows appended to them keep that shape.
enum class RecordShape { WithStep, WithoutStep };

// The first line of every record file, without its line end: the columns'
// names, "time,request,slave,verdict,reason", one column per read-back field
// (psu::kReadFields' recordColumn, "vin_V,...,output"), then
// "sent,received", then "step" (unless WithoutStep).
// Both the header and each row's fields are made from these tables.
QByteArray RecordHeader(RecordShape shape = RecordShape::WithStep);

struct RecordRow {
    QDateTime time;                                      // when the reply was checked; written in its own offset
    psu::RequestKind request = psu::RequestKind::Read;   // its psu::KindName: "read", "set", ...
    std::uint8_t slave = 0;                              // the request's address byte (0 for the address change)
    bool accepted = false;                               // "ok" / "error"
    QString reason;                                      // reason key, empty when accepted
    // One per read-back field, in read-map order: "24.00" without unit, "ON" / "OFF".
    std::array<QString, psu::kReadCount> values;
    QString sent, received;   // hex transcripts, without the transcript's trailing space
    // A sequence's step boundary: the step's number (from 1) on the row of
    // the step's first write; empty on every other row.
    QString step;

    QString& operator[](psu::ReadSlot slot) { return values[static_cast<std::size_t>(slot)]; }
    const QString& operator[](psu::ReadSlot slot) const { return values[static_cast<std::size_t>(slot)]; }
};

// ISO 8601 with milliseconds and the UTC offset: 2026-12-22T14:03:07.123+08:00.
QString FormatRecordTime(const QDateTime& time);

// One field as RFC 4180 wants it: quoted (quotes doubled) when it holds a
// comma, a quote, CR or LF; as it is otherwise.
QString QuoteCsvField(const QString& field);

// The row's fourteen fields (thirteen WithoutStep), comma-separated, UTF-8,
// ending in LF.
QByteArray FormatRecordRow(const RecordRow& row, RecordShape shape = RecordShape::WithStep);

// Fills the value fields from a reading, as the window shows them but
// without units: "24.00", "12.00", "0.50", "1.00", "12.00", "ON".
void FillReadings(RecordRow& row, const psu::Reading& reading);

// The row of one reply check, from the request's bytes, the reply bytes kept
// and the check: the request's kind (psu::KindOf) and slave; a set carries
// the setpoints sent, an output command the state asked for, an accepted read
// reply its reading. The transcripts are written without the window's
// trailing space: "01 03 00 00 00 06 C5 C8".
RecordRow MakeRecordRow(const QDateTime& time, std::span<const std::uint8_t> request,
                        std::span<const std::uint8_t> reply, const protocol::ReplyCheck& check);
// The same with the reply's reading already decoded (the window decodes each
// reply once); reading is ignored unless the check accepted a read.
RecordRow MakeRecordRow(const QDateTime& time, std::span<const std::uint8_t> request,
                        std::span<const std::uint8_t> reply, const protocol::ReplyCheck& check,
                        const std::optional<psu::Reading>& reading);

// A record file open for appending rows. Each row is handed to the operating
// system as it is written (no buffering in the process), so a crash loses at
// most the row in flight. A failed write closes the file: the rows before it
// stay intact and nothing more is written. So does a file that was deleted,
// moved away or replaced since it was opened, noticed at the next row.
class RecordFile {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();

    // A missing or empty file gets the header; an existing file whose first
    // line is the header (or the header of before the step column: its rows
    // are then written without it) is appended to; any other file is refused and left
    // untouched. Only a regular file (a link to one is followed) or a new one
    // is recorded to: a folder, FIFO, device or socket is refused without
    // being opened for writing. So is settingsFile (when given), which is
    // rewritten when the window closes. On false, errorString() says why
    // and nothing is open.
    bool open(const QString& path, const QString& settingsFile = {});
    // Writes one row. On false, errorString() says why and the file is
    // closed; fileGone() then tells a vanished file from a failed write.
    bool append(const RecordRow& row);
    void close();

    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return path_; }
    QString errorString() const { return error_; }
    // The last append found the file deleted, moved away or replaced.
    bool fileGone() const { return gone_; }
    // Rows written since open().
    qint64 rowCount() const { return rows_; }

private:
    bool fail(const QString& why);
    bool writeAll(const QByteArray& bytes);
    bool openFile(const QString& path);
    QString goneReason() const;

    QFile file_;
    QString path_;
    QString absolutePath_;   // as opened, whatever the working directory is later
    QString error_;
    qint64 rows_ = 0;
    qint64 goodSize_ = -1;   // size after the last whole row
    bool gone_ = false;
    RecordShape shape_ = RecordShape::WithStep;   // the open file's columns
};

}   // namespace files
