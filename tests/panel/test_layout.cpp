// SPDX-License-Identifier: GPL-3.0-or-later
// The window as laid out: every control's kind, place, caption, state, font
// and colours, the Tab order, the link label.
#include "panel/frmmain.h"
#include "panel/lamp.h"
#include "link/deviceassignment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// The designed layout, in twips. Kinds: frame, label (autosize), link,
// combo, combo-off (disabled), text, setpoint, transcript, display, button,
// lamp, picture.
struct Row {
    // The key into Members() and the name of the data row; a name missing from Members() gives a
    // null widget and fails controls().
    const char* name;
    const char* frame;   // "" on the window
    // Chooses the class that IsKind() accepts. "combo-off" also means that the control must be
    // disabled, and "label" that autosizeCaptionsFit() measures it.
    const char* kind;
    // nullptr skips the caption check, while "" demands an empty caption.
    const char* caption;
    // Relative to the frame, or to the window where there is none. Frame1 at 120, 120 with 2415 by
    // 4935 twips becomes 8, 8 with 161 by 329 pixels.
    int left, top, width, height;
    double pt;   // 0: the window's default font
    bool bold;
};

// The expected values for controls() and autosizeCaptionsFit(). A control moved or recaptioned in
// the window needs the same change here, and a new row also needs its entry in Members().
const Row kRows[] = {
    {"Frame1", "", "frame", " 通讯设置 ", 120, 120, 2415, 4935, 12, true},
    {"Frame3", "", "frame", " 预设值 ", 2640, 120, 3975, 2295, 12, true},
    {"Frame2", "", "frame", " 模块地址更改 ", 2640, 2520, 3975, 975, 12, true},
    {"Frame7", "", "frame", " 测量值 ", 6720, 120, 2775, 3375, 12, true},

    {"Label1", "Frame1", "label", "串口号", 480, 550, 630, 210, 10.5, false},
    {"Combo1", "Frame1", "combo", nullptr, 1200, 480, 975, 300, 0, false},
    {"Label2", "Frame1", "label", "波特率", 480, 1150, 630, 210, 10.5, false},
    {"Combo2", "Frame1", "combo-off", nullptr, 1200, 1080, 975, 300, 0, false},
    {"Label3", "Frame1", "label", "校验位", 480, 1750, 630, 210, 10.5, false},
    {"Combo3", "Frame1", "combo-off", nullptr, 1200, 1680, 975, 300, 0, false},
    {"Label4", "Frame1", "label", "数据位", 480, 2350, 630, 210, 10.5, false},
    {"Combo4", "Frame1", "combo-off", nullptr, 1200, 2280, 975, 300, 0, false},
    {"Label5", "Frame1", "label", "停止位", 480, 2950, 630, 210, 10.5, false},
    {"Combo5", "Frame1", "combo-off", nullptr, 1200, 2880, 975, 300, 0, false},
    {"Label12", "Frame1", "label", "Slave ID", 240, 3520, 840, 210, 10.5, false},
    {"Combo_Addr(2)", "Frame1", "combo", nullptr, 1200, 3480, 975, 300, 0, false},
    {"Shape1", "Frame1", "lamp", nullptr, 840, 4275, 255, 375, 0, false},
    {"Command1", "Frame1", "button", "打开串口", 1200, 4280, 975, 375, 0, false},

    {"Label11", "Frame3", "label", "设置电流CC (Max  5A):", 240, 555, 2205, 210, 10.5, false},
    {"Text3", "Frame3", "setpoint", "", 2520, 480, 1215, 375, 14.25, false},
    {"Label10", "Frame3", "label", "设置电压CV (Max 32V):", 240, 1155, 2205, 210, 10.5, false},
    {"Text4", "Frame3", "setpoint", "", 2520, 1080, 1215, 375, 14.25, false},
    {"Command3", "Frame3", "button", "读 取", 240, 1680, 1215, 375, 15, false},
    {"Command2", "Frame3", "button", "设 置", 2520, 1680, 1215, 375, 15, false},

    {"Label6", "Frame2", "label", "模块地址:", 240, 525, 945, 210, 10.5, false},
    {"Combo_Addr(0)", "Frame2", "combo", nullptr, 1200, 480, 975, 300, 0, false},
    {"Command_OK1", "Frame2", "button", "修 改", 2520, 400, 1215, 375, 15, false},

    {"Label18(2)", "Frame7", "label", "输出电流:", 240, 550, 945, 210, 10.5, false},
    {"AI_SHOW(2)", "Frame7", "display", "", 1440, 480, 1095, 375, 14.25, false},
    {"Label18(1)", "Frame7", "label", "输出电压:", 240, 1150, 945, 210, 10.5, false},
    {"AI_SHOW(1)", "Frame7", "display", "", 1440, 1080, 1095, 375, 14.25, false},
    {"Label18(0)", "Frame7", "label", "输入电压:", 240, 1750, 945, 210, 10.5, false},
    {"AI_SHOW(0)", "Frame7", "display", "", 1440, 1680, 1095, 375, 14.25, false},
    {"Command_OK3", "Frame7", "button", "采 集", 1440, 2800, 1095, 375, 15, false},

    {"Label9", "", "link", nullptr, 2640, 3720, 4815, 375, 12, false},
    {"Label18(3)", "", "label", "VoutSta:", 7000, 3720, 960, 240, 12, false},
    {"Command5", "", "button", "OFF", 8160, 3650, 1095, 375, 15, false},
    {"Label13(0)", "", "label", "Send:", 2650, 4320, 525, 210, 10.5, false},
    {"Text1(0)", "", "transcript", "", 3240, 4200, 3615, 375, 0, false},
    {"Label7", "", "label", "Mess:", 7080, 4320, 525, 210, 10.5, false},
    {"Message_Show", "", "transcript", "", 7680, 4200, 1815, 375, 10.5, false},
    {"Label14", "", "label", "Rece:", 2640, 4800, 525, 210, 10.5, false},
    {"Text2", "", "transcript", "", 3240, 4680, 6255, 375, 0, false},
    {"Picture1", "", "picture", nullptr, 6840, 2520, 1095, 975, 0, false},
};

