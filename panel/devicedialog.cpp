// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/devicedialog.h"
#include "files/devicesfile.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The order matches the cells built in fillTable(), and kStableNameColumn is a position in this
// list.
const QStringList kColumns{QStringLiteral("设备"), QStringLiteral("稳定名称 (/dev/serial/by-id)"),
                           QStringLiteral("描述"), QStringLiteral("制造商"), QStringLiteral("序列号")};
constexpr int kStableNameColumn = 1;
#ifdef Q_OS_WIN
// Windows names its ports COMn and has no stable names beside them.
const QString kDefaultDevice = QStringLiteral("COMn");
constexpr bool kStableNames = false;
#else
const QString kDefaultDevice = QStringLiteral("/dev/ttyUSB{n-1}");
constexpr bool kStableNames = true;
#endif

constexpr int kChoiceChars = 48;   // wide enough for most by-id names
constexpr int kCellPadding = 8;    // room on each side of a cell's text

// Turns a port number into an array position: COM1 is 0, COM9 is 8. It checks no range, so callers
// with an outside number test it first.
int Index(int port) { return port - comlink::kFirstPort; }

// Where a device name leads, for telling two names of one device apart.
QString Target(const QString& path)
{
    // Links are resolved, so a by-id name and the device it points to compare equal. The canonical
    // path is empty when nothing exists there; the name as given is compared then.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

}   // namespace

// Builds all widgets first, then lists the devices, fills the table and boxes, and selects the
// saved assignments. The order matters: choose() needs filled boxes, and showOpens(), which its
// signal can trigger, touches the box and label of all the ports.
DeviceDialog::DeviceDialog(DeviceLister listDevices, QWidget* parent)
    : QDialog(parent), listDevices_(std::move(listDevices))
{
    setObjectName(QStringLiteral("DeviceDialog"));
    setWindowTitle(QStringLiteral("串口设备"));

    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("现有的串口设备（插拔时自动更新）："), this));
    deviceTable = new QTableWidget(0, int(kColumns.size()), this);
    deviceTable->setObjectName(QStringLiteral("deviceTable"));
    deviceTable->setHorizontalHeaderLabels(kColumns);
    deviceTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    deviceTable->verticalHeader()->hide();
    // Every column as wide as its text; the stable name takes what is left
    // and is shortened in its middle when that is not enough (its tooltip
    // has it whole), so description and manufacturer are never squeezed.
    QHeaderView* header = deviceTable->horizontalHeader();
    // With the stable names hidden no other column stretches, so the last one takes the spare
    // width.
    header->setStretchLastSection(!kStableNames);
    for (int col = 0; col < int(kColumns.size()); ++col)
        header->setSectionResizeMode(
            col, col == kStableNameColumn && kStableNames ? QHeaderView::Stretch : QHeaderView::Interactive);
    deviceTable->setTextElideMode(Qt::ElideMiddle);
    deviceTable->setWordWrap(false);
    deviceTable->setColumnHidden(kStableNameColumn, !kStableNames);
    top->addWidget(deviceTable, 1);

    top->addWidget(new QLabel(QStringLiteral("每个串口号打开的设备（环境变量 PSU_PANEL_COMn 优先，"
                                             "未分配时为 %1）：")
                                  .arg(kDefaultDevice),
                              this));
    auto* grid = new QGridLayout;
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n) {
        const int i = Index(n);
        auto* label = new QLabel(QStringLiteral("COM%1").arg(n), this);
        assignment[i] = new QComboBox(this);
        assignment[i]->setObjectName(QStringLiteral("assignCOM%1").arg(n));
        // The width follows kChoiceChars instead of the longest entry, so a long device name does
        // not widen the dialog.
        assignment[i]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        assignment[i]->setMinimumContentsLength(kChoiceChars);
        label->setBuddy(assignment[i]);
        opens[i] = new QLabel(this);
        opens[i]->setObjectName(QStringLiteral("opensCOM%1").arg(n));
        grid->addWidget(label, i, 0);
        grid->addWidget(assignment[i], i, 1);
        grid->addWidget(opens[i], i, 2);
        connect(assignment[i], &QComboBox::currentIndexChanged, this, &DeviceDialog::showOpens);
    }
    grid->setColumnStretch(1, 1);
    top->addLayout(grid);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &DeviceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DeviceDialog::reject);
    top->addWidget(buttons);

    // Without a lister the dialog still works, with an empty table and the default entry in each
    // box.
    shown_ = listDevices_ ? listDevices_() : QList<comlink::SerialDevice>{};
    fillTable();
    fillChoices();
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
        choose(n, files::SavedDevice(n));
    // Needed although the boxes are connected to it: choosing the entry that is already current
    // emits no signal, so with only defaults saved nothing would have filled the labels.
    showOpens();

    poll_ = new QTimer(this);
    poll_->setInterval(kRefreshMs);
    connect(poll_, &QTimer::timeout, this, &DeviceDialog::refresh);
    poll_->start();
    showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    resize(900, 560);
}

