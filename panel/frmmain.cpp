// SPDX-License-Identifier: GPL-3.0-or-later
// frmmain: the controls as laid out, start-up, and the save on closing.
// The connection, transaction, command and acquisition handlers live in
// frmmain_link.cpp and frmmain_commands.cpp.
#include "panel/frmmain.h"

#include "files/comsettings.h"
#include "files/devicesfile.h"
#include "panel/browser.h"
#include "panel/frame.h"
#include "panel/lamp.h"
#include "panel/layout.h"
#include "panel/logo.h"
#include "panel/setpointclipboard.h"
#include "panel/staledisplays.h"
#include "panel/wheelguard.h"
#include "panel/windowtext.h"
#include "link/mscomm.h"
#include "link/deviceassignment.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace {

constexpr int kFirstAddress = 1;   // address lists run 1..254
constexpr int kLastAddress = 254;
constexpr int kText3TypedLimit = 4;   // "2.50"
constexpr int kText4TypedLimit = 5;   // "32.00"

const QString kDataBits8 = QStringLiteral("8");
const QString kStopBits1 = QStringLiteral("1");
const QString kFirstAddressText = QStringLiteral("1");

void SetCaption(QGroupBox* w, const QString& s) { w->setTitle(s); }
void SetCaption(QLabel* w, const QString& s) { w->setText(s); }
void SetCaption(QPushButton* w, const QString& s) { w->setText(s); }
void SetCaption(QLineEdit* w, const QString& s) { w->setText(s); }
void SetCaption(QPlainTextEdit* w, const QString& s) { w->setPlainText(s); }
void SetCaption(QWidget*, const QString&) {}

// Creates the control of one layout row: in its frame, at its place, with
// its caption and font.
template <class W>
W* Make(QWidget* window, std::string_view name)
{
    const layout::Place& place = layout::PlaceOf(name);
    QWidget* parent = window;
    if (!place.frame.empty())
        parent = window->findChild<QGroupBox*>(QString::fromUtf8(place.frame.data(), place.frame.size()),
                                               Qt::FindDirectChildrenOnly);
    W* w = new W(parent);
    w->setObjectName(QString::fromUtf8(name.data(), name.size()));
    w->setGeometry(layout::ToPixels(place.left), layout::ToPixels(place.top), layout::ToPixels(place.width),
                   layout::ToPixels(place.height));
    w->setFont(layout::FontFor(place.face));
    if (place.caption)
        SetCaption(w, QString::fromUtf8(place.caption));
    return w;
}

void SetColours(QWidget* w, QPalette::ColorRole backRole, const QColor& back, QPalette::ColorRole textRole,
                const QColor& text)
{
    QPalette pal = w->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, backRole, back);
        pal.setColor(group, textRole, text);
    }
    w->setPalette(pal);
}

QComboBox* MakeCombo(QWidget* window, std::string_view name, const QStringList& items, bool enabled)
{
    auto* combo = Make<QComboBox>(window, name);
    // Editable, so that a text outside the list (a hand-written baud rate)
    // can be shown; what the operator types is never added to the list.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    // Disabled: shown greyed, cannot be opened, typed into or changed.
    combo->setEnabled(enabled);
    return combo;
}

// Read-only, one line high, wrapping what does not fit onto lines below.
QPlainTextEdit* MakeTranscript(QWidget* window, std::string_view name)
{
    auto* box = Make<QPlainTextEdit>(window, name);
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setFocusPolicy(Qt::StrongFocus);
    box->setTabChangesFocus(true);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->document()->setDocumentMargin(2);
    return box;
}

QLineEdit* MakeSetpoint(QWidget* window, std::string_view name)
{
    auto* box = Make<QLineEdit>(window, name);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetColours(box, QPalette::Base, layout::kSetpointBack, QPalette::Text, layout::kSetpointText);
    // Every typed character goes through the KeyPress handler; input methods
    // and drops would bypass it.
    box->setAttribute(Qt::WA_InputMethodEnabled, false);
    box->setAcceptDrops(false);
    return box;
}

