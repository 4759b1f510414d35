// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded session against psu-sim with its faults: the window polls and
// the operator sends commands while the simulator is silent, garbles the
// CRC, answers with an exception, splits its reply, answers late and puts
// noise before it. Every row of the record file must say what the
// simulator's trace says it sent, accepted reads must carry the simulator's
// values, and the file must parse with a standard CSV reader (Python's csv).
// Then the cases of a record file that cannot be written on.
#include "panel/paneltools.h"
#include "panel/trendwindow.h"
#include "tests/support/panelfixture.h"
#include "tests/support/simprocess.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr int kWait = 10000;
const QString kHeader = QStringLiteral(
    "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received,step");
enum Column { Time, Request, Slave, Verdict, Reason, Vin, Vout, Iout, Cc, Cv, Output, Sent, Received, Step, Columns };

// The file as Python's csv module reads it; empty (and *error set) when it cannot.
QList<QStringList> ReadCsv(const QString& path, QString* error)
{
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import csv, json, sys\n"
                             "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                             "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
              path});
    if (!py.waitForFinished(kWait) || py.exitCode() != 0) {
        *error = QString::fromLocal8Bit(py.readAllStandardError());
        return {};
    }
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(py.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& f : row.toArray())
            fields << f.toString();
        rows << fields;
    }
    return rows;
}

// "rx=01 03 ... action=reply fault=none tx=01 03 ..." -> its fields.
struct TraceLine {
    QString rx, action, fault, tx;
};
TraceLine ParseTrace(const QString& line)
{
    TraceLine t;
    const auto field = [&line](const QString& name) {
        const qsizetype at = line.indexOf(name + u'=');
        if (at < 0)
            return QString();
        const qsizetype from = at + name.size() + 1;
        // Hex fields run to the next " key=" (they hold spaces themselves).
        static const QRegularExpression next(QStringLiteral(" [a-z]+="));
        const QRegularExpressionMatch m = next.match(line, from);
        return line.mid(from, m.hasMatch() ? m.capturedStart() - from : -1).trimmed();
    };
    t.rx = field(QStringLiteral("rx"));
    t.action = field(QStringLiteral("action"));
    t.fault = field(QStringLiteral("fault"));
    t.tx = field(QStringLiteral("tx"));
    return t;
}

// Register k of a read reply's hex text, as the window writes it: "24.00".
QString RegisterText(const QString& replyHex, int k)
{
    const QStringList bytes = replyHex.split(u' ', Qt::SkipEmptyParts);
    const int value = bytes.value(3 + 2 * k).toInt(nullptr, 16) * 256 + bytes.value(4 + 2 * k).toInt(nullptr, 16);
    return QStringLiteral("%1.%2").arg(value / 100).arg(value % 100, 2, 10, QLatin1Char('0'));
}

// The window and its tools against a running psu-sim at COM1.
struct Session {
    explicit Session(const QStringList& simArgs = {}) : sim(fx.dir.path(), simArgs)
    {
        qputenv("PSU_PANEL_COM1", sim.linkPath().toLocal8Bit());
        fx.w().showMessage = [this](const QString& m) {
            messages << m;
            details << fx.w().messageDetail;
            acquiringAtMessage << fx.w().Timer2->isActive();
        };
        tools = new PanelTools(fx.w());
    }
    frmmain& w() { return fx.w(); }

    // Waits for n more reply checks.
    bool checks(QSignalSpy& spy, int n)
    {
        const int want = int(spy.size()) + n;
        QDeadlineTimer deadline(kWait + n * 500);
        while (spy.size() < want && !deadline.hasExpired())
            spy.wait(int(std::max<qint64>(1, deadline.remainingTime())));
        return spy.size() >= want;
    }
    // Acquisition stopped and no check pending, so a command's check is its own.
    bool idle()
    {
        if (w().Command_OK3->text() == kCaptionStop)
            w().Command_OK3_Click();
        QDeadlineTimer deadline(kWait);
        while (w().Timer1->isActive() && !deadline.hasExpired())
            QTest::qWait(10);
        return !w().Timer1->isActive();
    }