// Runs at each timer tick. An unchanged list leaves table and boxes alone, so a selection or an
// opened drop-down is not disturbed; a changed one rebuilds both and puts the choices back.
void DeviceDialog::refresh()
{
    QList<comlink::SerialDevice> now = listDevices_ ? listDevices_() : QList<comlink::SerialDevice>{};
    if (now == shown_) {
        showOpens();   // presence of an assigned device may have changed
        return;
    }
    // Read before fillChoices() clears the boxes. Device names are kept instead of positions,
    // because a device plugged in or removed shifts the entries.
    std::array<QString, kPortCount> kept;
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
        kept[Index(n)] = chosen(n);
    shown_ = std::move(now);
    fillTable();
    fillChoices();
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
        choose(n, kept[Index(n)]);
    showOpens();
}

void DeviceDialog::fillTable()
{
    // Drops surplus rows when devices have gone; in the rows that stay, setItem() replaces and
    // deletes the old items. The table owns the new ones.
    deviceTable->setRowCount(int(shown_.size()));
    for (int row = 0; row < shown_.size(); ++row) {
        const comlink::SerialDevice& d = shown_[row];
        const QStringList cells{d.path, d.stableName, d.description, d.manufacturer, d.serialNumber};
        for (int col = 0; col < cells.size(); ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            item->setToolTip(cells[col]);
            deviceTable->setItem(row, col, item);
        }
    }
    // Each column but the stretching one as wide as its widest text, with room.
    QHeaderView* header = deviceTable->horizontalHeader();
    const QFontMetrics metrics(deviceTable->font());
    for (int col = 0; col < int(kColumns.size()); ++col) {
        if (header->sectionResizeMode(col) == QHeaderView::Stretch)
            continue;
        // Starts from the header's own hint, so a column with short texts or no rows still shows
        // its title. A text 100 pixels wide asks for 100 + 2 * 8 = 116.
        int width = header->sectionSizeHint(col);
        for (int row = 0; row < deviceTable->rowCount(); ++row)
            width = std::max(width, metrics.horizontalAdvance(deviceTable->item(row, col)->text()) + 2 * kCellPadding);
        header->resizeSection(col, width);
    }
}

// Appends devices that only the environment names, so they can be listed too. A device is added
// when its variable is set, it is present, and its target is not yet known: a variable holding a
// link to a listed /dev/ttyUSB0 adds nothing.
QList<comlink::SerialDevice> DeviceDialog::WithEnvironmentDevices(QList<comlink::SerialDevice> devices)
{
    QStringList known;
    for (const comlink::SerialDevice& d : devices)
        known << Target(d.path);
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n) {
        const QString variable = comlink::PortVariable(n);
        const QString device = qEnvironmentVariable(variable.toLatin1().constData());
        if (device.isEmpty() || !comlink::DevicePresent(device) || known.contains(Target(device)))
            continue;
        comlink::SerialDevice d;
        d.path = device;
        d.description = QStringLiteral("环境变量 %1").arg(variable);
        devices << d;
        // Two variables naming one device then add it once, described by the lower port number.
        known << Target(device);
    }
    return devices;
}

