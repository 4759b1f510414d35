// SPDX-License-Identifier: GPL-3.0-or-later
// floor-window: the true floor of the panel's own work, for the benchmarks.
// A bare Qt Widgets window with the panel's widgets, built from the same
// layout table with the same captions, fonts and colours, placed the way the
// panel's main() places its window (the panel's own Frame for the groups);
// no settings file, no port, no handlers, no logo and no lists in the selectors.
//
//   floor-window                 shows the window: the start-up floor
//   floor-window --poll-updates  also makes, from its own timers, the updates
//                                the panel makes in each poll cycle: at the
//                                tick the three transcript boxes emptied and
//                                the request shown; 160 ms later the reply,
//                                the three displays, both setpoint boxes, the
//                                output caption and the status line. No
//                                serial I/O: the CPU floor of a poll cycle.
#include "panel/frame.h"
#include "panel/layout.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

constexpr int kPollMs = 333;
constexpr int kCheckMs = 160;

// What the panel shows for one read at address 1 of the module's defaults.
const QString kRequest = QStringLiteral("01 03 00 00 00 06 C5 C8 ");
const QString kReply = QStringLiteral("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63 ");
const QString kDisplays[3] = {QStringLiteral("24.00V"), QStringLiteral("12.00V"), QStringLiteral("0.50A")};
const QString kCurrentSetpoint = QStringLiteral("1.00");
const QString kVoltageSetpoint = QStringLiteral("12.00");
const QString kOutputCaption = QStringLiteral("ON");
const QString kStatus = QStringLiteral("通讯数据正常！");

void SetColours(QWidget* w, QPalette::ColorRole backRole, const QColor& back, QPalette::ColorRole textRole,
                const QColor& text)
{
    QPalette pal = w->palette();
    pal.setColor(backRole, back);
    pal.setColor(textRole, text);
    w->setPalette(pal);
}

// One widget of the layout table, of the kind the panel makes for it.
QWidget* MakeWidget(QWidget* window, const layout::Place& place)
{
    const QString name = QString::fromUtf8(place.name.data(), qsizetype(place.name.size()));
    const QString caption = place.caption ? QString::fromUtf8(place.caption) : QString();
    QWidget* parent = window;
    if (!place.frame.empty())
        parent = window->findChild<QGroupBox*>(QString::fromUtf8(place.frame.data(), qsizetype(place.frame.size())),
                                               Qt::FindDirectChildrenOnly);
    QWidget* w = nullptr;
    if (name.startsWith(u"Frame")) {
        w = new Frame(caption, parent);   // the panel's own frame, drawn as it draws it
    } else if (name.startsWith(u"Combo")) {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        w = combo;
    } else if (name == u"Text3" || name == u"Text4") {
        auto* box = new QLineEdit(caption, parent);
        box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        SetColours(box, QPalette::Base, layout::kSetpointBack, QPalette::Text, layout::kSetpointText);
        w = box;
    } else if (name == u"Text1(0)" || name == u"Text2" || name == u"Message_Show") {
        auto* box = new QPlainTextEdit(caption, parent);
        box->setReadOnly(true);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->document()->setDocumentMargin(2);
        w = box;
    } else if (name.startsWith(u"Command")) {
        w = new QPushButton(caption, parent);
    } else if (name == u"Shape1") {
        w = new QWidget(parent);
    } else {
        auto* label = new QLabel(caption, parent);
        if (name.startsWith(u"AI_SHOW")) {
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            label->setAutoFillBackground(true);
            SetColours(label, QPalette::Window, layout::kDisplayBack, QPalette::WindowText, layout::kDisplayText);
            label->setFrameStyle(QFrame::Box | QFrame::Plain);
        } else if (name == u"Label9") {
            label->setText(QString::fromLatin1(layout::kWebAddress));
            SetColours(label, QPalette::Window, layout::kWindowBack, QPalette::WindowText, layout::kLinkText);
        } else if (name == u"Picture1") {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setAutoFillBackground(true);
        }
        w = label;
    }
    w->setObjectName(name);
    w->setGeometry(layout::ToPixels(place.left), layout::ToPixels(place.top), layout::ToPixels(place.width),
                   layout::ToPixels(place.height));
    w->setFont(layout::FontFor(place.face));
    return w;
}

}   // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(layout::kWindowTitle);
    window.setFixedSize(layout::ToPixels(layout::kClientWidthTwips), layout::ToPixels(layout::kClientHeightTwips));
    window.setFont(layout::FontFor(layout::Face::Window));
    window.setAutoFillBackground(true);
    SetColours(&window, QPalette::Window, layout::kWindowBack, QPalette::WindowText, QColor(0, 0, 0));

    QMap<QString, QWidget*> w;
    for (const layout::Place& place : layout::kPlaces) {
        QWidget* made = MakeWidget(&window, place);
        w.insert(made->objectName(), made);
    }
    if (const QScreen* screen = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }

    auto* send = qobject_cast<QPlainTextEdit*>(w.value(QStringLiteral("Text1(0)")));
    auto* receive = qobject_cast<QPlainTextEdit*>(w.value(QStringLiteral("Text2")));
    auto* status = qobject_cast<QPlainTextEdit*>(w.value(QStringLiteral("Message_Show")));
    QLabel* displays[3] = {qobject_cast<QLabel*>(w.value(QStringLiteral("AI_SHOW(0)"))),
                           qobject_cast<QLabel*>(w.value(QStringLiteral("AI_SHOW(1)"))),
                           qobject_cast<QLabel*>(w.value(QStringLiteral("AI_SHOW(2)")))};
    auto* current = qobject_cast<QLineEdit*>(w.value(QStringLiteral("Text3")));
    auto* voltage = qobject_cast<QLineEdit*>(w.value(QStringLiteral("Text4")));
    auto* output = qobject_cast<QPushButton*>(w.value(QStringLiteral("Command5")));

    QTimer tick, check;
    if (argc > 1 && std::strcmp(argv[1], "--poll-updates") == 0) {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(kPollMs);
        check.setTimerType(Qt::PreciseTimer);
        check.setSingleShot(true);
        check.setInterval(kCheckMs);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            status->clear();
            send->clear();
            receive->clear();
            send->setPlainText(kRequest);
            check.start();
        });
        QObject::connect(&check, &QTimer::timeout, [&] {
            receive->setPlainText(kReply);
            for (int i = 0; i < 3; ++i)
                displays[i]->setText(kDisplays[i]);
            current->setText(kCurrentSetpoint);
            voltage->setText(kVoltageSetpoint);
            output->setText(kOutputCaption);
            status->setPlainText(kStatus);
        });
        tick.start();
    }
    window.show();
    return app.exec();
}
