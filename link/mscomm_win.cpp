// SPDX-License-Identifier: GPL-3.0-or-later
// MSComm on Windows: the Win32 serial API itself, with overlapped ReadFile
// and WriteFile whose completion sets an event. Qt SerialPort's Windows
// backend waits with WaitCommEvent and an OVERLAPPED without event, which
// receives nothing under Wine; this one works there and on Windows alike.
//
// One I/O thread per open port issues every request and waits for them, so
// the line moves the same way whether its owner runs an event loop (the
// window), blocks in waitForInput (psuctl) or sits in the window's 100 ms
// pause after a command:
// - reading: one ReadFile is always pending. It asks for the bytes the
//   driver holds (ClearCommError's cbInQue), at least one, so it ends at once
//   when bytes wait and otherwise with the next byte (no read timeouts);
// - writing: Output queues the bytes, the thread writes them in order;
// - the owner's thread hears of bytes, a finished write and a failure
//   through queued calls, and Input()/waitForInput() take the bytes under a lock.
#include "link/mscomm.h"

#include "link/deviceassignment.h"
#include "link/guard.h"
#include "link/linesettings.h"
#include "link/logging.h"
#include "link/mscomm_state.h"

#include <QDeadlineTimer>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <windows.h>

namespace comlink {

namespace {

constexpr DWORD kReadChunk = 1024;     // at most this much per completed read
constexpr DWORD kPurgeWaitMs = 1000;   // for the I/O thread to empty the input

QString SystemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n > 0 ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("Windows error");
    if (text)
        LocalFree(text);
    return QStringLiteral("%1 (error %2)").arg(message).arg(error);
}

// "COM3" → "\\.\COM3": the device namespace, which also reaches COM10 and up.
std::wstring SystemPath(const QString& device)
{
    const QString path = device.startsWith(QStringLiteral("\\\\.\\")) ? device : QStringLiteral("\\\\.\\") + device;
    return path.toStdWString();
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

// Windows refuses a second open of a COM port (ERROR_ACCESS_DENIED); Wine
// does not, for the pseudo-terminals and devices it maps. Our programs also
// hold a named object per port while it is open, so that two of them (two
// panels, a panel and psuctl serve) never share one line there either. The
// object goes with the last handle, also when a holder dies.
HANDLE HoldPort(const QString& device, bool* heldElsewhere)
{
    QString name = device.startsWith(QStringLiteral("\\\\.\\")) ? device.mid(4) : device;
    name = name.toUpper().replace(u'\\', u'_');
    // Every session's programs see Global\; Local\ (this session) when that is refused.
    HANDLE h = nullptr;
    for (const char* space : {"Global", "Local"}) {
        const std::wstring object =
            QStringLiteral("%1\\psu-panel-port-%2").arg(QLatin1String(space), name).toStdWString();
        h = CreateMutexW(nullptr, FALSE, object.c_str());
        if (h)
            break;
    }
    *heldElsewhere = h && GetLastError() == ERROR_ALREADY_EXISTS;
    return h;   // none: the port opens without the hold
}

// Why a port cannot be had: the control's error number and what went wrong
// (without the device: the control names it).
struct Refusal {
    int error = MSComm::kErrNone;
    QString detail;
};

// CreateFile's failure as the control's error: no such port, held by
// another program, or another failure.
Refusal OpenRefusal(DWORD e, const QString& device)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST: return {MSComm::kErrNoSuchPort, QStringLiteral("no such port: %1").arg(SystemMessage(e))};
    case ERROR_SHARING_VIOLATION:
        return {MSComm::kErrPortAlreadyOpen, QStringLiteral("held by another program: %1").arg(SystemMessage(e))};
    case ERROR_ACCESS_DENIED:
        // Guard: only a port that exists is "held" (one held by another
        // program answers access denied, as one we may not open would);
        // access denied to a name the system does not know is another failure.
        if (DevicePresent(device))
            return {MSComm::kErrPortAlreadyOpen, QStringLiteral("held by another program: %1").arg(SystemMessage(e))};
        [[fallthrough]];
    default: return {MSComm::kErrOther, SystemMessage(e)};
    }
}

