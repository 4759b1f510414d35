// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/recordfile.h"

#include "protocol/modbus.h"
#include "protocol/reply.h"

#include <QFileInfo>

#include <cstdlib>
#include <iterator>

namespace comlink {

namespace {

constexpr int kSecondsPerMinute = 60;

QString Text(const std::optional<std::string>& text)
{
    return text ? QString::fromStdString(*text) : QString();
}

// "24.00V" -> "24.00": the unit goes to the column's name.
QString WithoutUnit(const std::optional<std::string>& text)
{
    QString s = Text(text);
    while (!s.isEmpty() && !s.back().isDigit())
        s.chop(1);
    return s;
}

// Byte k of a transcript ("01 03 ..."), if the text has it and it is hex.
std::optional<std::uint8_t> ByteAt(std::string_view hex, std::size_t k)
{
    const std::size_t at = 3 * k;
    if (at + 1 >= hex.size())
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const int h = digit(hex[at]);
    const int l = digit(hex[at + 1]);
    if (h < 0 || l < 0)
        return std::nullopt;
    return std::uint8_t(h * 16 + l);
}

// The register value at bytes k, k+1 (high byte first) as "0.00".
QString HundredthsAt(std::string_view hex, std::size_t k)
{
    const auto h = ByteAt(hex, k);
    const auto l = ByteAt(hex, k + 1);
    if (!h || !l)
        return {};
    return QString::fromStdString(protocol::FormatHundredths(std::uint32_t(*h) << 8 | *l));
}

constexpr std::uint8_t kFuncRead = 0x03;
constexpr std::uint8_t kFuncWriteSingle = 0x06;
constexpr std::uint8_t kFuncWriteMultiple = 0x10;
// A set request: address, 10, start (2), quantity (2), byte count, CC (2), CV (2).
constexpr std::size_t kSetCurrentByte = 7;
constexpr std::size_t kSetVoltageByte = 9;
// A single-register write: address, 06, register (2), value (2).
constexpr std::size_t kWriteValueLowByte = 5;

} // namespace

const char* RecordRequestName(RecordRequest request)
{
    switch (request) {
    case RecordRequest::Read: return "read";
    case RecordRequest::Set: return "set";
    case RecordRequest::Output: return "output";
    case RecordRequest::Address: return "address";
    }
    return "";
}

QString FormatRecordTime(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / kSecondsPerMinute;
    // At a fixed offset the fields need no second look into the time zone rules.
    return time.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(minutes / kSecondsPerMinute, 2, 10, QLatin1Char('0'))
              .arg(minutes % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}

QString QuoteCsvField(const QString& field)
{
    const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\r')) || field.contains(QLatin1Char('\n'));
    if (!quote)
        return field;
    QString out = field;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QByteArray FormatRecordRow(const RecordRow& row)
{
    const QString fields[] = {
        FormatRecordTime(row.time),
        QString::fromLatin1(RecordRequestName(row.request)),
        QString::number(row.slave),
        row.accepted ? QStringLiteral("ok") : QStringLiteral("error"),
        row.reason,
        row.vin, row.vout, row.iout, row.cc, row.cv, row.output,
        row.sent, row.received,
    };
    QString line;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += QuoteCsvField(fields[i]);
    }
    line += QLatin1Char('\n');
    return line.toUtf8();
}

void FillReadings(RecordRow& row, const protocol::ReadingTexts& texts)
{
    row.vin = WithoutUnit(texts.measured[0]);
    row.vout = WithoutUnit(texts.measured[1]);
    row.iout = WithoutUnit(texts.measured[2]);
    row.cc = Text(texts.currentSetpoint);
    row.cv = Text(texts.voltageSetpoint);
    row.output = Text(texts.outputCaption);
}

RecordRow MakeRecordRow(const QDateTime& time, std::string_view sendHex, std::string_view receiveHex,
                        std::size_t receiveLength, const protocol::ReplyCheck& check)
{
    RecordRow row;
    row.time = time;
    row.slave = ByteAt(sendHex, 0).value_or(0);
    const std::uint8_t function = ByteAt(sendHex, 1).value_or(kFuncRead);
    if (function == kFuncWriteMultiple) {
        row.request = RecordRequest::Set;
        row.cc = HundredthsAt(sendHex, kSetCurrentByte);
        row.cv = HundredthsAt(sendHex, kSetVoltageByte);
    } else if (function == kFuncWriteSingle && row.slave == protocol::kBroadcastAddress) {
        row.request = RecordRequest::Address;
    } else if (function == kFuncWriteSingle) {
        row.request = RecordRequest::Output;
        if (const auto value = ByteAt(sendHex, kWriteValueLowByte))
            row.output = *value != 0 ? QStringLiteral("ON") : QStringLiteral("OFF");
    } else {
        row.request = RecordRequest::Read;
    }
    row.accepted = check.accepted();
    row.reason = QString::fromStdString(protocol::ReasonKey(check));
    if (row.accepted && row.request == RecordRequest::Read && receiveLength == receiveHex.size()) {
        if (const auto texts = protocol::DecodeReadReply(receiveHex))
            FillReadings(row, *texts);
    }
    row.sent = QString::fromLatin1(sendHex.data(), qsizetype(sendHex.size()));
    row.received = QString::fromLatin1(receiveHex.data(), qsizetype(receiveHex.size()));
    return row;
}

RecordFile::~RecordFile()
{
    close();
}

bool RecordFile::fail(const QString& why)
{
    error_ = why;
    if (file_.isOpen()) {
        // Drop a partly written row, so the file ends with whole rows.
        if (goodSize_ >= 0 && file_.size() > goodSize_)
            file_.resize(goodSize_);
        file_.close();
    }
    return false;
}

bool RecordFile::writeAll(const QByteArray& bytes)
{
    return file_.write(bytes) == bytes.size();
}

bool RecordFile::open(const QString& path)
{
    close();
    error_.clear();
    rows_ = 0;
    goodSize_ = -1;
    path_ = path;
    if (path.isEmpty())
        return fail(QStringLiteral("未指定记录文件"));

    const QFileInfo info(path);
    const bool existed = info.exists();
    const bool regular = !existed || info.isFile();
    bool needHeader = true;
    bool needLineEnd = false;
    if (existed && info.isDir())
        return fail(QStringLiteral("%1 是一个目录").arg(path));
    // Only a regular file is read: a device or a pipe might never end.
    if (existed && info.isFile() && info.size() > 0) {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("无法读取 %1：%2").arg(path, probe.errorString()));
        const qsizetype headerSize = qsizetype(sizeof(kRecordHeader)) - 1;
        QByteArray first = probe.read(headerSize + 2);   // the header and CR LF at most
        if (const auto nl = first.indexOf('\n'); nl >= 0)
            first.truncate(nl);
        if (first.endsWith('\r'))
            first.chop(1);
        if (first != QByteArray(kRecordHeader))
            return fail(QStringLiteral("%1 不是记录文件（第一行不是记录表头），未作改动").arg(path));
        needHeader = false;
        // A row cut short by a crash: start the next one on a line of its own.
        needLineEnd = probe.seek(info.size() - 1) && probe.read(1) != "\n";
    }

    // Unbuffered: each write is a write to the operating system, nothing waits in the process.
    file_.setFileName(path);
    // A device or a pipe has no end to append at.
    const auto mode = QIODevice::WriteOnly | QIODevice::Unbuffered
        | (regular ? QIODevice::Append : QIODevice::OpenModeFlag(0));
    if (!file_.open(mode))
        return fail(QStringLiteral("无法打开 %1：%2").arg(path, file_.errorString()));
    if (regular)
        goodSize_ = file_.size();

    QByteArray start;
    if (needLineEnd)
        start += '\n';
    if (needHeader)
        start += QByteArray(kRecordHeader) + '\n';
    if (!start.isEmpty()) {
        if (!writeAll(start)) {
            const QString why = QStringLiteral("写入 %1 失败：%2").arg(path, file_.errorString());
            fail(why);
            // A file made here and left empty goes again; an existing one keeps what it had.
            if (!existed && QFileInfo(path).size() == 0)
                QFile::remove(path);
            return false;
        }
        if (goodSize_ >= 0)
            goodSize_ += start.size();
    }
    return true;
}

bool RecordFile::append(const RecordRow& row)
{
    if (!file_.isOpen())
        return false;
    const QByteArray bytes = FormatRecordRow(row);
    if (!writeAll(bytes))
        return fail(QStringLiteral("写入 %1 失败：%2").arg(path_, file_.errorString()));
    if (goodSize_ >= 0)
        goodSize_ += bytes.size();
    ++rows_;
    return true;
}

void RecordFile::close()
{
    if (file_.isOpen())
        file_.close();
}

} // namespace comlink
