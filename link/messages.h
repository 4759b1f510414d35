// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's messages of the serial link, which the window and psuctl
// show alike, and the message for an open error number. Texts only the
// window shows are in panel/windowtext.h.
#pragma once

#include <QString>

namespace comlink {

// Message boxes.
inline const QString kMsgNoSuchPort = QStringLiteral("串口不存在！");
inline const QString kMsgPortAlreadyOpen = QStringLiteral("串口已打开！");
inline const QString kMsgOtherError = QStringLiteral("其它错误");
inline const QString kMsgPortLost = QStringLiteral("串口已断开！");

// The message for an error number of MSComm::setPortOpen(true).
QString OpenErrorMessage(int error);

}   // namespace comlink