    PanelFixture fx;
    SimProcess sim;
    PanelTools* tools = nullptr;
    QStringList messages;
    QStringList details;
    QList<bool> acquiringAtMessage;
};

}   // namespace

class TestRecordSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<protocol::ReplyCheck>(); }
    void faultsAgainstTheTrace();
    void writeFailureMidSession();
    void recordFileGoneMidSession_data();
    void recordFileGoneMidSession();
};

void TestRecordSession::faultsAgainstTheTrace()
{
    Session s;
    QVERIFY2(s.sim.isReady(), qPrintable(s.sim.errorString()));
    const QString path = s.fx.dir.filePath("session.csv");
    QVERIFY(s.tools->startRecording(path));
    QSignalSpy spy(&s.w(), &frmmain::replyChecked);

    s.w().Command1_Click();
    QVERIFY(s.w().IsConnected());

    // Polling through each fault the simulator can answer a poll with.
    s.w().Command_OK3_Click();
    QCOMPARE(s.w().Command_OK3->text(), kCaptionStop);
    for (const char* fault : {"none", "silent", "badcrc", "exception", "split", "noise", "none"}) {
        QVERIFY(s.sim.command(QStringLiteral("fault %1").arg(fault)));
        QVERIFY2(s.checks(spy, 3), fault);
    }
    QVERIFY(s.sim.command("load 12"));
    QVERIFY(s.checks(spy, 3));
    // Opening and closing the trend window leaves acquisition running.
    s.tools->showTrend();
    QVERIFY(s.checks(spy, 2));
    s.tools->trendWindow()->close();
    QVERIFY(s.checks(spy, 2));
    QCOMPARE(s.w().Command_OK3->text(), kCaptionStop);
    QVERIFY(s.w().Timer2->isActive());
    QVERIFY(s.idle());

    // Operator commands, one of them answered late: its bytes come after the
    // check and are waited for, so the next command's reply is its own.
    s.w().Text3->setText("1.5");
    s.w().Text4->setText("12");
    s.w().Command2_Click();
    QVERIFY(s.checks(spy, 1));
    s.w().Command5_Click();
    QVERIFY(s.checks(spy, 1));
    s.w().Command3_Click();
    QVERIFY(s.checks(spy, 1));
    QVERIFY(s.sim.command("fault late"));
    s.w().Command3_Click();
    QVERIFY(s.checks(spy, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!s.w().ReceiveHex.empty(), kWait);
    QVERIFY(s.sim.command("fault exception"));
    s.w().Command5_Click();
    QVERIFY(s.checks(spy, 1));
    QVERIFY(s.sim.command("fault none"));
    s.w().Command3_Click();
    QVERIFY(s.checks(spy, 1));
    QVERIFY(s.messages.isEmpty());
    s.tools->stopRecording();

    // The file, read by Python's csv module.
    QString error;
    const QList<QStringList> rows = ReadCsv(path, &error);
    QVERIFY2(!rows.isEmpty(), qPrintable(error));
    QCOMPARE(rows[0].join(u','), kHeader);
    QCOMPARE(rows.size() - 1, spy.size());

    const QStringList trace = s.sim.trace();
    QCOMPARE(trace.size(), rows.size() - 1);
    QMap<QString, int> seen;   // verdicts met, by fault
    int acceptedReads = 0;
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList& row = rows[i];
        const TraceLine t = ParseTrace(trace[i - 1]);
        const QString where = QStringLiteral("row %1: %2 | %3").arg(i).arg(row.join(u','), trace[i - 1]);
        QVERIFY2(row.size() == Columns, qPrintable(where));
        QVERIFY2(QDateTime::fromString(row[Time], Qt::ISODateWithMs).isValid(), qPrintable(where));
        // The transcripts without the window's trailing space.
        QVERIFY2(row[Sent] == t.rx, qPrintable(where));

        QString verdict = QStringLiteral("ok");
        QString reason;
        QString received = t.tx;
        if (t.fault == "silent") {
            verdict = "error", reason = "no-reply";
        } else if (t.fault == "late") {
            verdict = "error", reason = "no-reply", received.clear();   // it came after the check
        } else if (t.fault == "badcrc" || t.fault == "noise") {
            verdict = "error", reason = "bad-crc";
        } else if (t.action == "exception") {
            verdict = "error", reason = "exception-" + t.tx.section(u' ', 2, 2);
        } else {
            QVERIFY2(t.action == "reply" && (t.fault == "none" || t.fault == "split"), qPrintable(where));
        }
        QVERIFY2(row[Verdict] == verdict, qPrintable(where));
        QVERIFY2(row[Reason] == reason, qPrintable(where));
        QVERIFY2(row[Received] == received, qPrintable(where));
        ++seen[t.fault + '/' + row[Reason]];

        const QString kind = row[Request];
        const QStringList rx = t.rx.split(u' ');
        QVERIFY2(row[Slave] == QString::number(rx[0].toInt(nullptr, 16)), qPrintable(where));
        if (kind == "read" && verdict == "ok") {
            ++acceptedReads;
            const QStringList values{RegisterText(t.tx, 0), RegisterText(t.tx, 1),
                                     RegisterText(t.tx, 2), RegisterText(t.tx, 3),
                                     RegisterText(t.tx, 4), RegisterText(t.tx, 5) == "0.01" ? "ON" : "OFF"};
            QVERIFY2(row.mid(Vin, 6) == values, qPrintable(where));
        } else if (kind == "set") {
            QVERIFY2(rx[1] == "10", qPrintable(where));
            QVERIFY2(row[Cc] == "1.50" && row[Cv] == "12.00", qPrintable(where));
        } else if (kind == "output") {
            QVERIFY2(rx[1] == "06", qPrintable(where));
            QVERIFY2(row[Output] == (rx[5] == "01" ? "ON" : "OFF"), qPrintable(where));
        } else {
            QVERIFY2(kind == "read" && rx[1] == "03", qPrintable(where));
            QVERIFY2(row.mid(Vin, 6).join(QString()).isEmpty(), qPrintable(where));
        }
    }
    // Every fault was met.
    for (const char* key : {"none/", "split/", "silent/no-reply", "late/no-reply", "badcrc/bad-crc", "noise/bad-crc",
                            "exception/exception-02"})
        QVERIFY2(seen.contains(key), key);
    QVERIFY(acceptedReads >= 8);

    // The last read carries what the simulator holds now.
    const QString state = s.sim.state();
    const QStringList& last = rows.last();
    QVERIFY2(state.contains(QStringLiteral("vout=%1 ").arg(QString(last[Vout]).remove('.').toInt())),
             qPrintable(state));
    QCOMPARE(last[Vout], s.w().AI_SHOW[1]->text().chopped(1));
    QCOMPARE(last[Iout], s.w().AI_SHOW[2]->text().chopped(1));

    // The trend window got a reading per accepted read and a break per failure.
    const TrendRing& ring = s.tools->trendWindow()->ring();
    std::size_t gaps = 0;
    for (std::size_t i = 0; i < ring.size(); ++i)
        gaps += ring.at(i).isGap();
    QCOMPARE(int(ring.size() - gaps), acceptedReads);
    // Failed checks in a row make one break: polling silent to exception, noise, late to exception.
    QCOMPARE(gaps, std::size_t(3));
}

