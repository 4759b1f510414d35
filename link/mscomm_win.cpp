// SPDX-License-Identifier: GPL-3.0-or-later
// MSComm on Windows: the Win32 serial API itself, with overlapped ReadFile
// and WriteFile whose completion sets an event. Qt SerialPort's Windows
// backend waits with WaitCommEvent and an OVERLAPPED without event, which
// receives nothing under Wine; this one works there and on Windows alike.
//
// Reading: one overlapped ReadFile is always pending while the port is open.
// It asks for the bytes the driver holds (ClearCommError's cbInQue), at least
// one, so it completes at once when bytes wait and otherwise with the next
// byte (no read timeouts are set). Its event wakes a QWinEventNotifier on the
// owning thread, and waitForInput() waits on the same event without a loop.
// Writing: Output queues the bytes and keeps one overlapped WriteFile going.
#include "link/mscomm.h"

#include "link/guard.h"
#include "link/linesettings.h"
#include "link/logging.h"
#include "link/portnames.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QWinEventNotifier>

#include <algorithm>
#include <iterator>
#include <utility>

#include <windows.h>

namespace comlink {

namespace {

constexpr DWORD kReadChunk = 1024;     // at most this much per completed read
constexpr int kReadsPerWake = 64;      // bounded work per notification

QString SystemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n > 0 ? QString::fromWCharArray(text, int(n)).trimmed()
                            : QStringLiteral("Windows error");
    if (text)
        LocalFree(text);
    return QStringLiteral("%1 (error %2)").arg(message).arg(error);
}

// "COM3" → "\\.\COM3": the device namespace, which also reaches COM10 and up.
std::wstring SystemPath(const QString& device)
{
    const QString path = device.startsWith(QStringLiteral("\\\\.\\")) ? device
                                                                     : QStringLiteral("\\\\.\\") + device;
    return path.toStdWString();
}

// Whether the system knows a device of this name (a port held by another
// program answers ERROR_ACCESS_DENIED, as one we may not open would).
bool DeviceNameKnown(const QString& device)
{
    const QString name = device.startsWith(QStringLiteral("\\\\.\\")) ? device.mid(4) : device;
    wchar_t target[1024];
    return QueryDosDeviceW(name.toStdWString().c_str(), target, DWORD(std::size(target))) != 0;
}

BYTE ParityOf(char letter)
{
    switch (letter) {
    case 'O': return ODDPARITY;
    case 'E': return EVENPARITY;
    case 'M': return MARKPARITY;
    case 'S': return SPACEPARITY;
    default: return NOPARITY;
    }
}

BYTE StopBitsOf(LineSettings::Stop stop)
{
    switch (stop) {
    case LineSettings::Stop::OneAndHalf: return ONE5STOPBITS;
    case LineSettings::Stop::Two: return TWOSTOPBITS;
    default: return ONESTOPBIT;
    }
}

// Errors of a read or write that mean the device is gone: an unplugged USB
// adapter answers ERROR_BAD_COMMAND or ERROR_ACCESS_DENIED, and its pending
// requests end with ERROR_OPERATION_ABORTED (we never abort our own reads
// but when closing, and then nothing is judged).
bool MeansLoss(DWORD error)
{
    return error != ERROR_IO_PENDING && error != ERROR_IO_INCOMPLETE && error != ERROR_SUCCESS;
}

} // namespace

struct MSComm::Impl {
    // The platform control's initial values. Buffer sizes go to SetupComm.
    int commPort = 1;
    QString device;        // setDevice: opened instead of the port number's device
    QString openedDevice;  // the device this open went to
    int outBufferSize = 512;
    int inBufferSize = 1024;
    int inputMode = 0;
    int inputLen = 0;
    int sThreshold = 0;
    int rThreshold = 0;
    QString settings = QStringLiteral("9600,N,8,1");   // always parses
    QString refusedSettings;

    int lastError = kErrNone;
    QString lastErrorText;
    int commEvent = 0;
    bool lossReported = false;   // once per open
    quint64 generation = 0;      // counts successful opens

    HANDLE handle = INVALID_HANDLE_VALUE;
    // Manual-reset events of the two overlapped requests, for the whole life
    // of the control; ReadFile and WriteFile reset them when they start.
    HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED readOv{};
    OVERLAPPED writeOv{};
    bool readPending = false;
    bool writePending = false;
    char readBuffer[kReadChunk];
    QByteArray writing;   // the bytes of the pending WriteFile: kept until it completes
    QByteArray toWrite;   // what waits for the next WriteFile
    QByteArray received;  // read from the driver, not yet taken by Input()

    QWinEventNotifier* readNotifier = nullptr;
    QWinEventNotifier* writeNotifier = nullptr;

