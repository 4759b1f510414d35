// SPDX-License-Identifier: GPL-3.0-or-later
// frmmain: the panel's one window. Its state (connection, acquisition,
// output) is a value, `state`; the captions of Command1, Command_OK3 and
// Command5 show it, and the handlers decide by it.
#pragma once

#include "link/deviceassignment.h"
#include "panel/panelstate.h"
#include "panel/windowtext.h"
#include "protocol/modbus.h"
#include "protocol/reply.h"
#include "psu/module.h"
#include "psu/reading.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QContextMenuEvent;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class DeviceDialog;
class Lamp;
class PortTooltips;
namespace comlink {
class MSComm;
}

// One reply check of the window, for the tools around it: what was sent and
// received, the verdict, the reading it carried and when it was reached.
struct CheckedReply {
    protocol::Bytes request;         // the bytes SendHex shows
    protocol::Bytes reply;           // the bytes ReceiveHex keeps
    std::size_t receivedCount = 0;   // every byte received, also beyond those kept
    protocol::ReplyCheck check;
    std::optional<psu::Reading> reading;   // an accepted read reply's, decoded once for all
    qint64 msSinceEpoch = 0;               // wall-clock time of the check
};

class frmmain : public QWidget {
    Q_OBJECT
public:
    explicit frmmain(QWidget* parent = nullptr);
    ~frmmain() override;

    // ---- controls, named as laid out --------------------------------------
    QGroupBox* Frame1 = nullptr;   // " 通讯设置 "
    QGroupBox* Frame3 = nullptr;   // " 预设值 "
    QGroupBox* Frame2 = nullptr;   // " 模块地址更改 "
    QGroupBox* Frame7 = nullptr;   // " 测量值 "

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label12 = nullptr;
    QComboBox* Combo1 = nullptr;              // port
    QComboBox* Combo2 = nullptr;              // baud (disabled)
    QComboBox* Combo3 = nullptr;              // parity (disabled)
    QComboBox* Combo4 = nullptr;              // data bits (disabled)
    QComboBox* Combo5 = nullptr;              // stop bits (disabled)
    std::array<QComboBox*, 3> Combo_Addr{};   // [0] new address, [2] Slave ID; [1] does not exist
    Lamp* Shape1 = nullptr;
    QPushButton* Command1 = nullptr;

    QLabel* Label11 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* Text3 = nullptr;        // current setpoint
    QLineEdit* Text4 = nullptr;        // voltage setpoint
    QPushButton* Command3 = nullptr;   // read
    QPushButton* Command2 = nullptr;   // set

    QLabel* Label6 = nullptr;
    QPushButton* Command_OK1 = nullptr;   // address change

    std::array<QLabel*, 4> Label18{};
    std::array<QLabel*, 3> AI_SHOW{};     // 0 input voltage, 1 output voltage, 2 output current
    QPushButton* Command_OK3 = nullptr;   // acquisition

    QLabel* Label9 = nullptr;          // web link
    QPushButton* Command5 = nullptr;   // output switch
    std::array<QLabel*, 1> Label13{};
    std::array<QPlainTextEdit*, 1> Text1{};   // request transcript
    QLabel* Label7 = nullptr;
    QPlainTextEdit* Message_Show = nullptr;
    QLabel* Label14 = nullptr;
    QPlainTextEdit* Text2 = nullptr;   // reply transcript
    QLabel* Picture1 = nullptr;

    QTimer* Timer1 = nullptr;   // one-shot reply check, 160 ms
    QTimer* Timer2 = nullptr;   // acquisition tick, 333 ms
    comlink::MSComm* MSComm1 = nullptr;

    // ---- program-wide values of the connection ---------------------------
    qint16 SelectedPort = 0;
    qint16 OpenedPort = 0;
    QString ParityLetter;
    QString CommSettings;

    // ---- the window's state, which the captions show ----------------------
    PanelState state;

    // ---- transaction state ---------------------------------------------
    std::string SendHex;
    protocol::Bytes SendBytes;   // the bytes of SendHex
    protocol::ReceiveTranscript ReceiveHex;

    // ---- replaceable outside effects (tests swap them) --------------------
    // Operator message: a modal box with one OK button.
    std::function<void(const QString&)> showMessage;
    // Hands a web address to the system's browser; one start, no waiting.
    std::function<void(const QString&)> launchUrl;
    // Where com.txt lives; the working directory's by default.
    QString settingsPath;
    // The detailed text of the message being shown (why an open failed, why
    // the port was lost); set only while showMessage runs, empty otherwise.
    QString messageDetail;
    // Shows a message with a detailed text behind it (see messageDetail).
    void showDetailedMessage(const QString& text, const QString& detail);