// The line on an open handle: baud rate, data bits, parity and stop bits; no
// flow control, no aborting on line errors (DTR and RTS stay as the driver
// has them); no timeouts, so a read ends with its bytes and a write when
// written; the buffer sizes as a hint; both directions purged.
Refusal ConfigureLine(HANDLE h, const LineSettings& line, const QString& settings, int inBufferSize, int outBufferSize)
{
    const auto refused = [&](const QString& what) -> Refusal {
        const DWORD e = GetLastError();
        return {MSComm::kErrOther, QStringLiteral("%1 refused: %2").arg(what, SystemMessage(e))};
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        // Guard: a name that opens but answers no serial request has no serial
        // port behind it (Wine's COM mapping to a device that is not there).
        if (const DWORD e = GetLastError(); e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED)
            return {MSComm::kErrNoSuchPort, QStringLiteral("no serial port behind the name: %1").arg(SystemMessage(e))};
        return refused(QStringLiteral("GetCommState"));
    }
    dcb.BaudRate = DWORD(line.baud);
    dcb.ByteSize = BYTE(line.dataBits);
    dcb.Parity = ParityOf(line.parity);
    dcb.StopBits = StopBitsOf(line.stopBits);
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != 'N';
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb))
        return refused(QStringLiteral("line settings %1").arg(settings));
    COMMTIMEOUTS timeouts{};   // all 0
    if (!SetCommTimeouts(h, &timeouts))
        return refused(QStringLiteral("SetCommTimeouts"));
    SetupComm(h, DWORD(qMax(inBufferSize, 1)), DWORD(qMax(outBufferSize, 1)));   // a hint only
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return {};
}

}   // namespace

struct MSComm::Impl : ControlState {
    MSComm* q = nullptr;
    // The platform control's buffer sizes go to SetupComm.
    int outBufferSize = 512;
    int inBufferSize = 1024;

    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE hold = nullptr;   // the named object that says we have the port (HoldPort)
    std::thread io;

    // Events for the life of the control. Manual-reset: readEvent and
    // writeEvent (ReadFile and WriteFile reset them), stopEvent, dataEvent
    // (set while bytes wait or the line failed). Auto-reset: wakeEvent (bytes
    // to write, input to purge), purgedEvent.
    HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE dataEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE purgedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    // Shared with the I/O thread, under the lock.
    std::mutex lock;
    QByteArray received;   // read from the driver, not yet taken by Input()
    QByteArray toWrite;    // waiting for the next WriteFile
    bool purgeRequested = false;
    bool failed = false;                   // the line failed: the device is gone
    QString failure;                       // why
    std::atomic<bool> dataPosted{false};   // a notification of bytes is on its way
    std::atomic<bool> purgeOk{false};      // what the last PurgeComm said

    ~Impl()
    {
        for (HANDLE e : {readEvent, writeEvent, stopEvent, dataEvent, wakeEvent, purgedEvent})
            if (e)
                CloseHandle(e);
    }

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    bool eventsMade() const { return readEvent && writeEvent && stopEvent && dataEvent && wakeEvent && purgedEvent; }

    // Stops the I/O thread (its requests cancelled and ended) and closes the handle.
    void closeHandle()
    {
        if (!isOpen())
            return;
        if (io.joinable()) {
            SetEvent(stopEvent);
            io.join();
        }
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        if (hold)
            CloseHandle(hold);
        hold = nullptr;
        std::lock_guard<std::mutex> guard(lock);
        received.clear();
        toWrite.clear();
        purgeRequested = false;
        failed = false;
        failure.clear();
        // A notification still on its way is dropped with the open it belongs to.
        dataPosted = false;
        ResetEvent(dataEvent);
    }

    // The failure the I/O thread met, if any (under the lock).
    QString takeFailure()
    {
        std::lock_guard<std::mutex> guard(lock);
        return failed ? failure : QString();
    }

    class IoLoop;
    void runIo(quint64 openGeneration);
};

// The I/O thread of one open: every ReadFile and WriteFile, and the waits
// for them. Each turn of the loop takes what ended (a read, a write), does a
// purge asked for, starts what is due, and tells the owner's thread.
class MSComm::Impl::IoLoop {
public:
    IoLoop(Impl& d, quint64 openGeneration) : d_(d), generation_(openGeneration) {}