    ~Impl()
    {
        if (readEvent)
            CloseHandle(readEvent);
        if (writeEvent)
            CloseHandle(writeEvent);
    }

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }

    int fail(int code, const QString& text)
    {
        lastError = code;
        lastErrorText = text;
        qCInfo(lcLink).noquote() << "open failed:" << code << text;
        return code;
    }

    // Ends both requests and closes the handle; waits for the cancelled
    // requests, whose buffers are ours, to let go of them.
    void closeHandle()
    {
        if (!isOpen())
            return;
        readNotifier->setEnabled(false);
        writeNotifier->setEnabled(false);
        CancelIo(handle);
        DWORD n = 0;
        if (readPending)
            GetOverlappedResult(handle, &readOv, &n, TRUE);
        if (writePending)
            GetOverlappedResult(handle, &writeOv, &n, TRUE);
        readPending = writePending = false;
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        writing.clear();
        toWrite.clear();
        received.clear();
    }

    // Takes a completed read and starts the next, until one is left pending.
    // Returns 0, or the error of a read that failed (the device is gone).
    DWORD pumpReads()
    {
        for (int i = 0; i < kReadsPerWake && isOpen(); ++i) {
            DWORD n = 0;
            if (readPending) {
                if (!GetOverlappedResult(handle, &readOv, &n, FALSE)) {
                    const DWORD e = GetLastError();
                    return e == ERROR_IO_INCOMPLETE ? 0 : e;
                }
                readPending = false;
                // Guard: with no read timeouts a read ends only with a byte;
                // one that ends empty means the device has gone (Wine on a
                // hung-up pseudo-terminal), and retrying it would spin.
                if (n == 0)
                    return ERROR_BAD_COMMAND;
                received.append(readBuffer, qsizetype(n));
            }
            // The line's error flags are cleared and logged; how many bytes wait
            // sizes the next read (one when the driver cannot tell).
            DWORD errors = 0;
            COMSTAT status{};
            if (!ClearCommError(handle, &errors, &status))
                status.cbInQue = 0;
            else if (errors != 0)
                qCInfo(lcLink, "line errors 0x%lx on %s", errors, qPrintable(openedDevice));
            const DWORD want = std::clamp<DWORD>(status.cbInQue, 1, kReadChunk);
            readOv = OVERLAPPED{};
            readOv.hEvent = readEvent;
            readPending = true;
            if (!ReadFile(handle, readBuffer, want, nullptr, &readOv)) {
                const DWORD e = GetLastError();
                if (e == ERROR_IO_PENDING)
                    return 0;
                readPending = false;
                return e;
            }
            // Completed at once: taken on the next round.
        }
        return 0;
    }

    // Takes a completed write and starts the next one when bytes wait.
    // Returns 0, or the error of a write that failed. *sent: every byte
    // handed over has gone to the driver.
    DWORD pumpWrites(bool* sent)
    {
        *sent = false;
        if (!isOpen())
            return 0;
        if (writePending) {
            DWORD n = 0;
            if (!GetOverlappedResult(handle, &writeOv, &n, FALSE)) {
                const DWORD e = GetLastError();
                return e == ERROR_IO_INCOMPLETE ? 0 : e;
            }
            writePending = false;
            if (n < DWORD(writing.size()))   // cannot happen without write timeouts
                toWrite.prepend(writing.mid(qsizetype(n)));
            writing.clear();
            *sent = toWrite.isEmpty();
        }
        if (toWrite.isEmpty()) {
            // Guard: a finished write leaves its manual-reset event set, which
            // would wake the notifier again and again.
            ResetEvent(writeEvent);
            return 0;
        }
        writing = std::exchange(toWrite, QByteArray());
        writeOv = OVERLAPPED{};
        writeOv.hEvent = writeEvent;
        writePending = true;
        if (!WriteFile(handle, writing.constData(), DWORD(writing.size()), nullptr, &writeOv)) {
            const DWORD e = GetLastError();
            if (e != ERROR_IO_PENDING) {
                writePending = false;
                return e;
            }
        }
        return 0;
    }
};

MSComm::MSComm(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->readNotifier = new QWinEventNotifier(d->readEvent, this);
    d->writeNotifier = new QWinEventNotifier(d->writeEvent, this);
    d->readNotifier->setEnabled(false);
    d->writeNotifier->setEnabled(false);

    connect(d->readNotifier, &QWinEventNotifier::activated, this, [this] {
        Guarded("MSComm read", [&] {
            const qsizetype before = d->received.size();
            if (const DWORD e = d->pumpReads(); MeansLoss(e)) {
                loseDevice(QStringLiteral("%1: read failed: %2").arg(deviceName(), SystemMessage(e)));
                return;
            }
            if (d->received.size() > before && d->rThreshold > 0 && d->received.size() >= d->rThreshold) {
                d->commEvent = kEvReceive;
                emit OnComm();
            }
        });
    });

    // The send notification, once every byte is with the driver.
    connect(d->writeNotifier, &QWinEventNotifier::activated, this, [this] {
        Guarded("MSComm write", [&] {
            bool sent = false;
            if (const DWORD e = d->pumpWrites(&sent); MeansLoss(e)) {
                loseDevice(QStringLiteral("%1: write failed: %2").arg(deviceName(), SystemMessage(e)));
                return;
            }
            if (sent && d->sThreshold > 0) {
                d->commEvent = kEvSend;
                emit OnComm();
            }
        });
    });
}