// A write that fails while polling (the file size limit stands in for a full
// disk): acquisition stops, then one message; the rows so far are whole; the
// window goes on polling when asked, without recording.
void TestRecordSession::writeFailureMidSession()
{
    Session s;
    QVERIFY2(s.sim.isReady(), qPrintable(s.sim.errorString()));
    const QString path = s.fx.dir.filePath("full.csv");
    QVERIFY(s.tools->startRecording(path));
    QSignalSpy spy(&s.w(), &frmmain::replyChecked);
    s.w().Command1_Click();
    s.w().Command_OK3_Click();
    QVERIFY(s.checks(spy, 3));

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = rlim_t(QFileInfo(path).size() + 40);   // less than one more row
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!s.messages.isEmpty(), kWait);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(s.messages, QStringList{kMsgRecordFailed});
    QVERIFY2(s.details[0].contains(path), qPrintable(s.details[0]));
    QCOMPARE(s.acquiringAtMessage, QList<bool>{false});
    QCOMPARE(s.w().Command_OK3->text(), kCaptionAcquire);
    QVERIFY(!s.tools->isRecording());
    QVERIFY(!s.tools->recordAction()->isChecked());
    QVERIFY(!s.w().Message_Show->toolTip().contains(path));

    QString error;
    const QList<QStringList> rows = ReadCsv(path, &error);
    QVERIFY2(!rows.isEmpty(), qPrintable(error));
    QCOMPARE(rows[0].join(u','), kHeader);
    QVERIFY(rows.size() >= 4);
    for (const QStringList& row : rows.mid(1))
        QCOMPARE(row.size(), int(Columns));
    QVERIFY(QFile(path).open(QIODevice::ReadOnly));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().endsWith('\n'));
    const qint64 size = QFileInfo(path).size();

    // The window goes on: polling again, no more messages, nothing written.
    s.w().Command_OK3_Click();
    QVERIFY(s.checks(spy, 3));
    QCOMPARE(s.w().Message_Show->toPlainText(), QStringLiteral("通讯数据正常！"));
    QCOMPARE(s.messages.size(), 1);
    QCOMPARE(QFileInfo(path).size(), size);
}

