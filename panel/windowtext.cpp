// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/windowtext.h"

#include "panel/panelstate.h"

// Plain lookups that turn selector text or window state into the matching string; the captions are
// returned as references to the header's shared constants, not copies.
QString ParityLetterFor(const QString& parityText)
{
    if (parityText == kParityNone)
        return QStringLiteral("N");
    if (parityText == kParityOdd)
        return QStringLiteral("O");
    if (parityText == kParityEven)
        return QStringLiteral("E");
    return {};
}

// The caption names the next action, so an open port gets the close text.
const QString& CaptionOf(Connection c) { return c == Connection::Open ? kCaptionClosePort : kCaptionOpenPort; }

const QString& CaptionOf(Acquisition a) { return a == Acquisition::Polling ? kCaptionStop : kCaptionAcquire; }

const QString& OutputCaptionOf(bool on) { return on ? kCaptionOn : kCaptionOff; }
