// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package, as a user receives it: made with CPack from this build
// tree (or the one named by PSU_DEB), unpacked with dpkg-deb -x, its files
// and control fields checked, its programs run from the unpacked tree, its
// desktop entry, AppStream metadata, manual pages and systemd unit validated
// by Debian's own tools.
#include "version.h"
#include "tests/support/readfile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef PSU_CPACK_CONFIG
#error "PSU_CPACK_CONFIG must name the build tree's CPackConfig.cmake"
#endif

namespace {

constexpr int kToolTimeoutMs = 120000;   // cpack strips and runs dpkg-shlibdeps
constexpr int kRunTimeoutMs = 20000;
const QString kAppId = QStringLiteral("org.psupanel.PsuPanel");
const QString kNoDisplayLine = QStringLiteral("psu-panel: no display: set DISPLAY, or run under xvfb-run\n");
const QString kUnit = QStringLiteral("lib/systemd/system/psuctl-serve@.service");
constexpr double kMaxExposure = 2.5;   // systemd-analyze security's "OK"

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
    bool finished = false;
};

Run RunTool(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
            const QString& workDir = QString(), int timeoutMs = kRunTimeoutMs)
{
    Run r;
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForStarted(kRunTimeoutMs)) {
        r.err = p.errorString();
        return r;
    }
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();   // our own child, by its handle
        p.waitForFinished(kRunTimeoutMs);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QString Describe(const Run& r)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(r.exitCode).arg(r.out, r.err);
}

QString Tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// A file descriptor of our own, closed with its owner.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The value of a unit file's KEY= line ("" when it has none).
QByteArray UnitValue(const QByteArray& unit, const QByteArray& key)
{
    for (const QByteArray& line : unit.split('\n'))
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    return {};
}

}   // namespace

class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fileName();
    void controlFields();
    void files_data();
    void files();
    void noServiceEnabled();
    void versions_data();
    void versions();
    void noDisplay_data();
    void noDisplay();
    void desktopEntryValid();
    void metainfoValid();
    void unitVerifies();
    void unitExposure();
    void unitRestarts_data();
    void unitRestarts();
    void manPages_data();
    void manPages();

private:
    // A path inside the unpacked tree, under the installation prefix.
    QString unpacked(const QString& relative) const
    {
        return root_.path() + QStringLiteral(PSU_INSTALL_PREFIX) + u'/' + relative;
    }
    QString field(const char* name) const;

    QTemporaryDir work_;
    QTemporaryDir root_;
    QString deb_;
};