MSComm::~MSComm()
{
    Guarded("~MSComm", [&] { d->closeHandle(); });
}

void MSComm::loseDevice(const QString& reason)
{
    d->closeHandle();
    d->lastErrorText = reason;
    if (d->lossReported)
        return;
    d->lossReported = true;
    qCInfo(lcLink).noquote() << "device lost:" << reason;
    const quint64 generation = d->generation;
    QMetaObject::invokeMethod(this, [this, generation, reason] {
        // A port opened again meanwhile is a new connection: the old loss is moot.
        Guarded("MSComm Disconnected", [&] {
            if (generation == d->generation)
                emit Disconnected(reason);
        });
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
    Guarded("MSComm::setInBufferCount", [&] {
        if (n != 0 || !d->isOpen())
            return;
        // What a completed read holds goes too; the pending read stays.
        if (const DWORD e = d->pumpReads(); MeansLoss(e)) {
            loseDevice(QStringLiteral("%1: read failed: %2").arg(deviceName(), SystemMessage(e)));
            return;
        }
        PurgeComm(d->handle, PURGE_RXCLEAR);
        d->received.clear();
    });
}

void MSComm::setSThreshold(int n) { d->sThreshold = n; }
void MSComm::setRThreshold(int n) { d->rThreshold = n; }
void MSComm::setSettings(const QString& settings)
{
    QString why;
    if (ParseLineSettings(settings, &why)) {
        d->settings = settings;
        d->refusedSettings.clear();
    } else {
        d->refusedSettings = why;
    }
}
QString MSComm::settings() const { return d->settings; }

int MSComm::setPortOpen(bool open)
{
    const int error = Guarded("MSComm::setPortOpen", -1, [&] {
        if (!open) {
            d->closeHandle();
            d->lastError = kErrNone;
            d->lastErrorText.clear();
            return kErrNone;
        }
        return openPort();
    });
    if (error >= 0)
        return error;
    d->closeHandle();
    return d->fail(kErrOther, QStringLiteral("unexpected failure while opening"));
}

int MSComm::openPort()
{
    const QString device = deviceName();
    const QString label = d->device.isEmpty() ? QStringLiteral("COM%1").arg(d->commPort) : d->device;
    if (d->isOpen())
        return d->fail(kErrPortAlreadyOpen, QStringLiteral("%1: port already open").arg(label));
    if (device.isEmpty())
        return d->fail(kErrNoSuchPort, QStringLiteral("%1: no such port (ports are COM%2 to COM%3)")
                                           .arg(label).arg(kFirstPort).arg(kLastPort));
    const QString where = d->device.isEmpty() && device != label
        ? QStringLiteral("%1 (%2)").arg(label, device) : device;

    if (!d->refusedSettings.isEmpty()) {
        const QString why = std::exchange(d->refusedSettings, QString());
        return d->fail(kErrOther, QStringLiteral("%1: %2").arg(where, why));
    }
    const auto line = ParseLineSettings(d->settings);
    if (!line)   // cannot happen: only parsed texts are kept
        return d->fail(kErrOther, QStringLiteral("%1: settings not understood").arg(where));
    if (!d->readEvent || !d->writeEvent)
        return d->fail(kErrOther, QStringLiteral("%1: no event for overlapped I/O").arg(where));

    const HANDLE h = CreateFileW(SystemPath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            return d->fail(kErrNoSuchPort, QStringLiteral("%1: no such port: %2").arg(where, SystemMessage(e)));
        case ERROR_SHARING_VIOLATION:
            return d->fail(kErrPortAlreadyOpen,
                           QStringLiteral("%1: held by another program: %2").arg(where, SystemMessage(e)));
        case ERROR_ACCESS_DENIED:
            // Guard: only a port that exists is "held"; access denied to a name
            // the system does not know is another failure.
            if (DeviceNameKnown(device))
                return d->fail(kErrPortAlreadyOpen,
                               QStringLiteral("%1: held by another program: %2").arg(where, SystemMessage(e)));
            [[fallthrough]];
        default:
            return d->fail(kErrOther, QStringLiteral("%1: %2").arg(where, SystemMessage(e)));
        }
    }

    // The line: baud rate, data bits, parity and stop bits; no flow control,
    // no aborting on line errors. DTR and RTS stay as the driver has them.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};   // all 0: a read ends with its bytes, a write when written
    const auto refuse = [&](const char* what) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        return d->fail(kErrOther, QStringLiteral("%1: %2 refused: %3").arg(where, QLatin1String(what),
                                                                         SystemMessage(e)));
    };
    if (!GetCommState(h, &dcb))
        return refuse("GetCommState");
    dcb.BaudRate = DWORD(line->baud);
    dcb.ByteSize = BYTE(line->dataBits);
    dcb.Parity = ParityOf(line->parity);
    dcb.StopBits = StopBitsOf(line->stopBits);
    dcb.fBinary = TRUE;
    dcb.fParity = line->parity != 'N';
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb))
        return refuse(qPrintable(QStringLiteral("line settings %1").arg(d->settings)));
    if (!SetCommTimeouts(h, &timeouts))
        return refuse("SetCommTimeouts");
    SetupComm(h, DWORD(qMax(d->inBufferSize, 1)), DWORD(qMax(d->outBufferSize, 1)));   // a hint only
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);

    d->handle = h;
    d->openedDevice = device;
    ResetEvent(d->readEvent);
    ResetEvent(d->writeEvent);
    if (const DWORD e = d->pumpReads(); MeansLoss(e)) {
        d->closeHandle();
        return d->fail(kErrOther, QStringLiteral("%1: read refused: %2").arg(where, SystemMessage(e)));
    }
    d->readNotifier->setEnabled(true);
    d->writeNotifier->setEnabled(true);
    ++d->generation;
    d->lossReported = false;
    d->commEvent = 0;
    d->lastError = kErrNone;
    d->lastErrorText.clear();
    return kErrNone;
}