// There are 1440 twips to the inch, so at 96 pixels to the inch 15 twips make a pixel. The result
// is rounded, not cut off: 550 / 15 = 36.67 gives 37, and 4280 / 15 = 285.33 gives 285.
int px(int twips) { return int(std::lround(twips / 15.0)); }

// Ties the table's names to the window's members, with array elements written as "Name(index)".
// The pointers belong to the window passed in, so the map is built anew for each test's window and
// must not outlive it. Looking up an unknown name with value() gives nullptr.
QHash<QString, QWidget*> Members(frmmain& w)
{
    return {
        {"Frame1", w.Frame1},
        {"Frame3", w.Frame3},
        {"Frame2", w.Frame2},
        {"Frame7", w.Frame7},
        {"Label1", w.Label1},
        {"Label2", w.Label2},
        {"Label3", w.Label3},
        {"Label4", w.Label4},
        {"Label5", w.Label5},
        {"Label12", w.Label12},
        {"Combo1", w.Combo1},
        {"Combo2", w.Combo2},
        {"Combo3", w.Combo3},
        {"Combo4", w.Combo4},
        {"Combo5", w.Combo5},
        {"Combo_Addr(0)", w.Combo_Addr[0]},
        {"Combo_Addr(2)", w.Combo_Addr[2]},
        {"Shape1", w.Shape1},
        {"Command1", w.Command1},
        {"Label11", w.Label11},
        {"Label10", w.Label10},
        {"Text3", w.Text3},
        {"Text4", w.Text4},
        {"Command3", w.Command3},
        {"Command2", w.Command2},
        {"Label6", w.Label6},
        {"Command_OK1", w.Command_OK1},
        {"Label18(0)", w.Label18[0]},
        {"Label18(1)", w.Label18[1]},
        {"Label18(2)", w.Label18[2]},
        {"Label18(3)", w.Label18[3]},
        {"AI_SHOW(0)", w.AI_SHOW[0]},
        {"AI_SHOW(1)", w.AI_SHOW[1]},
        {"AI_SHOW(2)", w.AI_SHOW[2]},
        {"Command_OK3", w.Command_OK3},
        {"Label9", w.Label9},
        {"Command5", w.Command5},
        {"Label13(0)", w.Label13[0]},
        {"Text1(0)", w.Text1[0]},
        {"Label7", w.Label7},
        {"Message_Show", w.Message_Show},
        {"Label14", w.Label14},
        {"Text2", w.Text2},
        {"Picture1", w.Picture1},
    };
}