    void run()
    {
        if (const DWORD e = startRead(); e != 0) {
            lineFailed("read", e);
            return;
        }
        while (turn()) {
        }
        finishPending();
    }

private:
    // One wake of the thread; false when the loop ends (closing, or the line failed).
    bool turn()
    {
        const HANDLE events[] = {d_.stopEvent, d_.wakeEvent, d_.readEvent, d_.writeEvent};
        const DWORD woke = WaitForMultipleObjects(writePending_ ? 4 : 3, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0)
            return false;
        if (woke == WAIT_FAILED) {
            lineFailed("wait", GetLastError());
            return false;
        }
        bool newBytes = false;
        bool sent = false;
        if (!takeRead(&newBytes))
            return false;
        purgeIfAsked(&newBytes);
        if (!takeWrite(&sent) || !startWrite())
            return false;
        if (!readPending_) {
            if (const DWORD err = startRead(); err != 0) {
                lineFailed("read", err);
                return false;
            }
        }
        if (newBytes)
            tellReceived();
        if (sent)
            tellSent();
        return true;
    }

    // The owner's thread hears of it through queued calls; a notification of
    // an earlier open that arrives late is ignored there.
    template <typename Call>
    void post(Call call)
    {
        QMetaObject::invokeMethod(
            d_.q,
            [&d = d_, generation = generation_, call] {
                Guarded("MSComm notification", [&] {
                    if (generation == d.generation && d.isOpen())
                        call();
                });
            },
            Qt::QueuedConnection);
    }