void TestPackage::initTestCase()
{
    QVERIFY(work_.isValid() && root_.isValid());
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg"})
        QVERIFY2(!Tool(tool).isEmpty(), tool);
    deb_ = qEnvironmentVariable("PSU_DEB");
    if (deb_.isEmpty()) {
        const Run made = RunTool(
            Tool("cpack"),
            {QStringLiteral("--config"), QStringLiteral(PSU_CPACK_CONFIG), QStringLiteral("-B"), work_.path()},
            QProcessEnvironment::systemEnvironment(), work_.path(), kToolTimeoutMs);
        QVERIFY2(made.finished && made.exitCode == 0, qPrintable(Describe(made)));
        const QStringList debs = QDir(work_.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        deb_ = QDir(work_.path()).filePath(debs.first());
    }
    const Run x = RunTool(Tool("dpkg-deb"), {QStringLiteral("-x"), deb_, root_.path()});
    QVERIFY2(x.exitCode == 0, qPrintable(Describe(x)));
}

QString TestPackage::field(const char* name) const
{
    return RunTool(Tool("dpkg-deb"), {QStringLiteral("-f"), deb_, QString::fromLatin1(name)}).out.trimmed();
}

void TestPackage::fileName()
{
    const QString arch = RunTool(Tool("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
    QVERIFY(!arch.isEmpty());
    QCOMPARE(QFileInfo(deb_).fileName(), QStringLiteral("psu-panel_%1_%2.deb").arg(QStringLiteral(PSU_VERSION), arch));
}

void TestPackage::controlFields()
{
    QCOMPARE(field("Package"), QStringLiteral("psu-panel"));
    QCOMPARE(field("Version"), QStringLiteral(PSU_VERSION));
    QCOMPARE(field("Recommends"), QStringLiteral("fonts-noto-cjk, qt6-translations-l10n, rpcbind"));
    // Depends come from the binaries (dpkg-shlibdeps), not from a hand-made list.
    const QString depends = field("Depends");
    for (const char* lib : {"libc6", "libqt6core6", "libqt6widgets6", "libqt6serialport6", "libmodbus5"})
        QVERIFY2(depends.contains(QString::fromLatin1(lib) + QStringLiteral(" (>=")), qPrintable(depends));
}

void TestPackage::files_data()
{
    QTest::addColumn<QString>("path");   // under the prefix
    QTest::addColumn<bool>("executable");
    const QStringList programs{"psu-panel", "psu-sim", "psuctl"};
    for (const QString& p : programs)
        QTest::newRow(qPrintable(p)) << QStringLiteral("bin/") + p << true;
    const QStringList data{
        QStringLiteral("share/applications/%1.desktop").arg(kAppId),
        QStringLiteral("share/icons/hicolor/scalable/apps/psu-panel.svg"),
        QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId),
        "share/man/man1/psu-panel.1.gz",
        "share/man/man1/psu-sim.1.gz",
        "share/man/man1/psuctl.1.gz",
        "share/doc/psu-panel/README.md",
        "share/doc/psu-panel/docs/psuctl.md",
        "share/doc/psu-panel/LICENSE",
        "share/doc/psu-panel/copyright",
        "share/doc/psu-panel/changelog.gz",
        "lib/systemd/system/psuctl-serve@.service",
    };
    for (const QString& d : data)
        QTest::newRow(qPrintable(d)) << d << false;
}

void TestPackage::files()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(unpacked(path));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    QVERIFY(info.size() > 0);
    QCOMPARE(info.isExecutable(), executable);
}

// Installed, not enabled: no link in /etc, no maintainer script that enables.
void TestPackage::noServiceEnabled()
{
    QVERIFY(!QFileInfo::exists(root_.filePath(QStringLiteral("etc"))));
    const Run control = RunTool(Tool("dpkg-deb"), {QStringLiteral("-I"), deb_});
    QVERIFY(!control.out.contains(QStringLiteral("postinst")));
    const QByteArray unit = readFile(unpacked(kUnit));
    // Loopback only, also where an instance's PSUCTL_LISTEN names another
    // address: opening it to the network takes a drop-in of its own.
    for (const char* line :
         {"DynamicUser=yes", "SupplementaryGroups=dialout", "ProtectSystem=strict", "PrivateTmp=yes",
          "NoNewPrivileges=yes", "IPAddressAllow=localhost", "IPAddressDeny=any", "WantedBy=multi-user.target"})
        QVERIFY2(unit.contains(QByteArray("\n") + line + '\n'), line);
    // Each instance's own listening address and options, from its own file.
    QVERIFY(unit.contains("\nEnvironment=PSUCTL_LISTEN=127.0.0.1:5025\n"
                          "EnvironmentFile=-/etc/default/psuctl-serve-%i\n"));
    QVERIFY(unit.contains("\nExecStart=" + QFile::encodeName(unpacked(QString())).mid(root_.path().size())
                          + "bin/psuctl --port /dev/%I $PSUCTL_OPTIONS serve --listen ${PSUCTL_LISTEN} "
                            "--http ${PSUCTL_HTTP} --vxi11 ${PSUCTL_VXI11} $PSUCTL_SERVE\n"));
}

void TestPackage::versions_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("psu-panel") << "psu-panel";
    QTest::newRow("psuctl") << "psuctl";
    QTest::newRow("psu-sim") << "psu-sim";
}

void TestPackage::versions()
{
    QFETCH(QString, program);
    // No display needed for --version.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    const Run r = RunTool(unpacked(QStringLiteral("bin/") + program), {QStringLiteral("--version")}, env);
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(Describe(r)));
    QVERIFY2(r.out.contains(QStringLiteral(PSU_VERSION)), qPrintable(Describe(r)));
}

// Without a display the panel says so in one line and exits non-zero,
// whether X11 is Qt's default or asked for.
void TestPackage::noDisplay_data()
{
    QTest::addColumn<QString>("platform");   // QT_QPA_PLATFORM; unset when empty
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing set") << "" << QStringList();
    QTest::newRow("QT_QPA_PLATFORM=xcb") << "xcb" << QStringList();
    QTest::newRow("-platform xcb") << "" << QStringList{"-platform", "xcb"};
}