bool MSComm::portOpen() const { return d->isOpen(); }
int MSComm::lastError() const { return d->lastError; }
QString MSComm::lastErrorText() const { return d->lastErrorText; }
QString MSComm::deviceName() const
{
    if (d->isOpen())
        return d->openedDevice;
    return d->device.isEmpty() ? DeviceForPort(d->commPort) : d->device;
}

void MSComm::setDevice(const QString& device) { d->device = device; }

bool MSComm::waitForInput(int timeoutMs)
{
    return Guarded("MSComm::waitForInput", false, [&] {
        QDeadlineTimer deadline(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            if (!d->isOpen())
                return false;
            if (const DWORD e = d->pumpReads(); MeansLoss(e)) {
                loseDevice(QStringLiteral("%1: read failed: %2").arg(deviceName(), SystemMessage(e)));
                return false;
            }
            bool sent = false;
            if (const DWORD e = d->pumpWrites(&sent); MeansLoss(e)) {
                loseDevice(QStringLiteral("%1: write failed: %2").arg(deviceName(), SystemMessage(e)));
                return false;
            }
            if (!d->received.isEmpty())
                return true;
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return false;
            // Either request's event: a finished write may be followed by the next.
            const HANDLE events[] = {d->readEvent, d->writeEvent};
            const DWORD count = d->writePending ? 2 : 1;
            if (WaitForMultipleObjects(count, events, FALSE, DWORD(left)) == WAIT_FAILED)
                return false;
        }
    });
}

bool MSComm::Output(const QByteArray& bytes)
{
    return Guarded("MSComm::Output", false, [&] {
        if (!d->isOpen())
            return false;
        if (bytes.isEmpty())
            return true;
        // Bytes of an earlier call still on their way go first.
        d->toWrite.append(bytes);
        bool sent = false;
        if (const DWORD e = d->pumpWrites(&sent); MeansLoss(e)) {
            loseDevice(QStringLiteral("%1: write failed: %2").arg(deviceName(), SystemMessage(e)));
            return false;
        }
        return true;
    });
}

QByteArray MSComm::Input()
{
    return Guarded("MSComm::Input", QByteArray(), [&] {
        if (!d->isOpen())
            return QByteArray();
        // Bytes that arrived since the last notification are taken too.
        if (const DWORD e = d->pumpReads(); MeansLoss(e)) {
            const QByteArray kept = std::exchange(d->received, QByteArray());
            loseDevice(QStringLiteral("%1: read failed: %2").arg(deviceName(), SystemMessage(e)));
            return kept;
        }
        if (d->inputLen > 0) {
            const QByteArray head = d->received.left(d->inputLen);
            d->received.remove(0, head.size());
            return head;
        }
        return std::exchange(d->received, QByteArray());
    });
}

int MSComm::CommEvent() const { return d->commEvent; }

} // namespace comlink
