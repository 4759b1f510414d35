// SPDX-License-Identifier: GPL-3.0-or-later
// DeviceDialog: the serial devices present, and which one each of COM1 to
// COM9 opens. Reached from the main window's context menu (串口设备…).
// The choice is saved per user (link/deviceassignment.h) when the operator
// confirms; an environment variable PSU_PANEL_COMn still goes first.
#pragma once

#include "link/deviceassignment.h"

#include <QDialog>
#include <QList>
#include <array>
#include <functional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QTableWidget;
class QTimer;

class DeviceDialog : public QDialog {
    Q_OBJECT
public:
    // How often the device list is read again, to follow adapters being
    // plugged in and out.
    static constexpr int kRefreshMs = 1000;
    static constexpr int kPortCount = comlink::kLastPort - comlink::kFirstPort + 1;

    using DeviceLister = std::function<QList<comlink::SerialDevice>()>;

    // `listDevices` is called at once and at every refresh; tests hand in
    // pseudo-terminals, the window comlink::ListSerialDevices.
    explicit DeviceDialog(DeviceLister listDevices, QWidget* parent = nullptr);

    // devices and, after them, each device a PSU_PANEL_COMn names that is
    // present and not among them (a pseudo-terminal, such as the demo's
    // simulator, which the system's list of serial ports leaves out).
    static QList<comlink::SerialDevice> WithEnvironmentDevices(QList<comlink::SerialDevice> devices);

    // The devices present: path, stable name, description, manufacturer,
    // serial number.
    QTableWidget* deviceTable = nullptr;
    // Index 0 is COM1. Item data: the device to save ("" = the default).
    std::array<QComboBox*, kPortCount> assignment{};
    // Beside each choice: what the port opens now and why.
    std::array<QLabel*, kPortCount> opens{};
    QDialogButtonBox* buttons = nullptr;
    // A message to the operator (a failed save); tests replace it.
    std::function<void(const QString&)> showMessage;

    // Reads the device list again; the table and the choices change only when
    // the list did, and every choice the operator made is kept.
    void refresh();
    // Saves every choice; false (and nothing half-said) when the settings
    // could not be written.
    bool save();
    // The device chosen for COMn, "" for the default.
    QString chosen(int port) const;
    // Chooses the entry of COMn whose device is `device` ("" = the default);
    // false when there is no such entry.
    bool choose(int port, const QString& device);

signals:
    void assignmentsSaved();

private:
    void fillTable();
    void fillChoices();
    void showOpens();
    void accept() override;

    DeviceLister listDevices_;
    QList<comlink::SerialDevice> shown_;
    QTimer* poll_ = nullptr;
};
