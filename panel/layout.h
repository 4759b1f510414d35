// SPDX-License-Identifier: GPL-3.0-or-later
// The window's layout: every control with its place and size in twips, as
// designed, its caption or start text and its font. Twips become pixels once,
// here (15 twips make one pixel at 96 dpi); a control inside a frame is placed
// relative to its frame's top-left corner.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string_view>

namespace layout {

constexpr int kTwipsPerPixel = 15;
// Nearest pixel; 15 is odd, so a whole number of twips never lies halfway.
constexpr int ToPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

constexpr int kClientWidthTwips = 9600;    // 640 px
constexpr int kClientHeightTwips = 5130;   // 342 px

// Title: the name of the supply, then 48 blanks.
inline const QString kWindowTitle = QStringLiteral("数控可调电源 32Z5I") + QString(48, QLatin1Char(' '));

// The address the link label shows and opens: the home page of the
// organisation that publishes the protocol, naming no vendor.
constexpr const char* kWebAddress = "https://www.modbus.org/";

// Fonts of the layout. Window is the window's default font, used by every
// control that names none.
enum class Face { Window, Pt10_5, Pt12, Pt14_25, Pt15, FrameCaption };

constexpr double kWindowFontPt = 9.0;

// The design's face first, then look-alikes that Linux machines have. The
// monospaced Noto face comes before the others: like SimSun it draws Latin
// letters half as wide as Chinese ones, so the labels' captions fit the sizes
// they were laid out for.
inline const QStringList kFamilies = {
    QStringLiteral("SimSun"),
    QStringLiteral("NSimSun"),
    QStringLiteral("Noto Sans Mono CJK SC"),
    QStringLiteral("Noto Serif CJK SC"),
    QStringLiteral("Noto Sans CJK SC"),
    QStringLiteral("WenQuanYi Zen Hei"),
};

QFont FontFor(Face face);

struct Place {
    std::string_view name;          // the control's name (its objectName)
    std::string_view frame;         // the frame it sits in; empty: the window
    const char* caption;            // caption or start text (UTF-8); nullptr: none
    int left, top, width, height;   // twips
    Face face;
};

// clang-format off
inline constexpr Place kPlaces[] = {
    // the four groups, on the window
    {"Frame1", "", " 通讯设置 ",     120,  120, 2415, 4935, Face::FrameCaption},
    {"Frame3", "", " 预设值 ",      2640,  120, 3975, 2295, Face::FrameCaption},
    {"Frame2", "", " 模块地址更改 ", 2640, 2520, 3975,  975, Face::FrameCaption},
    {"Frame7", "", " 测量值 ",      6720,  120, 2775, 3375, Face::FrameCaption},

    // communication settings
    {"Label1",        "Frame1", "串口号",   480,  550,  630, 210, Face::Pt10_5},
    {"Combo1",        "Frame1", nullptr,   1200,  480,  975, 300, Face::Window},
    {"Label2",        "Frame1", "波特率",   480, 1150,  630, 210, Face::Pt10_5},
    {"Combo2",        "Frame1", nullptr,   1200, 1080,  975, 300, Face::Window},
    {"Label3",        "Frame1", "校验位",   480, 1750,  630, 210, Face::Pt10_5},
    {"Combo3",        "Frame1", nullptr,   1200, 1680,  975, 300, Face::Window},
    {"Label4",        "Frame1", "数据位",   480, 2350,  630, 210, Face::Pt10_5},
    {"Combo4",        "Frame1", nullptr,   1200, 2280,  975, 300, Face::Window},
    {"Label5",        "Frame1", "停止位",   480, 2950,  630, 210, Face::Pt10_5},
    {"Combo5",        "Frame1", nullptr,   1200, 2880,  975, 300, Face::Window},
    {"Label12",       "Frame1", "Slave ID", 240, 3520,  840, 210, Face::Pt10_5},
    {"Combo_Addr(2)", "Frame1", nullptr,   1200, 3480,  975, 300, Face::Window},
    {"Shape1",        "Frame1", nullptr,    840, 4275,  255, 375, Face::Window},
    {"Command1",      "Frame1", "打开串口", 1200, 4280,  975, 375, Face::Window},

    // preset values
    {"Label11",  "Frame3", "设置电流CC (Max  5A):",  240,  555, 2205, 210, Face::Pt10_5},
    {"Text3",    "Frame3", "",                     2520,  480, 1215, 375, Face::Pt14_25},
    {"Label10",  "Frame3", "设置电压CV (Max 32V):",  240, 1155, 2205, 210, Face::Pt10_5},
    {"Text4",    "Frame3", "",                     2520, 1080, 1215, 375, Face::Pt14_25},
    {"Command3", "Frame3", "读 取",                  240, 1680, 1215, 375, Face::Pt15},
    {"Command2", "Frame3", "设 置",                 2520, 1680, 1215, 375, Face::Pt15},

    // module address change
    {"Label6",        "Frame2", "模块地址:",  240, 525,  945, 210, Face::Pt10_5},
    {"Combo_Addr(0)", "Frame2", nullptr,    1200, 480,  975, 300, Face::Window},
    {"Command_OK1",   "Frame2", "修 改",    2520, 400, 1215, 375, Face::Pt15},

    // measured values, top to bottom
    {"Label18(2)",  "Frame7", "输出电流:",  240,  550,  945, 210, Face::Pt10_5},
    {"AI_SHOW(2)",  "Frame7", "",         1440,  480, 1095, 375, Face::Pt14_25},
    {"Label18(1)",  "Frame7", "输出电压:",  240, 1150,  945, 210, Face::Pt10_5},
    {"AI_SHOW(1)",  "Frame7", "",         1440, 1080, 1095, 375, Face::Pt14_25},
    {"Label18(0)",  "Frame7", "输入电压:",  240, 1750,  945, 210, Face::Pt10_5},
    {"AI_SHOW(0)",  "Frame7", "",         1440, 1680, 1095, 375, Face::Pt14_25},
    {"Command_OK3", "Frame7", "采 集",    1440, 2800, 1095, 375, Face::Pt15},

    // on the window, outside the groups
    {"Label9",       "", nullptr,    2640, 3720, 4815, 375, Face::Pt12},
    {"Label18(3)",   "", "VoutSta:", 7000, 3720,  960, 240, Face::Pt12},
    {"Command5",     "", "OFF",      8160, 3650, 1095, 375, Face::Pt15},
    {"Label13(0)",   "", "Send:",    2650, 4320,  525, 210, Face::Pt10_5},
    {"Text1(0)",     "", "",         3240, 4200, 3615, 375, Face::Window},
    {"Label7",       "", "Mess:",    7080, 4320,  525, 210, Face::Pt10_5},
    {"Message_Show", "", "",         7680, 4200, 1815, 375, Face::Pt10_5},
    {"Label14",      "", "Rece:",    2640, 4800,  525, 210, Face::Pt10_5},
    {"Text2",        "", "",         3240, 4680, 6255, 375, Face::Window},
    {"Picture1",     "", nullptr,    6840, 2520, 1095, 975, Face::Window},
};
// clang-format on

// The row of a control; a name that is not in the table is a programming
// error and stops the program at start.
const Place& PlaceOf(std::string_view name);

// Colours of the design.
inline const QColor kWindowBack{255, 255, 255};
inline const QColor kDisplayText{128, 255, 128};   // value displays
inline const QColor kDisplayBack{0, 0, 0};
inline const QColor kSetpointText{255, 0, 0};   // setpoint boxes
inline const QColor kSetpointBack{0, 0, 0};
inline const QColor kLinkText{128, 128, 255};   // Label9
inline const QColor kCaptionBlack{0, 0, 0};     // Frame3, Label10, Label11

}   // namespace layout