    void lineFailed(const char* what, DWORD error) { lineFailed(what, SystemMessage(error)); }
    void lineFailed(const char* what, const QString& why)
    {
        {
            std::lock_guard<std::mutex> guard(d_.lock);
            d_.failed = true;
            d_.failure = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), why);
            SetEvent(d_.dataEvent);   // wakes waitForInput
            // A purge asked for now is answered: the loop ends, and nothing is left to empty.
            if (d_.purgeRequested) {
                d_.purgeRequested = false;
                d_.purgeOk = false;
                SetEvent(d_.purgedEvent);
            }
        }
        post([&d = d_] { d.q->loseDevice(d.takeFailure()); });
    }

    // The line's error flags are cleared and logged; how many bytes wait
    // sizes the read (one when the driver cannot tell). 0, or why it failed.
    DWORD startRead()
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(d_.handle, &errors, &status))
            status.cbInQue = 0;
        else if (errors != 0)
            qCInfo(lcLink, "line errors 0x%lx on %s", errors, qPrintable(d_.openedDevice));
        readOv_ = OVERLAPPED{};
        readOv_.hEvent = d_.readEvent;
        readPending_ = true;
        if (ReadFile(d_.handle, readBuffer_, std::clamp<DWORD>(status.cbInQue, 1, kReadChunk), nullptr, &readOv_))
            return 0;   // done at once: its event is set, it is taken next turn
        const DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING)
            return 0;
        readPending_ = false;
        return e;
    }

    // The bytes of a read that ended; false when the line failed.
    bool takeRead(bool* newBytes)
    {
        if (!readPending_)
            return true;
        DWORD n = 0;
        if (GetOverlappedResult(d_.handle, &readOv_, &n, FALSE)) {
            readPending_ = false;
            // Guard: with no read timeouts a read ends only with a byte; one
            // that ends empty means the device has gone (Wine on a hung-up
            // pseudo-terminal), and reading on would spin.
            if (n == 0) {
                lineFailed("read", QStringLiteral("it ended with no byte: the device is gone"));
                return false;
            }
            std::lock_guard<std::mutex> guard(d_.lock);
            d_.received.append(readBuffer_, qsizetype(n));
            // Set with the bytes, under the lock, so that Input() taking them resets it after.
            SetEvent(d_.dataEvent);
            *newBytes = true;
            return true;
        }
        if (const DWORD err = GetLastError(); err != ERROR_IO_INCOMPLETE) {
            // An unplugged adapter: ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED,
            // or ERROR_OPERATION_ABORTED (only closing cancels our reads,
            // and then the loop has ended).
            readPending_ = false;
            lineFailed("read", err);
            return false;
        }
        return true;
    }

    // Before each request: what waits in the driver, what was read so far and
    // the read under way go (a late answer to an earlier request). The read
    // is cancelled and waited out, so no byte it took before the purge comes
    // after it; the loop starts the next one.
    void purgeIfAsked(bool* newBytes)
    {
        {
            std::lock_guard<std::mutex> guard(d_.lock);
            if (!d_.purgeRequested)
                return;
        }
        if (readPending_) {
            CancelIoEx(d_.handle, &readOv_);
            DWORD n = 0;
            GetOverlappedResult(d_.handle, &readOv_, &n, TRUE);   // done, or cancelled
            readPending_ = false;
        }
        std::lock_guard<std::mutex> guard(d_.lock);
        d_.purgeOk = PurgeComm(d_.handle, PURGE_RXCLEAR) != 0;
        d_.received.clear();
        ResetEvent(d_.dataEvent);
        *newBytes = false;
        d_.purgeRequested = false;
        SetEvent(d_.purgedEvent);
    }

    // A write that ended; sent once every byte is with the driver. False when the line failed.
    bool takeWrite(bool* sent)
    {
        if (!writePending_)
            return true;
        DWORD n = 0;
        if (GetOverlappedResult(d_.handle, &writeOv_, &n, FALSE)) {
            writePending_ = false;
            std::lock_guard<std::mutex> guard(d_.lock);
            if (n < DWORD(writing_.size()))   // cannot happen without write timeouts
                d_.toWrite.prepend(writing_.mid(qsizetype(n)));
            *sent = d_.toWrite.isEmpty();
            writing_.clear();
            return true;
        }
        if (const DWORD err = GetLastError(); err != ERROR_IO_INCOMPLETE) {
            writePending_ = false;
            lineFailed("write", err);
            return false;
        }
        return true;
    }

    // The bytes waiting to be written, when no write is pending; false when the line failed.
    bool startWrite()
    {
        if (writePending_)
            return true;
        {
            std::lock_guard<std::mutex> guard(d_.lock);
            writing_ = std::exchange(d_.toWrite, QByteArray());
        }
        if (writing_.isEmpty())
            return true;
        writeOv_ = OVERLAPPED{};
        writeOv_.hEvent = d_.writeEvent;
        writePending_ = true;
        if (!WriteFile(d_.handle, writing_.constData(), DWORD(writing_.size()), nullptr, &writeOv_)) {
            if (const DWORD err = GetLastError(); err != ERROR_IO_PENDING) {
                writePending_ = false;
                lineFailed("write", err);
                return false;
            }
        }
        return true;
    }

    // The receive notification, at most one on its way at a time.
    void tellReceived()
    {
        if (d_.dataPosted.exchange(true))
            return;
        post([&d = d_] {
            d.dataPosted = false;
            qsizetype waiting = 0;
            {
                std::lock_guard<std::mutex> guard(d.lock);
                waiting = d.received.size();
            }
            if (d.rThreshold > 0 && waiting >= d.rThreshold) {
                d.commEvent = kEvReceive;
                emit d.q->OnComm();
            }
        });
    }

    void tellSent()
    {
        post([&d = d_] {
            if (d.sThreshold > 0) {
                d.commEvent = kEvSend;
                emit d.q->OnComm();
            }
        });
    }

    // Closing or failed: the requests still pending end before their buffers go.
    void finishPending()
    {
        CancelIo(d_.handle);
        DWORD n = 0;
        if (readPending_)
            GetOverlappedResult(d_.handle, &readOv_, &n, TRUE);
        if (writePending_)
            GetOverlappedResult(d_.handle, &writeOv_, &n, TRUE);
    }

    Impl& d_;
    const quint64 generation_;
    OVERLAPPED readOv_{};
    OVERLAPPED writeOv_{};
    bool readPending_ = false;
    bool writePending_ = false;
    char readBuffer_[kReadChunk];
    QByteArray writing_;   // the bytes of the pending WriteFile, kept until it ends
};

void MSComm::Impl::runIo(quint64 openGeneration) { IoLoop(*this, openGeneration).run(); }

ControlState& MSComm::state() const { return *d; }

MSComm::MSComm(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) { d->q = this; }

MSComm::~MSComm()
{
    Guarded("~MSComm", [&] { d->closeHandle(); });
}

void MSComm::closePort() { d->closeHandle(); }

void MSComm::setOutBufferSize(int n) { d->outBufferSize = n; }
void MSComm::setInBufferSize(int n) { d->inBufferSize = n; }
void MSComm::setInputMode(int) {}