void TestPackage::noDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    const Run r = RunTool(unpacked(QStringLiteral("bin/psu-panel")), args, env, work_.path());
    QVERIFY2(r.finished, qPrintable(Describe(r)));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, kNoDisplayLine);
    QCOMPARE(r.out, QString());
    QVERIFY(!QFileInfo::exists(QDir(work_.path()).filePath(QStringLiteral("com.txt"))));
}

void TestPackage::desktopEntryValid()
{
    const QString tool = Tool("desktop-file-validate");
    QVERIFY2(!tool.isEmpty(), "needs desktop-file-validate (Debian: desktop-file-utils)");
    const QString file = unpacked(QStringLiteral("share/applications/%1.desktop").arg(kAppId));
    const Run r = RunTool(tool, {file});
    QVERIFY2(r.exitCode == 0 && r.out.isEmpty() && r.err.isEmpty(), qPrintable(Describe(r)));
    const QByteArray entry = readFile(file);
    QVERIFY(entry.contains("\nExec=psu-panel --user-settings\n"));   // com.txt beside devices.conf
    QVERIFY(entry.contains("\nIcon=psu-panel\n"));                   // the SVG in hicolor/scalable/apps
}

void TestPackage::metainfoValid()
{
    const QString tool = Tool("appstreamcli");
    QVERIFY2(!tool.isEmpty(), "needs appstreamcli (Debian: appstream)");
    const QString file = unpacked(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId));
    // --no-net: nothing is fetched, so the test runs offline.
    const Run r = RunTool(tool,
                          {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--no-color"), file});
    QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
    const QByteArray xml = readFile(file);
    QVERIFY(xml.contains("<release version=\"" PSU_VERSION "\""));
    QVERIFY(xml.contains("<project_license>GPL-3.0-or-later</project_license>"));
}

// systemd-analyze verify, on the template and on instances. It checks that
// the program exists: the copy verified here runs the unpacked psuctl; the
// manual page of Documentation= is looked up in the unpacked tree.
void TestPackage::unitVerifies()
{
    const QString tool = Tool("systemd-analyze");
    QVERIFY2(!tool.isEmpty(), "needs systemd-analyze (Debian: systemd)");
    QByteArray unit = readFile(unpacked(kUnit));
    QVERIFY(!unit.isEmpty());
    const QByteArray installed = QFile::encodeName(unpacked(QString())).mid(root_.path().size()) + "bin/psuctl ";
    QVERIFY(unit.contains(installed));
    const QString program = unpacked(QStringLiteral("bin/psuctl"));
    unit.replace(installed, QFile::encodeName(program) + ' ');
    QTemporaryDir units;
    QFile copy(units.filePath(QStringLiteral("psuctl-serve@.service")));
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(unit) == unit.size());
    copy.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANPATH"), unpacked(QStringLiteral("share/man")));
    // The template, an adapter's kernel name, and a stable name escaped as
    // systemd-escape writes /dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0.
    const QStringList names{
        QStringLiteral("psuctl-serve@.service"), QStringLiteral("psuctl-serve@ttyUSB0.service"),
        QStringLiteral("psuctl-serve@serial-by\\x2did-usb\\x2dMaker_Adapter_A1\\x2dif00\\x2dport0.service")};
    for (const QString& name : names) {
        const Run r = RunTool(tool, {QStringLiteral("verify"), units.filePath(name)}, env, units.path());
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty() && r.out.isEmpty(), qPrintable(name + u'\n' + Describe(r)));
    }
}

// systemd-analyze security, offline, on an instance of the installed unit.
void TestPackage::unitExposure()
{
    const QString tool = Tool("systemd-analyze");
    QVERIFY2(!tool.isEmpty(), "needs systemd-analyze (Debian: systemd)");
    QTemporaryDir units;
    QVERIFY(QFile::copy(unpacked(kUnit), units.filePath(QStringLiteral("psuctl-serve@.service"))));
    const Run r = RunTool(tool,
                          {QStringLiteral("security"), QStringLiteral("--offline=yes"), QStringLiteral("--no-pager"),
                           QStringLiteral("psuctl-serve@ttyUSB0.service")},
                          QProcessEnvironment::systemEnvironment(), units.path());
    QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
    static const QRegularExpression overall(QStringLiteral("Overall exposure level for [^:]+: ([0-9]+\\.[0-9]+) "));
    const QRegularExpressionMatch m = overall.match(r.out);
    QVERIFY2(m.hasMatch(), qPrintable(Describe(r)));
    QStringList exposed;   // what adds to the figure, for the failure message
    for (const QString& line : r.out.split(u'\n'))
        if (line.startsWith(QStringLiteral("\u2717")) || line.startsWith(QStringLiteral("\u2192")))
            exposed += line.simplified();
    QVERIFY2(m.captured(1).toDouble() <= kMaxExposure, qPrintable(exposed.join(u'\n')));
}