// The record file deleted, moved away or replaced while polling: the next
// row notices, acquisition stops, then one message says so; the window goes
// on without recording, and nothing is written to whatever now has the name.
void TestRecordSession::recordFileGoneMidSession_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("moved away") << "moved";
    QTest::newRow("replaced by another file") << "replaced";
}

void TestRecordSession::recordFileGoneMidSession()
{
    QFETCH(QString, what);
    Session s;
    QVERIFY2(s.sim.isReady(), qPrintable(s.sim.errorString()));
    const QString path = s.fx.dir.filePath("gone.csv");
    const QString moved = s.fx.dir.filePath("moved.csv");
    QVERIFY(s.tools->startRecording(path));
    QSignalSpy spy(&s.w(), &frmmain::replyChecked);
    s.w().Command1_Click();
    s.w().Command_OK3_Click();
    QVERIFY(s.checks(spy, 3));

    const QByteArray other = "somebody else's file\n";
    if (what == "moved") {
        QVERIFY(QFile::rename(path, moved));
    } else {
        QVERIFY(QFile::remove(path));
        if (what == "replaced") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(other);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!s.messages.isEmpty(), kWait);
    QCOMPARE(s.messages, QStringList{QStringLiteral("记录文件已被删除或移走，记录已停止！")});
    QVERIFY2(s.details[0].contains(path), qPrintable(s.details[0]));
    QCOMPARE(s.acquiringAtMessage, QList<bool>{false});
    QCOMPARE(s.w().Command_OK3->text(), kCaptionAcquire);
    QVERIFY(!s.tools->isRecording());
    QVERIFY(!s.tools->recordAction()->isChecked());
    QVERIFY(!s.w().Message_Show->toolTip().contains(path));

    if (what == "moved") {
        // The rows went with the file, whole.
        QString error;
        const QList<QStringList> rows = ReadCsv(moved, &error);
        QVERIFY2(rows.size() >= 4, qPrintable(error));
        QCOMPARE(rows[0].join(u','), kHeader);
        for (const QStringList& row : rows.mid(1))
            QCOMPARE(row.size(), int(Columns));
        QVERIFY(!QFile::exists(path));
    } else if (what == "replaced") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), other);
    } else {
        QVERIFY(!QFile::exists(path));
    }

    // The window goes on: polling again, no more messages.
    s.w().Command_OK3_Click();
    QVERIFY(s.checks(spy, 3));
    QCOMPARE(s.w().Message_Show->toPlainText(), QStringLiteral("通讯数据正常！"));
    QCOMPARE(s.messages.size(), 1);
}

QTEST_MAIN(TestRecordSession)
#include "test_record_session.moc"