QLabel* MakeDisplay(QWidget* window, std::string_view name)
{
    auto* label = Make<QLabel>(window, name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setAutoFillBackground(true);
    SetColours(label, QPalette::Window, layout::kDisplayBack, QPalette::WindowText, layout::kDisplayText);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setLineWidth(1);
    return label;
}

// An editable selector whose selection follows its text: the entry whose
// text it is exactly (case and blanks count), or none. Typing a text that
// names no entry thus deselects, as the list control does; the typed text
// stays as it is, with the cursor where it was.
void FollowTypedText(QComboBox* combo, const QString& text)
{
    const int match = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (match == combo->currentIndex())
        return;
    if (match >= 0) {
        combo->setCurrentIndex(match);   // its text is already the entry's
        return;
    }
    QLineEdit* edit = combo->lineEdit();
    const int cursor = edit ? edit->cursorPosition() : 0;
    combo->setCurrentIndex(-1);   // this clears the edit text: put it back
    combo->setEditText(text);
    if (edit)
        edit->setCursorPosition(cursor);
}

}   // namespace

frmmain::frmmain(QWidget* parent) : QWidget(parent)
{
    // COMn opens the device assigned in devices.conf, unless PSU_PANEL_COMn names one.
    comlink::SetSavedDeviceReader(&files::SavedDevice);
    buildControls();
    connectHandlers();
    addDeviceMenu();
    new StaleDisplays(*this);   // old readings drawn dimmed after a failed check
    WheelGuard::install(this);

    showMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
        if (!messageDetail.isEmpty())
            box.setDetailedText(messageDetail);
        box.exec();
    };
    launchUrl = [this](const QString& address) {
        // With no browser to start, the operator gets the address to copy
        // (the box's details hold it as selectable text), once the click is over.
        if (!LaunchBrowser(address))
            QMetaObject::invokeMethod(
                this, [this, address] { showDetailedMessage(NoBrowserMessage(address), address); },
                Qt::QueuedConnection);
    };
    settingsPath = QString::fromLatin1(files::kSettingsFileName);
}

frmmain::~frmmain() = default;

void frmmain::buildControls()
{
    setUpWindow();
    buildFrames();
    buildSettingsControls();
    buildSetpointControls();
    buildAddressControls();
    buildMeasuredControls();
    buildOutsideControls();
    buildLogo();
    setFocusOrder();
    buildTimersAndPort();
}

void frmmain::setUpWindow()
{
    setWindowTitle(layout::kWindowTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // The layout is absolute: the client area keeps its designed size.
    setFixedSize(layout::ToPixels(layout::kClientWidthTwips), layout::ToPixels(layout::kClientHeightTwips));
    setFont(layout::FontFor(layout::Face::Window));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, layout::kWindowBack);
    setPalette(pal);
}

void frmmain::buildFrames()
{
    Frame1 = Make<Frame>(this, "Frame1");
    Frame3 = Make<Frame>(this, "Frame3");
    Frame2 = Make<Frame>(this, "Frame2");
    Frame7 = Make<Frame>(this, "Frame7");
    // Frame3 and its labels write in black.
    QPalette pal = Frame3->palette();
    pal.setColor(QPalette::WindowText, layout::kCaptionBlack);
    Frame3->setPalette(pal);
}

void frmmain::buildSettingsControls()
{
    Label1 = Make<QLabel>(this, "Label1");
    QStringList ports;
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    Combo1 = MakeCombo(this, "Combo1", ports, true);
    // What is typed stays what is typed: no completion to an entry's text.
    Combo1->setCompleter(nullptr);
    Label2 = Make<QLabel>(this, "Label2");
    Combo2 = MakeCombo(this, "Combo2", {"4800", "9600", "115200"}, false);
    Label3 = Make<QLabel>(this, "Label3");
    Combo3 = MakeCombo(this, "Combo3", {kParityNone, kParityOdd, kParityEven}, false);
    Label4 = Make<QLabel>(this, "Label4");
    Combo4 = MakeCombo(this, "Combo4", {"8", "7", "6"}, false);
    Label5 = Make<QLabel>(this, "Label5");
    Combo5 = MakeCombo(this, "Combo5", {"1", "2"}, false);
    Label12 = Make<QLabel>(this, "Label12");
    Combo_Addr[2] = MakeCombo(this, "Combo_Addr(2)", {}, true);
    Shape1 = Make<Lamp>(this, "Shape1");
    Shape1->setFillColor(QColor(0, 0, 0));
    Command1 = Make<QPushButton>(this, "Command1");
}

