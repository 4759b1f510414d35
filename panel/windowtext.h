// SPDX-License-Identifier: GPL-3.0-or-later
// Texts that only the window shows: the captions that carry its state, its
// own message boxes, its status line after a reply check, and the parity
// selector's entries with the letter each stands for in the line settings.
// The link's messages, which psuctl shows too, are in link/messages.h.
#pragma once

#include "psu/readfields.h"

#include <QString>

// Captions that show the window's state (panelstate.h).
inline const QString kCaptionOpenPort = QStringLiteral("打开串口");
inline const QString kCaptionClosePort = QStringLiteral("关闭串口");
inline const QString kCaptionAcquire = QStringLiteral("采 集");
inline const QString kCaptionStop = QStringLiteral("停 止");
// The output state as the window spells it (psu::kOutputSpellings).
inline const QString kCaptionOn = QString::fromLatin1(psu::kOutputSpellings.window.on);
inline const QString kCaptionOff = QString::fromLatin1(psu::kOutputSpellings.window.off);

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