void DeviceDialog::fillChoices()
{
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n) {
        QComboBox* box = assignment[Index(n)];
        // Clearing and refilling changes the current index, which would run showOpens() on
        // half-filled boxes. Callers therefore call showOpens() themselves afterwards.
        const QSignalBlocker quiet(box);
        box->clear();
        // The empty data marks the default: chosen() returns it as an empty text, and choose()
        // finds this entry by it.
        box->addItem(QStringLiteral("默认 (%1)").arg(comlink::DefaultDeviceForPort(n)), QString());
        for (const comlink::SerialDevice& d : shown_) {
            QString text = d.assignedName();
            if (!d.description.isEmpty())
                text += QStringLiteral("  —  ") + d.description;
            box->addItem(text, d.assignedName());
            box->setItemData(box->count() - 1, d.path, Qt::ToolTipRole);
        }
    }
}

// The result is the assigned name stored as the entry's data, not the text shown. Empty means the
// default, a box without a selection, or a port number out of range.
QString DeviceDialog::chosen(int port) const
{
    if (port < comlink::kFirstPort || port > comlink::kLastPort)
        return {};
    return assignment[Index(port)]->currentData().toString();
}

// Selects the entry for a device and adds one if the box lacks it. False is returned for a port
// out of range, or for an empty name when the box has no default entry yet.
bool DeviceDialog::choose(int port, const QString& device)
{
    if (port < comlink::kFirstPort || port > comlink::kLastPort)
        return false;
    QComboBox* box = assignment[Index(port)];
    // Matches the stored name, since the visible text may also carry a description.
    int at = box->findData(device);
    if (at < 0) {
        if (device.isEmpty())
            return false;
        // A device assigned earlier that is not plugged in now stays chosen,
        // so confirming the dialog does not lose it.
        box->addItem(QStringLiteral("%1  （不存在）").arg(device), device);
        // The new entry is the last one: after the default and two devices it gets index 3. The
        // next rebuild clears it, and choose() adds it again only if the device is still not
        // listed.
        at = box->count() - 1;
    }
    box->setCurrentIndex(at);
    return true;
}

// Shows what each port would open with the present choices, saved or not.
void DeviceDialog::showOpens()
{
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n) {
        const QString variable = comlink::PortVariable(n);
        const QString fromEnvironment = qEnvironmentVariable(variable.toLatin1().constData());
        // An environment variable hides the choice in the box, and the default counts only when
        // both are empty. With the variable set, the presence test below is about its device, not
        // the chosen one.
        const QString device = !fromEnvironment.isEmpty() ? fromEnvironment
            : !chosen(n).isEmpty()                        ? chosen(n)
                                                          : comlink::DefaultDeviceForPort(n);
        QStringList parts;
        if (!fromEnvironment.isEmpty())
            parts << QStringLiteral("环境变量 %1 优先：%2").arg(variable, fromEnvironment);
        // A missing device is reported only if it differs from the default, so a port left at an
        // absent default shows no text.
        if (comlink::DevicePresent(device))
            parts << QStringLiteral("√ 设备存在");
        else if (device != comlink::DefaultDeviceForPort(n))
            parts << QStringLiteral("设备不存在");
        opens[Index(n)]->setText(parts.join(QStringLiteral("  ")));
    }
}

bool DeviceDialog::save()
{
    bool ok = true;
    // The call stands before "&& ok" so that one failure does not skip the ports after it: if COM2
    // fails, COM3 to COM9 are still tried and the result stays false.
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
        ok = files::SaveDevice(n, chosen(n)) && ok;
    // Emitted only when all ports were saved; after a partial failure listeners hear nothing,
    // though some assignments may have been stored.
    if (ok)
        emit assignmentsSaved();
    return ok;
}

// The dialog closes only after a complete save. On failure it stays open with the choices intact,
// so the operator can try again or cancel.
void DeviceDialog::accept()
{
    if (!save()) {
        showMessage(QStringLiteral("无法保存到 %1").arg(files::AssignmentFile()));
        return;
    }
    QDialog::accept();
}
