// SPDX-License-Identifier: GPL-3.0-or-later
// Texts that only the window shows: its own message boxes, its status line
// after a reply check, and the parity selector's entries with the letter
// each stands for in the line settings. The link's messages, which psuctl
// shows too, are in link/messages.h.
#pragma once

#include <QString>

// Message boxes.
inline const QString kMsgOpenPortFirst = QStringLiteral("请先打开串口！");
inline const QString kMsgAddressNotSet = QStringLiteral("模块地址未设置！");
// Status line after a reply check.
inline const QString kStatusReplyGood = QStringLiteral("通讯数据正常！");
inline const QString kStatusReplyBad = QStringLiteral("通讯数据错误！");

// Combo3's entries.
inline const QString kParityNone = QStringLiteral("无校验");
inline const QString kParityOdd = QStringLiteral("奇校验");
inline const QString kParityEven = QStringLiteral("偶校验");

// "N", "O" or "E" for the parity selector's text; empty for any other text.
QString ParityLetterFor(const QString& parityText);
