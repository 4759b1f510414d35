// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/recordfile.h"

#include "files/regularfile.h"
#include "protocol/modbus.h"
#include "protocol/reply.h"
#include "psu/readfields.h"
#include "psu/reading.h"

#include <QFileInfo>

#include <cstdlib>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

namespace {

constexpr int kSecondsPerMinute = 60;

// A value as the record writes it, "24.00" or "ON".
QString FieldText(psu::ReadSlot slot, std::uint16_t value)
{
    return QString::fromStdString(psu::FieldText(psu::FieldOf(slot), value, psu::Front::Record));
}

// A transcript as a field: without the window's space after the last byte.
QString TranscriptField(std::span<const std::uint8_t> bytes)
{
    std::string hex = protocol::AppendHex({}, bytes);
    if (!hex.empty())
        hex.pop_back();
    return QString::fromLatin1(hex.data(), qsizetype(hex.size()));
}

// The record's columns in file order: the header's name of each, and its
// field in a row. The columns before and after the readings are these two
// tables; each read-back field is a column between them.
struct Column {
    const char* name;
    QString (*field)(const RecordRow&);
};
const Column kHeadColumns[] = {
    {"time", [](const RecordRow& r) { return FormatRecordTime(r.time); }},
    {"request", [](const RecordRow& r) { return QString::fromLatin1(psu::KindName(r.request)); }},
    {"slave", [](const RecordRow& r) { return QString::number(r.slave); }},
    {"verdict", [](const RecordRow& r) { return r.accepted ? QStringLiteral("ok") : QStringLiteral("error"); }},
    {"reason", [](const RecordRow& r) { return r.reason; }},
};
const Column kTailColumns[] = {
    {"sent", [](const RecordRow& r) { return r.sent; }},
    {"received", [](const RecordRow& r) { return r.received; }},
};
// Added later, at the end: files made before it end at "received", and rows
// appended to them keep their shape.
const Column kStepColumn = {"step", [](const RecordRow& r) { return r.step; }};

// Calls take(name, field) for every column in file order.
template <typename Take>
void EachColumn(const RecordRow& row, RecordShape shape, Take take)
{
    for (const Column& c : kHeadColumns)
        take(c.name, c.field(row));
    for (const psu::ReadField& f : psu::kReadFields)
        take(f.recordColumn, row[f.slot]);
    for (const Column& c : kTailColumns)
        take(c.name, c.field(row));
    if (shape == RecordShape::WithStep)
        take(kStepColumn.name, kStepColumn.field(row));
}

// What a kind of file is called in a refusal.
QString KindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Directory: return QStringLiteral("一个目录");
    case FileKind::Device: return QStringLiteral("一个设备");
    case FileKind::Fifo: return QStringLiteral("一个 FIFO（命名管道）");
    case FileKind::Socket: return QStringLiteral("一个套接字");
    case FileKind::Missing:
    case FileKind::Regular:
    case FileKind::Other: break;
    }
    return QStringLiteral("一个特殊文件");
}

QString NotRegular(const QString& path, FileKind kind)
{
    return QStringLiteral("%1 是%2，不是普通文件：只能记录到普通文件或新文件").arg(path, KindName(kind));
}

}   // namespace

QByteArray RecordHeader(RecordShape shape)
{
    QByteArray header;
    EachColumn(RecordRow{}, shape, [&](const char* name, const QString&) {
        if (!header.isEmpty())
            header += ',';
        header += name;
    });
    return header;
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

QByteArray FormatRecordRow(const RecordRow& row, RecordShape shape)
{
    QString line;
    bool first = true;
    EachColumn(row, shape, [&](const char*, const QString& field) {
        if (!std::exchange(first, false))
            line += QLatin1Char(',');
        line += QuoteCsvField(field);
    });
    line += QLatin1Char('\n');
    return line.toUtf8();
}

void FillReadings(RecordRow& row, const psu::Reading& reading)
{
    for (const psu::ReadField& f : psu::kReadFields)
        row[f.slot] = QString::fromStdString(psu::FieldText(reading, f, psu::Front::Record));
}

RecordRow MakeRecordRow(const QDateTime& time, std::span<const std::uint8_t> request,
                        std::span<const std::uint8_t> reply, const protocol::ReplyCheck& check)
{
    const bool read = check.accepted() && psu::KindOf(request) == psu::RequestKind::Read;
    return MakeRecordRow(time, request, reply, check, read ? psu::DecodeReading(reply) : std::nullopt);
}

RecordRow MakeRecordRow(const QDateTime& time, std::span<const std::uint8_t> request,
                        std::span<const std::uint8_t> reply, const protocol::ReplyCheck& check,
                        const std::optional<psu::Reading>& reading)
{
    RecordRow row;
    row.time = time;
    row.request = psu::KindOf(request);
    row.slave = request.empty() ? 0 : request[0];
    if (const auto sent = psu::SetpointsOf(request)) {
        row[psu::ReadSlot::CurrentSetpoint] = FieldText(psu::ReadSlot::CurrentSetpoint, sent->current);
        row[psu::ReadSlot::VoltageSetpoint] = FieldText(psu::ReadSlot::VoltageSetpoint, sent->voltage);
    }
    if (const auto on = psu::OutputOf(request))
        row[psu::ReadSlot::OutputState] = QString::fromLatin1(
            psu::StateText(psu::FieldOf(psu::ReadSlot::OutputState), *on, psu::Front::Record));
    row.accepted = check.accepted();
    row.reason = QString::fromStdString(protocol::ReasonKey(check));
    if (row.accepted && row.request == psu::RequestKind::Read && reading)
        FillReadings(row, *reading);
    row.sent = TranscriptField(request);
    row.received = TranscriptField(reply);
    return row;
}

RecordFile::~RecordFile() { close(); }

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

bool RecordFile::writeAll(const QByteArray& bytes) { return file_.write(bytes) == bytes.size(); }

bool RecordFile::openFile(const QString& path)
{
    // Unbuffered: each write is a write to the operating system, nothing
    // waits in the process. Read as well, for the header check.
    const auto mode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered;
#ifdef Q_OS_UNIX
    // Non-blocking, and looked at again once open: a FIFO put there since
    // it was looked at must not block the window.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(QStringLiteral("无法打开 %1：%2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(NotRegular(path, KindAt(path)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file_.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("无法打开 %1：%2").arg(path, file_.errorString()));
    }
#else
    file_.setFileName(path);
    if (!file_.open(mode))
        return fail(QStringLiteral("无法打开 %1：%2").arg(path, file_.errorString()));
#endif
    return true;
}

