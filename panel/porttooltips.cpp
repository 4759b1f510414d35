// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/porttooltips.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>

// Three lines: device, source, state. A port that resolves to no source gets an empty string, so
// its item has no tooltip.
QString PortTooltip(int port, const comlink::PortDevice& resolved, bool present)
{
    QString source;
    switch (resolved.source) {
    case comlink::DeviceSource::Environment:
        source = QStringLiteral("来源：环境变量 %1").arg(comlink::PortVariable(port));
        break;
    case comlink::DeviceSource::Saved: source = QStringLiteral("来源：串口设备… 中的分配"); break;
    case comlink::DeviceSource::Default: source = QStringLiteral("来源：默认"); break;
    case comlink::DeviceSource::None: return {};
    }
    QString device = resolved.device;
    if (present) {
        // A stable name (or another link) shows where it leads now.
        const QString now = QFileInfo(device).canonicalFilePath();
        // canonicalFilePath() is empty when the path can't be resolved. A plain device path
        // resolves to itself and gets no arrow; a link such as /dev/serial/by-id/x gains " →
        // /dev/ttyUSB0".
        if (!now.isEmpty() && now != device)
            device += QStringLiteral(" → ") + now;
    }
    const QString state = present ? QStringLiteral("√ 设备存在") : QStringLiteral("设备不存在");
    return device + u'\n' + source + u'\n' + state;
}

QString NoPortTooltip(const QString& text)
{
    const QString shown = text.trimmed().isEmpty() ? QString() : text + QStringLiteral("：");
    return shown + QStringLiteral("无串口 (no port)，打开串口会提示串口不存在！请选择 COM1 至 COM9。");
}

PortTooltips::PortTooltips(QComboBox* ports) : QObject(ports), ports_(ports)
{
    // The open list's tooltip events arrive at its view's viewport, the closed box's at the box
    // itself, so both are filtered.
    ports_->view()->viewport()->installEventFilter(this);
    ports_->installEventFilter(this);
    connect(ports_, &QComboBox::currentIndexChanged, this, [this] { updateBoxTooltip(); });
    // Typing can change the text while the index stays -1, which currentIndexChanged doesn't
    // report.
    connect(ports_, &QComboBox::editTextChanged, this, [this] { updateBoxTooltip(); });
    refresh();
}

void PortTooltips::updateBoxTooltip()
{
    const int i = ports_->currentIndex();
    const QString tip = i < 0 ? NoPortTooltip(ports_->currentText()) : ports_->itemData(i, Qt::ToolTipRole).toString();
    if (ports_->toolTip() != tip)
        ports_->setToolTip(tip);
}

void PortTooltips::refresh()
{
    // Item i stands for port kFirstPort + i. The count check ends the loop early on a shorter
    // list: with three items only the first three ports are resolved.
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort && n - comlink::kFirstPort < ports_->count(); ++n) {
        const comlink::PortDevice resolved = comlink::ResolvePortDevice(n);
        ports_->setItemData(n - comlink::kFirstPort, PortTooltip(n, resolved, comlink::DevicePresent(resolved.device)),
                            Qt::ToolTipRole);
    }
    // New item data doesn't change the current index, so no signal would bring the box's own copy
    // up to date.
    updateBoxTooltip();
}

bool PortTooltips::eventFilter(QObject* watched, QEvent* event)
{
    // The devices are looked up again at each hover, before the event goes on to its widget.
    if (event->type() == QEvent::ToolTip)
        refresh();   // the view then shows the fresh text
    return QObject::eventFilter(watched, event);
}