void frmmain::buildSetpointControls()
{
    Label11 = Make<QLabel>(this, "Label11");
    Text3 = MakeSetpoint(this, "Text3");
    Label10 = Make<QLabel>(this, "Label10");
    Text4 = MakeSetpoint(this, "Text4");
    Command3 = Make<QPushButton>(this, "Command3");
    Command2 = Make<QPushButton>(this, "Command2");
}

void frmmain::buildAddressControls()
{
    Label6 = Make<QLabel>(this, "Label6");
    Combo_Addr[0] = MakeCombo(this, "Combo_Addr(0)", {}, true);
    Command_OK1 = Make<QPushButton>(this, "Command_OK1");
}

void frmmain::buildMeasuredControls()
{
    // Index 0 is the lowest on the screen.
    Label18[2] = Make<QLabel>(this, "Label18(2)");
    AI_SHOW[2] = MakeDisplay(this, "AI_SHOW(2)");
    Label18[1] = Make<QLabel>(this, "Label18(1)");
    AI_SHOW[1] = MakeDisplay(this, "AI_SHOW(1)");
    Label18[0] = Make<QLabel>(this, "Label18(0)");
    AI_SHOW[0] = MakeDisplay(this, "AI_SHOW(0)");
    Command_OK3 = Make<QPushButton>(this, "Command_OK3");
}

void frmmain::buildOutsideControls()
{
    Label9 = Make<QLabel>(this, "Label9");
    Label9->setText(QString::fromLatin1(layout::kWebAddress));
    Label9->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetColours(Label9, QPalette::Window, layout::kWindowBack, QPalette::WindowText, layout::kLinkText);
    Label9->setCursor(Qt::PointingHandCursor);
    Label18[3] = Make<QLabel>(this, "Label18(3)");
    Command5 = Make<QPushButton>(this, "Command5");
    Label13[0] = Make<QLabel>(this, "Label13(0)");
    Text1[0] = MakeTranscript(this, "Text1(0)");
    Label7 = Make<QLabel>(this, "Label7");
    Message_Show = MakeTranscript(this, "Message_Show");
    Label14 = Make<QLabel>(this, "Label14");
    Text2 = MakeTranscript(this, "Text2");
}

void frmmain::buildLogo()
{
    // The logo lies over the measured-values frame, beside Command_OK3.
    Picture1 = Make<QLabel>(this, "Picture1");
    Picture1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Picture1->setLineWidth(1);
    Picture1->setAutoFillBackground(true);
    const QRect inside = Picture1->contentsRect();
    const int captionHeight = 14;
    auto* logo = new QLabel(Picture1);
    logo->setObjectName(QStringLiteral("Picture1Logo"));
    logo->setGeometry(inside.x(), inside.y(), inside.width(), inside.height() - captionHeight);
    logo->setPixmap(DrawLogo(logo->size(), devicePixelRatioF()));
    auto* caption = new QLabel(QStringLiteral("32V  5A"), Picture1);
    caption->setObjectName(QStringLiteral("Picture1Caption"));
    caption->setGeometry(inside.x(), inside.bottom() + 1 - captionHeight, inside.width(), captionHeight);
    caption->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QFont f = layout::FontFor(layout::Face::Window);
    f.setWeight(QFont::Bold);
    caption->setFont(f);
    Picture1->raise();
}

void frmmain::setFocusOrder()
{
    // A focused button acts on Enter as well as on Space.
    for (QPushButton* b : {Command1, Command3, Command2, Command_OK1, Command_OK3, Command5})
        b->setAutoDefault(true);

    // Labels, frames, the lamp and the picture take no focus; the disabled
    // selectors cannot take it. The operable controls in Tab order:
    const QWidget* chain[] = {Command_OK1, Combo_Addr[0], Command1,    Combo1, Text1[0], Text2,    Message_Show,
                              Command2,    Combo_Addr[2], Command_OK3, Text3,  Text4,    Command3, Command5};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i]), const_cast<QWidget*>(chain[i + 1]));
    Command_OK1->setFocus();
}