// Each class keeps its caption under a different getter, so the casts are tried in turn. Combo
// boxes and the lamp fall through to a null string; their rows have a nullptr caption and never
// ask for it.
QString CaptionOf(QWidget* w)
{
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w))
        return t->toPlainText();
    return {};
}

// qobject_cast also accepts subclasses, so a control may be a specialised label or button. A kind
// that is not listed, such as a typing error in the table, gives false and fails the row.
bool IsKind(QWidget* w, const QString& kind)
{
    if (kind == "frame")
        return qobject_cast<QGroupBox*>(w);
    if (kind == "label" || kind == "link" || kind == "display" || kind == "picture")
        return qobject_cast<QLabel*>(w);
    // The prefix covers both "combo" and "combo-off"; controls() checks the enabled state
    // separately.
    if (kind.startsWith("combo"))
        return qobject_cast<QComboBox*>(w);
    if (kind == "setpoint")
        return qobject_cast<QLineEdit*>(w);
    if (kind == "transcript")
        return qobject_cast<QPlainTextEdit*>(w);
    if (kind == "button")
        return qobject_cast<QPushButton*>(w);
    if (kind == "lamp")
        return qobject_cast<Lamp*>(w);
    return false;
}

// Asks for the Active group by name, so the answer does not depend on whether the window has been
// shown or has the focus.
QColor Colour(QWidget* w, QPalette::ColorRole role) { return w->palette().color(QPalette::Active, role); }

}   // namespace

// Every test, and every row of controls(), gets a newly constructed window from init().
// Form_Load() is not run there: tests that need the start-up state call it themselves, and the
// others see the window as its constructor leaves it.
class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window();
    void controls_data();
    void controls();
    void autosizeCaptionsFit();
    void colours();
    void lists();
    void selectorsCannotBeChanged();
    void transcriptBoxes();
    void timers();
    void tabOrder();
    void linkLabel();
    void linkWithNoBrowser();

private:
    // Declared before the window, so the folder holding its settings path is removed only after
    // the window is gone.
    QTemporaryDir tmp;
    std::unique_ptr<frmmain> w;
    // Addresses passed to the replaced launcher, in click order.
    QStringList launched;
};

void TestLayout::init()
{
    w = std::make_unique<frmmain>();
    // No com.txt there: start-up finds none, and nothing is written into the
    // working directory.
    w->settingsPath = tmp.filePath(QStringLiteral("com.txt"));
    // The test object lives through all tests, so clicks recorded by an earlier one have to be
    // dropped.
    launched.clear();
    // Replaces the launcher, so that a click on the link is recorded and starts no browser.
    w->launchUrl = [this](const QString& u) { launched << u; };
    // Any message is a failure in these tests. QFAIL returns from the lambda only, so the test
    // goes on but is marked as failed.
    w->showMessage = [](const QString& m) { QFAIL(qPrintable("unexpected message: " + m)); };
}

// Also runs after a failed test, so no window is left to take the focus from the next one.
void TestLayout::cleanup() { w.reset(); }

void TestLayout::window()
{
    QCOMPARE(w->windowTitle(), QStringLiteral("数控可调电源 32Z5I") + QString(48, ' '));
    QCOMPARE(w->size(), QSize(640, 342));
    // Minimum and maximum equal to the size mean that the window cannot be resized, which the
    // fixed pixel positions of the controls rely on.
    QCOMPARE(w->minimumSize(), QSize(640, 342));
    QCOMPARE(w->maximumSize(), QSize(640, 342));
    QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(Colour(w.get(), QPalette::Window), QColor(255, 255, 255));
    QVERIFY(w->autoFillBackground());
}

// Passes the index of the table row and not the row itself, which would first have to be made
// known to Qt's meta-type system.
void TestLayout::controls_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kRows)); ++i)
        QTest::newRow(kRows[i].name) << i;
}