bool RecordFile::open(const QString& path, const QString& settingsFile)
{
    close();
    error_.clear();
    rows_ = 0;
    goodSize_ = -1;
    gone_ = false;
    path_ = path;
    absolutePath_ = QFileInfo(path).absoluteFilePath();
    if (path.isEmpty())
        return fail(QStringLiteral("未指定记录文件"));
    // Guard: the settings file is rewritten when the window closes, and the record with it.
    if (SameFile(path, settingsFile))
        return fail(QStringLiteral("%1 是设置文件 %2，关闭窗口时会被改写：请选择其它文件")
                        .arg(path, QFileInfo(settingsFile).fileName()));
    // Guard: only a regular file or a new one; a FIFO with no reader blocks open() for ever.
    const FileKind kind = KindAt(path);
    if (kind == FileKind::Directory)
        return fail(QStringLiteral("%1 是一个目录").arg(path));
    if (kind != FileKind::Missing && kind != FileKind::Regular)
        return fail(NotRegular(path, kind));

    const bool existed = kind == FileKind::Regular;
    if (!openFile(path))
        return false;
    goodSize_ = file_.size();
    bool needHeader = true;
    bool needLineEnd = false;
    shape_ = RecordShape::WithStep;
    if (goodSize_ > 0) {
        const QByteArray header = RecordHeader();
        file_.seek(0);
        QByteArray first = file_.read(header.size() + 2);   // the header and CR LF at most
        if (const auto nl = first.indexOf('\n'); nl >= 0)
            first.truncate(nl);
        if (first.endsWith('\r'))
            first.chop(1);
        // A file from before the step column is appended to in its own shape.
        if (first == RecordHeader(RecordShape::WithoutStep))
            shape_ = RecordShape::WithoutStep;
        else if (first != header) {
            file_.close();
            return fail(QStringLiteral("%1 不是记录文件（第一行不是记录表头），未作改动").arg(path));
        }
        needHeader = false;
        // A row cut short by a crash: start the next one on a line of its own.
        needLineEnd = !file_.seek(goodSize_ - 1) || file_.read(1) != "\n";
        // Rows go at the end (where appending does not do it by itself).
        file_.seek(goodSize_);
    }

    QByteArray start;
    if (needLineEnd)
        start += '\n';
    if (needHeader)
        start += RecordHeader() + '\n';
    if (!start.isEmpty()) {
        if (!writeAll(start)) {
            const QString why = QStringLiteral("写入 %1 失败：%2").arg(path, file_.errorString());
            fail(why);
            // A file made here and left empty goes again; an existing one keeps what it had.
            if (!existed && QFileInfo(path).size() == 0)
                QFile::remove(path);
            return false;
        }
        goodSize_ += start.size();
    }
    return true;
}

QString RecordFile::goneReason() const
{
#ifdef Q_OS_UNIX
    struct stat mine {
    }, named{};
    if (::fstat(file_.handle(), &mine) != 0)
        return {};
    if (mine.st_nlink == 0)
        return QStringLiteral("%1 已被删除：之后的行无处可写").arg(path_);
    if (::stat(QFile::encodeName(absolutePath_).constData(), &named) != 0 || named.st_dev != mine.st_dev
        || named.st_ino != mine.st_ino)
        return QStringLiteral("%1 已被移走或替换：这个名字已不是正在记录的文件").arg(path_);
#endif
    return {};
}

bool RecordFile::append(const RecordRow& row)
{
    if (!file_.isOpen())
        return false;
    // Guard: rows written into a deleted file are lost when it closes; the operator is told at once.
    if (const QString gone = goneReason(); !gone.isEmpty()) {
        gone_ = true;
        return fail(gone);
    }
    const QByteArray bytes = FormatRecordRow(row, shape_);
    if (!writeAll(bytes))
        return fail(QStringLiteral("写入 %1 失败：%2").arg(path_, file_.errorString()));
    goodSize_ += bytes.size();
    ++rows_;
    return true;
}

void RecordFile::close()
{
    if (file_.isOpen())
        file_.close();
}

}   // namespace files