void frmmain::buildTimersAndPort()
{
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(psu::kReplyWindowMs);
    Timer1->setTimerType(Qt::PreciseTimer);   // Guard: a coarse timer may fire 5 % late (16 ms on 333)
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setSingleShot(false);
    Timer2->setInterval(psu::kPollPeriodMs);
    Timer2->setTimerType(Qt::PreciseTimer);
    MSComm1 = new comlink::MSComm(this);
    MSComm1->setObjectName(QStringLiteral("MSComm1"));

    ContextMenu = new QMenu(this);
    ContextMenu->setObjectName(QStringLiteral("ContextMenu"));
}

void frmmain::connectHandlers()
{
    // The commands that reach the line or close the port pass holdCommand first.
    connect(Command1, &QPushButton::clicked, this, [this] { operatorCommand([this] { Command1_Click(); }); });
    connect(Command2, &QPushButton::clicked, this, [this] { operatorCommand([this] { Command2_Click(); }); });
    connect(Command3, &QPushButton::clicked, this, [this] { operatorCommand([this] { Command3_Click(); }); });
    connect(Command5, &QPushButton::clicked, this, [this] { operatorCommand([this] { Command5_Click(); }); });
    connect(Command_OK1, &QPushButton::clicked, this, [this] { operatorCommand([this] { Command_OK1_Click(); }); });
    connect(Command_OK3, &QPushButton::clicked, this, [this] { Command_OK3_Click(); });
    // activated: the operator picked an entry, also the one already chosen
    // (a pick closes an open port).
    connect(Combo1, &QComboBox::activated, this, [this](int) { operatorCommand([this] { Combo1_Click(); }); });
    // Typing into Combo1 selects the entry it names, or none. Unlike a pick
    // from the list it closes no open port: 关闭串口 still closes the one open.
    connect(Combo1, &QComboBox::editTextChanged, this, [this](const QString& text) { FollowTypedText(Combo1, text); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2_Timer(); });
    connect(MSComm1, &comlink::MSComm::OnComm, this, [this] {
        if (takeReceivedBytes && takeReceivedBytes())
            return;
        MSComm1_OnComm();
    });
    connect(MSComm1, &comlink::MSComm::Disconnected, this,
            [this](const QString& reason) { MSComm1_Disconnected(reason); });
    Label9->installEventFilter(this);
    Text3->installEventFilter(this);
    Text4->installEventFilter(this);
}

void frmmain::Form_Load()
{
    // 1. com.txt: line 1 the port number, line 2 the baud rate.
    const files::ComFileLines lines = files::ReadComFile(settingsPath);
    const QString portText = lines.line1 ? QStringLiteral("COM") + *lines.line1 : QString();
    const QString baud = lines.line2 ? *lines.line2 : QString::fromLatin1(files::kDefaultBaud);
    Combo1->setEditText(portText);
    Combo2->setCurrentIndex(Combo2->findText(baud, Qt::MatchExactly));
    Combo2->setEditText(baud);

    // 2. The fixed line settings.
    Combo3->setCurrentIndex(Combo3->findText(kParityNone, Qt::MatchExactly));
    Combo3->setEditText(kParityNone);
    Combo4->setCurrentIndex(Combo4->findText(kDataBits8, Qt::MatchExactly));
    Combo4->setEditText(kDataBits8);
    Combo5->setCurrentIndex(Combo5->findText(kStopBits1, Qt::MatchExactly));
    Combo5->setEditText(kStopBits1);

    // 3. Select the port line 1 names; the selection shows its entry's text.
    // No entry: no selection, and the text stays what line 1 gave.
    const int position = lines.line1 ? files::PortPositionFromLine(*lines.line1) : -1;
    if (position >= 0 && position < Combo1->count()) {
        Combo1->setCurrentIndex(position);
    } else {
        Combo1->setCurrentIndex(-1);   // clears the edit text
        Combo1->setEditText(portText);
    }
    Combo1_Click();

    // 4. and 5. Both address lists hold 1..254 and show 1.
    QStringList addresses;
    addresses.reserve(kLastAddress - kFirstAddress + 1);
    for (int n = kFirstAddress; n <= kLastAddress; ++n)
        addresses << QString::number(n);
    Combo_Addr[0]->addItems(addresses);
    Combo_Addr[2]->addItems(addresses);
    for (int i : {0, 2}) {
        Combo_Addr[i]->setCurrentIndex(Combo_Addr[i]->findText(kFirstAddressText, Qt::MatchExactly));
        Combo_Addr[i]->setEditText(kFirstAddressText);
    }

    // 6. Typing limits of the setpoint boxes.
    text3TypedLimit_ = kText3TypedLimit;
    text4TypedLimit_ = kText4TypedLimit;
}