void TestLayout::controls()
{
    QFETCH(int, row);
    const Row& r = kRows[row];
    const auto members = Members(*w);
    QWidget* c = members.value(r.name);
    QVERIFY(c);
    QVERIFY2(IsKind(c, r.kind), r.kind);

    // An empty frame name starts with the terminating zero, so the condition is false and the
    // window itself is the expected parent.
    QWidget* expectedParent = *r.frame ? members.value(r.frame) : w.get();
    QCOMPARE(c->parentWidget(), expectedParent);
    // Parent and position belong together, as geometry() is relative to the parent. Text3 is laid
    // out at 2520, 480 with 1215 by 375 twips, which is 168, 32 with 81 by 25 pixels inside
    // Frame3.
    QCOMPARE(c->geometry(), QRect(px(r.left), px(r.top), px(r.width), px(r.height)));

    if (r.caption)
        QCOMPARE(CaptionOf(c), QString::fromUtf8(r.caption));

    const bool disabled = QString(r.kind) == "combo-off";
    QCOMPARE(c->isEnabled(), !disabled);

    const QFont f = c->font();
    QVERIFY(!f.families().isEmpty());
    // This is the family asked for, not the one the system finds, so the check also holds on a
    // machine without that font.
    QCOMPARE(f.families().first(), QStringLiteral("SimSun"));
    QVERIFY(!f.italic());
    QVERIFY(!f.underline());
    // Qt hands a parent's font on to its children, so a control inside a bold frame is normal only
    // if its own font says so.
    QCOMPARE(f.weight(), r.bold ? QFont::Bold : QFont::Normal);
    if (r.pt > 0)
        QCOMPARE(f.pointSizeF(), r.pt);
    else
        QCOMPARE(f.pointSizeF(), w->font().pointSizeF());   // the window's default font
    // isVisible() would be false for every control here, since the window is never shown;
    // isHidden() tells only whether the control itself was hidden.
    QVERIFY(!c->isHidden());
}

void TestLayout::autosizeCaptionsFit()
{
    // An autosize label takes the size of its caption: the laid-out width
    // holds the caption in the font the machine gives.
    const auto members = Members(*w);
    for (const Row& r : kRows) {
        if (QString(r.kind) != "label")
            continue;
        auto* label = qobject_cast<QLabel*>(members.value(r.name));
        // QFontMetrics measures the font really in use, including a substitute for a missing one,
        // so this result depends on the machine where the family check in controls() does not.
        const int advance = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(advance <= label->width(),
                 qPrintable(QStringLiteral("%1: %2 px caption in %3 px").arg(r.name).arg(advance).arg(label->width())));
    }
}