// The unit gives up on psuctl serve's configuration errors and tries a missing
// or busy device again: RestartPreventExitStatus= names exactly the statuses
// the installed psuctl gives for them.
void TestPackage::unitRestarts_data()
{
    QTest::addColumn<QString>("listen");   // "busy": a port another socket holds
    QTest::addColumn<bool>("device");      // a pseudo-terminal, else a missing device
    QTest::addColumn<bool>("restarted");
    QTest::newRow("usage error: --listen not HOST:PORT") << "localhost" << true << false;
    QTest::newRow("cannot listen: address in use") << "busy" << true << false;
    QTest::newRow("device missing") << "127.0.0.1:0" << false << true;
}

void TestPackage::unitRestarts()
{
    QFETCH(QString, listen);
    QFETCH(bool, device);
    QFETCH(bool, restarted);
    const QByteArray unit = readFile(unpacked(kUnit));
    QCOMPARE(UnitValue(unit, "Restart"), QByteArray("on-failure"));
    QList<int> prevented;
    for (const QByteArray& status : UnitValue(unit, "RestartPreventExitStatus").split(' '))
        if (!status.isEmpty())
            prevented += status.toInt();
    QVERIFY(!prevented.isEmpty());

    Fd busy;
    if (listen == QStringLiteral("busy")) {
        busy.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        QVERIFY(busy.fd >= 0 && ::bind(busy.fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(busy.fd, 1) == 0
                && ::getsockname(busy.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
        listen = QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port));
    }
    Fd master;
    QString port = work_.filePath(QStringLiteral("no-such-device"));
    if (device) {
        master.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master.fd >= 0 && ::grantpt(master.fd) == 0 && ::unlockpt(master.fd) == 0);
        port = QString::fromLocal8Bit(::ptsname(master.fd));
    }
    const Run r = RunTool(
        unpacked(QStringLiteral("bin/psuctl")),
        {QStringLiteral("--port"), port, QStringLiteral("serve"), QStringLiteral("--listen"), listen});
    QVERIFY2(r.finished && r.exitCode > 0, qPrintable(Describe(r)));
    QVERIFY2(prevented.contains(r.exitCode) != restarted, qPrintable(Describe(r)));
}

// Every manual page renders without a warning, and each tagged paragraph's
// tag is whole: .TP takes one input line as the tag, so a tag spread over
// several lines shows "poll [--interval" with "MS] ..." in the paragraph.
void TestPackage::manPages_data()
{
    QTest::addColumn<QString>("page");
    for (const char* page : {"psu-panel", "psu-sim", "psuctl"})
        QTest::newRow(page) << QString::fromLatin1(page);
}

void TestPackage::manPages()
{
    QFETCH(QString, page);
    const QString man = Tool("man");
    QVERIFY2(!man.isEmpty(), "needs man (Debian: man-db)");
    const QString file = unpacked(QStringLiteral("share/man/man1/%1.1.gz").arg(page));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LC_ALL"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));   // the pages show the window's Chinese texts
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const Run rendered = RunTool(man, {QStringLiteral("--warnings"), QStringLiteral("-l"), file}, env);
    QVERIFY2(rendered.exitCode == 0 && rendered.err.isEmpty() && !rendered.out.isEmpty(),
             qPrintable(Describe(rendered)));

    const Run source = RunTool(Tool("gzip"), {QStringLiteral("-dc"), file});
    QVERIFY2(source.exitCode == 0, qPrintable(Describe(source)));
    static const QRegularExpression namedChar(QStringLiteral("\\\\\\[[^\\]]*\\]"));   // \[em] and the like
    const QStringList lines = source.out.split(u'\n');
    int tags = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != QStringLiteral(".TP"))
            continue;
        ++tags;
        QString tag = lines[i + 1];
        tag.remove(namedChar);
        QVERIFY2(tag.count(u'[') == tag.count(u']'),
                 qPrintable(QStringLiteral("line %1: %2").arg(i + 2).arg(lines[i + 1])));
    }
    QVERIFY(tags > 0);
}

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