    // ---- around the window, never on its face -----------------------------
    // The context menu of the background and the frames (the text boxes keep
    // their own). Tools add their actions to it, and to the window so that
    // their shortcuts work with the menu closed. Shown only when not empty.
    QMenu* ContextMenu = nullptr;

    // A tool with a run of its own on the line (a sequence) ends it before an
    // operator's command (设置, 读取, the output switch, 修改, opening or
    // closing the port, a pick in Combo1) goes ahead: it returns true when it
    // holds the command back, and runs it itself once its run has ended.
    std::function<bool(const std::function<void()>& command)> holdCommand;
    // A tool with a request of its own on the line, sent only between the
    // window's transactions, reads the port's bytes while it waits for its
    // reply: true when it took them. The window's transcripts never see them.
    std::function<bool()> takeReceivedBytes;

    // The serial devices the device dialog offers (comlink::ListSerialDevices).
    std::function<QList<comlink::SerialDevice>()> listSerialDevices;

    // ---- the device behind each COM number (frmmain_devices.cpp) ----------
    // Context menu 串口设备… (Ctrl+D): the device dialog, one at a time.
    void showDeviceDialog();
    DeviceDialog* deviceDialog() const;   // the open one, or null
    // Combo1's tooltips: device, rule, presence.
    void refreshPortTooltips();

    // ---- handlers -------------------------------------------------------
    void Form_Load();
    void Form_QueryUnload();
    void Label9_Click();

    void Command1_Click();
    bool ProbePort(qint16 port);
    void OpenPort(qint16 port);
    void Combo1_Click();
    void MSComm1_Disconnected(const QString& reason);

    void ClearTranscripts();
    void SendRequest(const protocol::Bytes& frame, bool pause);
    void MSComm1_OnComm();
    void Timer1_Timer();
    // Shows an accepted reply's reading; anything else (a write's echo) leaves
    // the six targets as they are.
    void ShowReadings(const std::optional<psu::Reading>& reading);

    void Command2_Click();
    void Command3_Click();
    void Command5_Click();
    void Command_OK1_Click();
    // Returns false when the character is discarded (KeyAscii set to 0).
    static bool SetpointKeyPasses(int keyAscii);
    void Text3_KeyPress(int& keyAscii);
    void Text4_KeyPress(int& keyAscii);

    void Command_OK3_Click();
    void StopAcquisition();
    void Text3_Click();
    void Text4_Click();
    void Timer2_Timer();

    // Port number of the Combo1 selection: position + 1, 0 when none.
    int SelectedPortNumber() const;
    bool IsConnected() const { return state.connection == Connection::Open; }
    bool IsAcquiring() const { return state.acquisition == Acquisition::Polling; }

signals:
    // At the end of every reply check. The window itself does not listen.
    void replyChecked(const CheckedReply& checked);

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls of the layout table, part by part.
    void buildControls();
    void setUpWindow();   // title, frame, fixed size, background
    void buildFrames();
    void buildSettingsControls();   // Frame1: port, line settings, Slave ID, open/close
    void buildSetpointControls();   // Frame3: the setpoint boxes, read and set
    void buildAddressControls();    // Frame2: the address change
    void buildMeasuredControls();   // Frame7: the three displays and acquisition
    void buildOutsideControls();    // the link, the output switch, the transcripts
    void buildLogo();               // Picture1
    void setFocusOrder();
    void buildTimersAndPort();   // Timer1, Timer2, MSComm1 and the context menu
    void connectHandlers();
    // Runs an operator's command, unless holdCommand holds it back.
    void operatorCommand(const std::function<void()>& command);
    // Each sets one part of the state and the caption that shows it.
    void showConnection(Connection c);
    void showAcquisition(Acquisition a);   // Timer2 runs exactly while polling
    void showOutput(bool on);
    void showClosed();      // the caption, the lamp and OpenedPort
    void addDeviceMenu();   // the context menu's 串口设备… and the port tooltips
    // A key press in Text3/Text4: runs the box's KeyPress handler on the
    // typed character and applies the typed-length limit. True: swallowed.
    bool filterSetpointKey(QLineEdit* box, QKeyEvent* key);

    // Longest text the operator may type into Text3 and Text4 (Form_Load
    // sets them; 0: no limit). Texts the system writes are not bound.
    int text3TypedLimit_ = 0;
    int text4TypedLimit_ = 0;

    PortTooltips* portTooltips_ = nullptr;
    QPointer<DeviceDialog> deviceDialog_;
};

Q_DECLARE_METATYPE(protocol::ReplyCheck)
Q_DECLARE_METATYPE(CheckedReply)