void TestLayout::colours()
{
    const QColor black(0, 0, 0), green(128, 255, 128), red(255, 0, 0), white(255, 255, 255);
    for (QLabel* d : w->AI_SHOW) {
        QCOMPARE(Colour(d, QPalette::WindowText), green);
        QCOMPARE(Colour(d, QPalette::Window), black);
        QVERIFY(d->autoFillBackground());
        // The mask leaves out the vertical alignment bits, which are not compared.
        QCOMPARE(d->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QCOMPARE(d->frameShape(), QFrame::Box);
        QCOMPARE(d->lineWidth(), 1);
        QCOMPARE(d->text(), QString());
    }
    for (QLineEdit* t : {w->Text3, w->Text4}) {
        QCOMPARE(Colour(t, QPalette::Text), red);
        QCOMPARE(Colour(t, QPalette::Base), black);
        QCOMPARE(t->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QVERIFY(!t->isReadOnly());
    }
    QCOMPARE(Colour(w->Label9, QPalette::WindowText), QColor(128, 128, 255));
    QCOMPARE(Colour(w->Frame3, QPalette::WindowText), black);
    QCOMPARE(Colour(w->Label10, QPalette::WindowText), black);
    QCOMPARE(Colour(w->Label11, QPalette::WindowText), black);
    // Frame colours are checked one by one, because a palette set on a frame would take the place
    // of the window's white.
    for (QWidget* frame : {w->Frame1, w->Frame2, w->Frame3, w->Frame7})
        QCOMPARE(Colour(frame, QPalette::Window), white);
    QCOMPARE(w->Shape1->fillColor(), black);
    // The logo: something drawn, with a caption label inside.
    const auto inside = w->Picture1->findChildren<QLabel*>();
    QVERIFY(inside.size() >= 1);
    bool caption = false;
    for (QLabel* l : inside)
        caption = caption || !l->text().isEmpty();
    QVERIFY(caption);
    QVERIFY(!w->Picture1->grab().isNull());
}

// The fixed choices are there from construction, in this order. The order matters wherever an
// index is used: entry 0 of the port list is COM1, so port n sits at n - 1.
void TestLayout::lists()
{
    QStringList ports;
    for (int n = 1; n <= 9; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    auto items = [](QComboBox* c) {
        QStringList s;
        for (int i = 0; i < c->count(); ++i)
            s << c->itemText(i);
        return s;
    };
    QCOMPARE(items(w->Combo1), ports);
    // The first line of the tooltip is the device now behind the port. Comparing up to the line
    // break matches the whole name, so /dev/ttyUSB1 would not pass for /dev/ttyUSB10.
    for (int n = 1; n <= 9; ++n)
        QVERIFY(w->Combo1->itemData(n - 1, Qt::ToolTipRole).toString().startsWith(comlink::DeviceForPort(n) + u'\n'));
    QCOMPARE(items(w->Combo2), QStringList({"4800", "9600", "115200"}));
    QCOMPARE(items(w->Combo3), QStringList({"无校验", "奇校验", "偶校验"}));
    QCOMPARE(items(w->Combo4), QStringList({"8", "7", "6"}));
    QCOMPARE(items(w->Combo5), QStringList({"1", "2"}));
    // The address lists are filled at start-up.
    QCOMPARE(w->Combo_Addr[0]->count(), 0);
    QCOMPARE(w->Combo_Addr[2]->count(), 0);
    // The array has a gap at index 1, so code that walks over it has to expect a null pointer.
    QCOMPARE(w->Combo_Addr[1], nullptr);
    for (QComboBox* c : {w->Combo1, w->Combo_Addr[0], w->Combo_Addr[2]}) {
        QVERIFY(c->isEditable());
        // The boxes accept typing, but with NoInsert a typed text does not become a new entry when
        // Enter is pressed, so the indexes keep their meaning.
        QCOMPARE(c->insertPolicy(), QComboBox::NoInsert);
    }
}

// Tries the mouse, the arrow key and typing on the four disabled boxes. Form_Load() comes first,
// so that they hold their start-up values.
void TestLayout::selectorsCannotBeChanged()
{
    w->Form_Load();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    for (QComboBox* c : {w->Combo2, w->Combo3, w->Combo4, w->Combo5}) {
        const QString before = c->currentText();
        QTest::mouseClick(c, Qt::LeftButton);
        QVERIFY(!c->view()->isVisible());
        QTest::keyClick(c, Qt::Key_Down);
        // "7" is an entry of Combo4, so a box that took keys could jump to it.
        QTest::keyClicks(c, "7");
        QCOMPARE(c->currentText(), before);
        QVERIFY(!c->hasFocus());
    }
    // The port selector can be opened.
    QTest::mouseClick(w->Combo1, Qt::LeftButton, {}, QPoint(w->Combo1->width() - 5, w->Combo1->height() / 2));
    QTRY_VERIFY(w->Combo1->view()->isVisible());
    // An open popup takes the mouse and keyboard input, so it is closed before the test ends.
    w->Combo1->hidePopup();
}

void TestLayout::transcriptBoxes()
{
    for (QPlainTextEdit* t : {w->Text1[0], w->Message_Show, w->Text2}) {
        QVERIFY(t->isReadOnly());
        // Without this a text box keeps the Tab key for itself, and the walk in tabOrder() would
        // stop at the first transcript.
        QVERIFY(t->tabChangesFocus());
        QCOMPARE(t->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(t->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(t->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // 375 twips / 15 = 25 pixels, the height the table gives for all three boxes.
        QCOMPARE(t->height(), 25);
        QVERIFY(t->toPlainText().isEmpty());
    }
}

// Timer1 fires once for each start, while Timer2 repeats about three times a second (1000 / 333).
// Neither may run before something in the window starts it.
void TestLayout::timers()
{
    QCOMPARE(w->Timer1->interval(), 160);
    QVERIFY(w->Timer1->isSingleShot());
    // Qt's default coarse timers may be off by 5 percent, which is 8 ms of 160 and about 17 ms of
    // 333; precise timers keep to the millisecond where the system can.
    QCOMPARE(w->Timer1->timerType(), Qt::PreciseTimer);
    QVERIFY(!w->Timer1->isActive());
    QCOMPARE(w->Timer2->interval(), 333);
    QVERIFY(!w->Timer2->isSingleShot());
    QCOMPARE(w->Timer2->timerType(), Qt::PreciseTimer);
    QVERIFY(!w->Timer2->isActive());
    QVERIFY(w->MSComm1);
}

// Walks the whole Tab chain once with real key presses, from the control that has the focus after
// start-up back to the same control.
void TestLayout::tabOrder()
{
    w->Form_Load();
    w->show();
    QApplication::setActiveWindow(w.get());
    // focusWidget() gives nothing until the window is active, so the walk has to wait for that.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->Command_OK1));

    // Fifteen entries with the first repeated at the end, so fourteen Tab presses close the
    // circle. The disabled boxes Combo2 to Combo5 are missing because Tab passes over them.
    const QList<QWidget*> order = {w->Command_OK1, w->Combo_Addr[0], w->Command1, w->Combo1,        w->Text1[0],
                                   w->Text2,       w->Message_Show,  w->Command2, w->Combo_Addr[2], w->Command_OK3,
                                   w->Text3,       w->Text4,         w->Command3, w->Command5,      w->Command_OK1};
    for (int i = 1; i < order.size(); ++i) {
        // The key goes to whatever has the focus now, which for an editable combo box is its inner
        // line edit.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // An editable box gives its focus to its line edit.
        if (now && now->parentWidget() && qobject_cast<QComboBox*>(now->parentWidget()))
            now = now->parentWidget();
        QVERIFY2(now == order[i],
                 qPrintable(QStringLiteral("step %1: %2 instead of %3")
                                .arg(i)
                                .arg(now ? now->objectName() : QStringLiteral("nothing"), order[i]->objectName())));
    }
}

void TestLayout::linkLabel()
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Taken from the label, so the test follows a changed address and checks that the launcher
    // gets exactly the text shown.
    const QString address = w->Label9->text();
    QVERIFY(address.startsWith(QStringLiteral("https://")));
    QTest::mouseClick(w->Label9, Qt::LeftButton);
    QCOMPARE(launched, QStringList{address});
    QTest::mouseClick(w->Label9, Qt::LeftButton);
    QCOMPARE(launched.size(), 2);
    // A press that ends outside the label is no click.
    QTest::mousePress(w->Label9, Qt::LeftButton, {}, QPoint(5, 5));
    // Negative coordinates lie above and to the left of the label, so the button is released off
    // it.
    QTest::mouseRelease(w->Label9, Qt::LeftButton, {}, QPoint(-20, -20));
    QCOMPARE(launched.size(), 2);
    QVERIFY(w->isVisible());
    QCOMPARE(w->Command1->text(), QStringLiteral("打开串口"));
}

// The window's own launcher where no browser can be started (the offscreen
// platform has none to hand an address to): one message with the address,
// the address again as the box's selectable details, the window as it was.
void TestLayout::linkWithNoBrowser()
{
#ifdef Q_OS_WIN
    QSKIP("Windows hands the address to the shell, which would start a browser");
#endif
    auto fresh = std::make_unique<frmmain>();   // its own launcher, not the test's
    fresh->settingsPath = tmp.filePath(QStringLiteral("com.txt"));
    QStringList messages;
    QStringList details;
    // A plain pointer for the callback, which the window itself stores; ownership stays with the
    // unique_ptr.
    frmmain* const window = fresh.get();
    fresh->showMessage = [&messages, &details, window](const QString& m) {
        messages << m;
        // The detail has to be copied while the message is being shown, because the window empties
        // it afterwards, as the check near the end requires.
        details << window->messageDetail;
    };
    fresh->show();
    QVERIFY(QTest::qWaitForWindowExposed(fresh.get()));
    const QString address = fresh->Label9->text();
    // Has to be set up before the click. It also makes the warning compulsory: the test fails if
    // this exact text is never logged.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("psu-panel: no browser opened ") + address));
    QTest::mouseClick(fresh->Label9, Qt::LeftButton);
    // The failure may be reported after the click has returned, so the message is waited for.
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first(), QStringLiteral("无法打开浏览器。请复制网址：\n") + address);
    QCOMPARE(details.first(), address);
    QVERIFY(fresh->messageDetail.isEmpty());
    QCOMPARE(fresh->Command1->text(), QStringLiteral("打开串口"));
}

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
