#include "link/mscomm.h"

#include "link/logging.h"
#include "link/portnames.h"

#include <QFile>
#include <QMetaObject>
#include <QSerialPort>
#include <QStandardPaths>
#include <QStringList>

#include <exception>
#include <utility>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace comlink {

std::optional<LineSettings> ParseLineSettings(const QString& text, QString* why)
{
    auto refuse = [&](const QString& reason) -> std::optional<LineSettings> {
        if (why)
            *why = QStringLiteral("settings \"%1\": %2").arg(text, reason);
        return std::nullopt;
    };
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        return refuse(QStringLiteral("expected baud,parity,data bits,stop bits"));

    LineSettings s;
    const QString baud = fields[0].trimmed();
    if (baud.isEmpty() || baud.size() > 9)
        return refuse(QStringLiteral("baud rate is not a number"));
    int value = 0;
    for (QChar c : baud) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return refuse(QStringLiteral("baud rate is not a number"));
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value <= 0)
        return refuse(QStringLiteral("baud rate must be greater than 0"));
    s.baud = value;

    const QString parity = fields[1].trimmed().toUpper();
    if (parity.size() != 1 || !QStringLiteral("NOEMS").contains(parity[0]))
        return refuse(QStringLiteral("parity must be N, O, E, M or S"));
    s.parity = static_cast<char>(parity[0].unicode());

    const QString data = fields[2].trimmed();
    if (data.size() != 1 || data[0].unicode() < u'5' || data[0].unicode() > u'8')
        return refuse(QStringLiteral("data bits must be 5 to 8"));
    s.dataBits = data[0].unicode() - u'0';

    const QString stop = fields[3].trimmed();
    if (stop == u"1")
        s.stopBits = LineSettings::Stop::One;
    else if (stop == u"1.5")
        s.stopBits = LineSettings::Stop::OneAndHalf;
    else if (stop == u"2")
        s.stopBits = LineSettings::Stop::Two;
    else
        return refuse(QStringLiteral("stop bits must be 1, 1.5 or 2"));
    return s;
}

namespace {

QSerialPort::Parity ToQt(char parity)
{
    switch (parity) {
    case 'O': return QSerialPort::OddParity;
    case 'E': return QSerialPort::EvenParity;
    case 'M': return QSerialPort::MarkParity;
    case 'S': return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits ToQt(comlink::LineSettings::Stop stop)
{
    switch (stop) {
    case comlink::LineSettings::Stop::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case comlink::LineSettings::Stop::Two: return QSerialPort::TwoStop;
    default: return QSerialPort::OneStop;
    }
}

bool IsDeviceLoss(QSerialPort::SerialPortError e)
{
    return e == QSerialPort::ReadError || e == QSerialPort::WriteError
        || e == QSerialPort::ResourceError;
}

#ifndef Q_OS_WIN
QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// errno values of open() that mean there is no device behind the name: the
// node is gone, or it stands for hardware that is not there (a ttyS without
// a UART answers EIO).
bool MeansNoDevice(int err)
{
    return err == ENOENT || err == ENOTDIR || err == ENXIO || err == ENODEV || err == EIO;
}

// Serial programs, Qt among them, hold a port through a lock file
// LCK..<name> (name relative to /dev, "/" as "_") whose first line is the
// holder's process id. Returns that id when a live process holds the lock.
qint64 LiveLockHolder(const QString& device)
{
    QString name = device.startsWith(u"/dev/") ? device.mid(5) : device;
    name.replace(u'/', u'_');
    static const QStringList dirs = {
        QStringLiteral("/var/lock"),       QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),            QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),
    };
    QStringList all = dirs;
    all << QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    for (const QString& dir : all) {
        QFile f(dir + QStringLiteral("/LCK..") + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray head = f.read(64);
        bool ok = false;
        const qint64 pid = head.left(head.indexOf('\n')).trimmed().toLongLong(&ok);
        if (!ok || pid <= 0 || pid > 0x7fffffff)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            return pid;
    }
    return 0;
}
#endif

} // namespace

struct MSComm::Impl {
    QSerialPort* port = nullptr;

    // The platform control's initial values. Buffer sizes and input mode are
    // kept for the record: Qt's buffers grow as needed, and bytes are raw.
    int commPort = 1;
    int outBufferSize = 512;
    int inBufferSize = 1024;
    int inputMode = 0;
    int inputLen = 0;
    int sThreshold = 0;
    int rThreshold = 0;
    QString settings = QStringLiteral("9600,N,8,1");   // always parses
    QString refusedSettings;   // why the last setSettings was refused; fails the next open

    int lastError = kErrNone;
    QString lastErrorText;
    int commEvent = 0;

    bool opening = false;        // errors Qt reports while opening are not a loss
    bool lossReported = false;   // once per open
    quint64 generation = 0;      // counts successful opens