void MSComm::setInBufferCount(int n)
{
    if (n == 0)
        discardInput();
}

bool MSComm::discardInput()
{
    return Guarded("MSComm::discardInput", false, [&] {
        if (!d->isOpen())
            return false;
        {
            std::lock_guard<std::mutex> guard(d->lock);
            if (d->failed)
                return false;
            d->purgeRequested = true;
            ResetEvent(d->purgedEvent);
        }
        SetEvent(d->wakeEvent);
        // The I/O thread empties the driver's input (PurgeComm) and ours,
        // together with a read that ended meanwhile; it answers at once.
        if (WaitForSingleObject(d->purgedEvent, kPurgeWaitMs) == WAIT_OBJECT_0)
            return d->purgeOk.load();
        qCInfo(lcLink, "input of %s not discarded in time", qPrintable(d->openedDevice));
        return false;
    });
}

int MSComm::openPort()
{
    const auto target = d->openTarget(d->isOpen());
    if (!target)
        return d->lastError;
    const QString& device = target->device;
    const QString& where = target->where;
    if (!d->eventsMade())
        return d->fail(kErrOther, where, QStringLiteral("no event for overlapped I/O"));

    const HANDLE h = CreateFileW(SystemPath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const Refusal r = OpenRefusal(GetLastError(), device);
        return d->fail(r.error, where, r.detail);
    }
    // Guard: a named hold per port, as Windows' own refusal is missing under Wine.
    bool heldElsewhere = false;
    const HANDLE hold = HoldPort(device, &heldElsewhere);
    const auto closeBoth = [&] {
        if (hold)
            CloseHandle(hold);
        CloseHandle(h);
    };
    if (heldElsewhere) {
        closeBoth();
        return d->fail(kErrPortAlreadyOpen, where, QStringLiteral("held by another program of psu-panel's"));
    }
    if (const Refusal r = ConfigureLine(h, target->line, d->settings, d->inBufferSize, d->outBufferSize);
        r.error != kErrNone) {
        closeBoth();
        return d->fail(r.error, where, r.detail);
    }

    d->handle = h;
    d->hold = hold;
    for (HANDLE e : {d->readEvent, d->writeEvent, d->stopEvent, d->dataEvent, d->wakeEvent, d->purgedEvent})
        ResetEvent(e);
    d->opened(device);
    d->io = std::thread([impl = d.get(), generation = d->generation] { impl->runIo(generation); });
    return kErrNone;
}

bool MSComm::portOpen() const { return d->isOpen(); }

bool MSComm::waitForInput(int timeoutMs)
{
    return Guarded("MSComm::waitForInput", false, [&] {
        QDeadlineTimer deadline(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            if (!d->isOpen())
                return false;
            {
                std::lock_guard<std::mutex> guard(d->lock);
                if (!d->received.isEmpty())
                    return true;
            }
            if (const QString why = d->takeFailure(); !why.isEmpty()) {
                loseDevice(why);
                return false;
            }
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || WaitForSingleObject(d->dataEvent, DWORD(left)) == WAIT_FAILED)
                return false;
        }
    });
}

bool MSComm::Output(const QByteArray& bytes)
{
    return Guarded("MSComm::Output", false, [&] {
        if (!d->isOpen())
            return false;
        if (const QString why = d->takeFailure(); !why.isEmpty()) {
            loseDevice(why);
            return false;
        }
        if (bytes.isEmpty())
            return true;
        {
            // Bytes of an earlier call still on their way go first.
            std::lock_guard<std::mutex> guard(d->lock);
            d->toWrite.append(bytes);
        }
        SetEvent(d->wakeEvent);   // the I/O thread writes them now
        return true;
    });
}

QByteArray MSComm::Input()
{
    return Guarded("MSComm::Input", QByteArray(), [&] {
        if (!d->isOpen())
            return QByteArray();
        std::lock_guard<std::mutex> guard(d->lock);
        QByteArray taken;
        if (d->inputLen > 0) {
            taken = d->received.left(d->inputLen);
            d->received.remove(0, taken.size());
        } else {
            taken = std::exchange(d->received, QByteArray());
        }
        if (d->received.isEmpty() && !d->failed)
            ResetEvent(d->dataEvent);
        return taken;
    });
}

}   // namespace comlink
