// SPDX-License-Identifier: GPL-3.0-or-later
// The sequence file: CSV, one step a row under the header
//   voltage_V,current_A,dwell_s[,output][,ramp]
// read and checked whole before anything is sent; the first fault is named
// by its line and column. The same text is what an export writes.
#pragma once

#include "seq/sequence.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace seq {

// Files larger than this are refused unread: 10 000 steps of the longest
// sensible row fit well inside.
constexpr qint64 kMaxSequenceFileBytes = 4 * 1024 * 1024;

struct FileError {
    int line = 0;     // from 1; 0: the file as a whole
    int column = 0;   // the CSV column, from 1; 0: the line as a whole
    QString message;
};

struct SequenceFile {
    std::vector<Step> steps;   // empty when error is set
    std::optional<FileError> error;
};

// The bytes of a sequence file: UTF-8 (a byte-order mark is skipped), LF or
// CR LF line ends, blanks around a field ignored, empty lines at the end
// ignored. Refused: any other header, an empty line between rows, a row with
// too few or too many fields, a value that is not a plain decimal number
// (voltage_V, current_A, dwell_s) or not one of the words its column takes
// (output: on|off|1|0, default on; ramp: ramp|hold|1|0, default hold), a
// voltage or current outside the module's limits, a dwell below 0.1 s, above
// ten days or finer than a millisecond, no rows, more than kMaxSteps rows.
SequenceFile ParseSequenceCsv(const QByteArray& bytes);

// The file at path, read as ReadRegularFile reads (never a FIFO, folder or
// device), at most kMaxSequenceFileBytes, then parsed.
SequenceFile ReadSequenceFile(const QString& path);

// "steps.csv: line 3, column 2: current_A \"abc\" is not a plain decimal number such as 2.5".
QString ErrorText(const QString& path, const FileError& error);

// The steps as a file: the full header, "5.00,1.00,2.5,on,hold" rows, LF.
QByteArray FormatSequenceCsv(const std::vector<Step>& steps);

}   // namespace seq