void frmmain::Form_QueryUnload()
{
    QString error;
    if (!files::WriteComFile(settingsPath, SelectedPortNumber(), Combo2->currentText(), &error)) {
        qWarning("psu-panel: settings not saved to %s: %s", qPrintable(settingsPath), qPrintable(error));
        // The operator learns that the settings are lost; the window closes all the same.
        showMessage(files::SaveFailedMessage(settingsPath, error));
    }
}

void frmmain::Label9_Click()
{
    // One start per click; nothing waits for the browser or reads its result.
    if (launchUrl)
        launchUrl(QString::fromLatin1(layout::kWebAddress));
}

int frmmain::SelectedPortNumber() const { return Combo1->currentIndex() + 1; }

void frmmain::showConnection(Connection c)
{
    state.connection = c;
    Command1->setText(CaptionOf(c));
}

void frmmain::showAcquisition(Acquisition a)
{
    state.acquisition = a;
    if (a == Acquisition::Polling)
        Timer2->start();
    else
        Timer2->stop();
    Command_OK3->setText(CaptionOf(a));
}

void frmmain::showOutput(bool on)
{
    state.outputOn = on;
    Command5->setText(OutputCaptionOf(on));
}

void frmmain::operatorCommand(const std::function<void()>& command)
{
    if (holdCommand && holdCommand(command))
        return;
    command();
}

void frmmain::closeEvent(QCloseEvent* event)
{
    // Every way of closing saves, and none is refused.
    Form_QueryUnload();
    event->accept();
}

void frmmain::showDetailedMessage(const QString& text, const QString& detail)
{
    const QString outer = std::exchange(messageDetail, detail);
    showMessage(text);
    messageDetail = outer;
}

void frmmain::contextMenuEvent(QContextMenuEvent* event)
{
    // Reached from the background, the frames and the labels; the text boxes
    // answer with their own menus first.
    if (ContextMenu->isEmpty()) {
        event->ignore();
        return;
    }
    ContextMenu->popup(event->globalPos());
    event->accept();
}

bool frmmain::filterSetpointKey(QLineEdit* box, QKeyEvent* key)
{
    // Select all, copy, cut and a paste that keeps the typing rule.
    if (const auto handled = setpointclipboard::HandleShortcut(*box, *key,
                                                               box == Text3 ? text3TypedLimit_ : text4TypedLimit_))
        return *handled;
    // Tab moves the focus and is no typed character; Delete and the arrows
    // produce none.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Delete)
        return false;
    const QString typed = key->text();
    if (typed.isEmpty() || typed.at(0).unicode() == 0x7f)
        return false;
    const int original = typed.at(0).unicode();
    int code = original;
    const bool isText3 = box == Text3;
    if (isText3)
        Text3_KeyPress(code);
    else
        Text4_KeyPress(code);
    if (code == 0)
        return true;   // discarded

    const bool printable = code >= 0x20 && code != 0x7f;
    const int limit = isText3 ? text3TypedLimit_ : text4TypedLimit_;
    if (printable && limit > 0 && box->text().size() - box->selectedText().size() >= limit)
        return true;   // the box is full
    if (code != original) {
        // The handler replaced the character: type the new one instead.
        if (printable)
            box->insert(QString(QChar(char16_t(code))));
        return true;
    }
    return false;
}

bool frmmain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label9 && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && Label9->rect().contains(mouse->position().toPoint()))
            Label9_Click();
        return false;
    }
    if (watched == Text3 || watched == Text4) {
        auto* box = static_cast<QLineEdit*>(watched);
        switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && box->rect().contains(mouse->position().toPoint())) {
                if (box == Text3)
                    Text3_Click();
                else
                    Text4_Click();
            }
            break;
        }
        case QEvent::KeyPress: return filterSetpointKey(box, static_cast<QKeyEvent*>(event));
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
