// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/setpointclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>

#include <algorithm>

namespace setpointclipboard {

// Tries a paste on a copy of the text before the box is touched. HandleShortcut() takes the
// clipboard and the selection, Pasted() builds the text that would result, and only if that stands
// is the clipboard inserted.
std::optional<QString> Pasted(const QString& text, int selectionStart, int selectionLength, const QString& pasted,
                              int limit)
{
    if (pasted.isEmpty())
        return std::nullopt;
    for (QChar c : pasted)
        if (c != u'.' && !(c >= u'0' && c <= u'9'))
            return std::nullopt;   // a blank, a sign, a comma, a line end, a letter
    const int start = std::clamp(selectionStart, 0, int(text.size()));
    const int length = std::clamp(selectionLength, 0, int(text.size()) - start);
    QString result = text;
    result.replace(start, length, pasted);
    // Counted after the replacement, so a selected point gives up its place: "3.0" over the "2.5"
    // of "12.5" makes "13.0", while at the end "12.53.0" is refused.
    if (result.count(u'.') > 1)
        return std::nullopt;
    if (limit > 0 && result.size() > limit)
        return std::nullopt;
    return result;
}

std::optional<bool> HandleShortcut(QLineEdit& box, const QKeyEvent& key, int limit)
{
    if (key.matches(QKeySequence::SelectAll) || key.matches(QKeySequence::Copy) || key.matches(QKeySequence::Cut))
        return false;   // the box does these itself
    if (!key.matches(QKeySequence::Paste))
        return std::nullopt;
    const QString clip = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    // selectionStart() is -1 with nothing selected, so the cursor position is used then.
    const int start = box.hasSelectedText() ? box.selectionStart() : box.cursorPosition();
    const int length = box.hasSelectedText() ? int(box.selectedText().size()) : 0;
    if (Pasted(box.text(), start, length, clip, limit))
        box.insert(clip);   // replaces the selection, and can be undone
    return true;
}

}   // namespace setpointclipboard