    int fail(int code, const QString& text)
    {
        lastError = code;
        lastErrorText = text;
        qCInfo(lcLink).noquote() << "open failed:" << code << text;
        return code;
    }
};

MSComm::MSComm(QObject* parent) : QObject(parent), d(new Impl)
{
    d->port = new QSerialPort(this);

    connect(d->port, &QSerialPort::readyRead, this, [this] {
        try {
            if (d->rThreshold <= 0 || d->port->bytesAvailable() < d->rThreshold)
                return;
            d->commEvent = kEvReceive;
            emit OnComm();
        } catch (...) {
        }
    });

    // Only bytes that the OS would not take at once go through Qt's buffer;
    // the send notification follows when they are gone.
    connect(d->port, &QSerialPort::bytesWritten, this, [this](qint64) {
        try {
            if (d->sThreshold > 0 && d->port->bytesToWrite() == 0) {
                d->commEvent = kEvSend;
                emit OnComm();
            }
        } catch (...) {
        }
    });

    // A vanished device makes Qt repeat these errors in a tight loop until the
    // port is closed: close at the first one, then report, queued.
    connect(d->port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        try {
            if (d->opening || !IsDeviceLoss(e) || !d->port->isOpen())
                return;
            loseDevice(QStringLiteral("%1: %2").arg(deviceName(), d->port->errorString()));
        } catch (...) {
        }
    });
}

MSComm::~MSComm()
{
    try {
        if (d->port->isOpen())
            d->port->close();
    } catch (...) {
    }
    delete d;
}

void MSComm::loseDevice(const QString& reason)
{
    if (d->port->isOpen())
        d->port->close();
    d->lastErrorText = reason;
    if (d->lossReported)
        return;
    d->lossReported = true;
    qCInfo(lcLink).noquote() << "device lost:" << reason;
    const quint64 generation = d->generation;
    QMetaObject::invokeMethod(this, [this, generation, reason] {
        // A port opened again meanwhile is a new connection: the old loss is moot.
        try {
            if (generation == d->generation)
                emit Disconnected(reason);
        } catch (...) {
        }
    }, Qt::QueuedConnection);
}

void MSComm::setCommPort(int port) { d->commPort = port; }
int MSComm::commPort() const { return d->commPort; }
void MSComm::setOutBufferSize(int n) { d->outBufferSize = n; }
void MSComm::setInBufferSize(int n) { d->inBufferSize = n; }
void MSComm::setInputMode(int mode) { d->inputMode = mode; }
void MSComm::setInputLen(int n) { d->inputLen = n; }

void MSComm::setInBufferCount(int n)
{
    if (n == 0 && d->port->isOpen())
        d->port->clear(QSerialPort::Input);
}

void MSComm::setSThreshold(int n) { d->sThreshold = n; }
void MSComm::setRThreshold(int n) { d->rThreshold = n; }
void MSComm::setSettings(const QString& settings)
{
    QString why;
    if (comlink::ParseLineSettings(settings, &why)) {
        d->settings = settings;
        d->refusedSettings.clear();
    } else {
        d->refusedSettings = why;
    }
}
QString MSComm::settings() const { return d->settings; }

