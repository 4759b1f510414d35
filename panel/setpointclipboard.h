// SPDX-License-Identifier: GPL-3.0-or-later
// The clipboard and select-all shortcuts of the setpoint boxes Text3 and
// Text4. Their key filter drops every control character, Ctrl+A/C/V/X
// among them; these keys are taken before it. Select all, copy and cut work
// as in any text box; a paste (Ctrl+V, Shift+Insert) goes in only when what
// it brings keeps the typing rule: digits and at most one ".", and the box no
// longer than it may be typed. A paste that breaks the rule changes nothing.
#pragma once

#include <QString>
#include <optional>

class QKeyEvent;
class QLineEdit;

namespace setpointclipboard {

// The box's text after `pasted` replaces `selectionLength` characters from
// `selectionStart` of `text`, or nothing when the paste breaks the rule.
// `limit` is the longest text the operator may type (0: no limit).
std::optional<QString> Pasted(const QString& text, int selectionStart, int selectionLength, const QString& pasted,
                              int limit);

// For a key press in a setpoint box: nothing when the key is none of these
// shortcuts (the key filter then sees it); otherwise whether the event is
// swallowed (true: a paste done or refused here) or goes on to the box
// (false: select all, copy, cut).
std::optional<bool> HandleShortcut(QLineEdit& box, const QKeyEvent& key, int limit);

}   // namespace setpointclipboard