int MSComm::setPortOpen(bool open)
{
    try {
        if (!open) {
            if (d->port->isOpen())
                d->port->close();
            d->lastError = kErrNone;
            d->lastErrorText.clear();
            return kErrNone;
        }
        return openPort();
    } catch (const std::exception& e) {
        d->opening = false;
        return d->fail(kErrOther, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        d->opening = false;
        return d->fail(kErrOther, QStringLiteral("unexpected failure while opening"));
    }
}

int MSComm::openPort()
{
    const QString device = deviceName();
    const QString label = QStringLiteral("COM%1").arg(d->commPort);
    if (d->port->isOpen())
        return d->fail(kErrPortAlreadyOpen, QStringLiteral("%1: port already open").arg(label));
    if (device.isEmpty())
        return d->fail(kErrNoSuchPort, QStringLiteral("%1: no such port (ports are COM%2 to COM%3)")
                                           .arg(label).arg(comlink::kFirstPort).arg(comlink::kLastPort));
    const QString where = QStringLiteral("%1 (%2)").arg(label, device);

    if (!d->refusedSettings.isEmpty()) {
        const QString why = std::exchange(d->refusedSettings, QString());
        return d->fail(kErrOther, QStringLiteral("%1: %2").arg(where, why));
    }
    const auto line = comlink::ParseLineSettings(d->settings);
    if (!line)   // cannot happen: only parsed texts are kept
        return d->fail(kErrOther, QStringLiteral("%1: settings not understood").arg(where));

#ifndef Q_OS_WIN
    // A bare name ("ttyACM0") stands for a device under /dev, as Qt reads it.
    const QString systemPath = device.startsWith(u'/') || device.startsWith(u"./") || device.startsWith(u"../")
        ? device : QStringLiteral("/dev/") + device;
    const QByteArray path = QFile::encodeName(systemPath);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return d->fail(kErrNoSuchPort, QStringLiteral("%1: no such device").arg(where));
        return d->fail(kErrOther, QStringLiteral("%1: %2").arg(where, ErrnoText(err)));
    }
    if (!S_ISCHR(st.st_mode))
        return d->fail(kErrOther, QStringLiteral("%1: not a serial port").arg(where));
    if (line->stopBits == comlink::LineSettings::Stop::OneAndHalf)
        return d->fail(kErrOther, QStringLiteral("%1: 1.5 stop bits are not supported here").arg(where));
#endif

    d->port->setPortName(device);
    d->port->setBaudRate(line->baud);
    d->port->setParity(ToQt(line->parity));
    d->port->setDataBits(static_cast<QSerialPort::DataBits>(line->dataBits));
    d->port->setStopBits(ToQt(line->stopBits));

    d->opening = true;
    const bool ok = d->port->open(QIODevice::ReadWrite);
    d->opening = false;
    if (ok) {
        ++d->generation;
        d->lossReported = false;
        d->commEvent = 0;
        d->lastError = kErrNone;
        d->lastErrorText.clear();
        return kErrNone;
    }
    const QSerialPort::SerialPortError qtError = d->port->error();
    const QString qtText = d->port->errorString();
    if (d->port->isOpen())
        d->port->close();

#ifdef Q_OS_WIN
    switch (qtError) {
    case QSerialPort::DeviceNotFoundError:
        return d->fail(kErrNoSuchPort, QStringLiteral("%1: no such device").arg(where));
    case QSerialPort::PermissionError:   // access denied: another program has it
        return d->fail(kErrPortAlreadyOpen, QStringLiteral("%1: in use (%2)").arg(where, qtText));
    default:
        return d->fail(kErrOther, QStringLiteral("%1: %2").arg(where, qtText));
    }
#else
    // Qt names a missing device, a held lock, EBUSY and EACCES much alike:
    // find the cause from the device itself.
    Q_UNUSED(qtError);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY)   // opened exclusively by another program
            return d->fail(kErrPortAlreadyOpen, QStringLiteral("%1: held by another program (%2)")
                                                    .arg(where, ErrnoText(err)));
        if (MeansNoDevice(err))
            return d->fail(kErrNoSuchPort, QStringLiteral("%1: no such device (%2)").arg(where, ErrnoText(err)));
        return d->fail(kErrOther, QStringLiteral("%1: %2").arg(where, ErrnoText(err)));
    }
    const bool tty = ::isatty(fd) == 1;
    ::close(fd);
    if (!tty)
        return d->fail(kErrOther, QStringLiteral("%1: not a serial port").arg(where));
    if (const qint64 holder = LiveLockHolder(systemPath))
        return d->fail(kErrPortAlreadyOpen, QStringLiteral("%1: held by another program (process %2)")
                                                .arg(where).arg(holder));
    return d->fail(kErrOther, QStringLiteral("%1: %2").arg(where, qtText));
#endif
}

bool MSComm::portOpen() const { return d->port->isOpen(); }
int MSComm::lastError() const { return d->lastError; }
QString MSComm::lastErrorText() const { return d->lastErrorText; }
QString MSComm::deviceName() const { return comlink::DeviceForPort(d->commPort); }

bool MSComm::Output(const QByteArray& bytes)
{
    try {
        if (!d->port->isOpen())
            return false;
        if (bytes.isEmpty())
            return true;
#ifdef Q_OS_WIN
        if (d->port->write(bytes) != bytes.size() || !d->port->flush()) {
            loseDevice(QStringLiteral("%1: %2").arg(deviceName(), d->port->errorString()));
            return false;
        }
        return true;
#else
        // Earlier bytes still queued in Qt's buffer go first.
        if (d->port->bytesToWrite() > 0)
            return d->port->write(bytes) == bytes.size();

        // Hand the bytes straight to the descriptor: they are with the driver
        // when Output returns, without waiting for the event loop.
        const int fd = static_cast<int>(d->port->handle());
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
                break;   // driver buffer full: Qt sends the rest when it drains
            loseDevice(QStringLiteral("%1: write failed: %2").arg(deviceName(), ErrnoText(errno)));
            return false;
        }
        if (done < bytes.size())
            return d->port->write(bytes.constData() + done, bytes.size() - done) == bytes.size() - done;

        if (d->sThreshold > 0) {
            const quint64 generation = d->generation;
            QMetaObject::invokeMethod(this, [this, generation] {
                try {
                    if (generation != d->generation || !d->port->isOpen())
                        return;
                    d->commEvent = kEvSend;
                    emit OnComm();
                } catch (...) {
                }
            }, Qt::QueuedConnection);
        }
        return true;
#endif
    } catch (...) {
        return false;
    }
}

QByteArray MSComm::Input()
{
    try {
        if (!d->port->isOpen())
            return {};
        return d->inputLen > 0 ? d->port->read(d->inputLen) : d->port->readAll();
    } catch (...) {
        return {};
    }
}

int MSComm::CommEvent() const { return d->commEvent; }

} // namespace comlink
