// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/layout.h"

#include <cstdio>
#include <cstdlib>

namespace layout {

// The switch has no default, so a Face added without a case here would keep the application's
// default point size; only FrameCaption also overrides the normal weight.
QFont FontFor(Face face)
{
    QFont font;
    font.setFamilies(kFamilies);
    font.setStyleHint(QFont::Serif);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setWeight(QFont::Normal);
    switch (face) {
    case Face::Window: font.setPointSizeF(kWindowFontPt); break;
    case Face::Pt10_5: font.setPointSizeF(10.5); break;
    case Face::Pt12: font.setPointSizeF(12); break;
    case Face::Pt14_25: font.setPointSizeF(14.25); break;
    case Face::Pt15: font.setPointSizeF(15); break;
    case Face::FrameCaption:
        font.setPointSizeF(12);
        font.setWeight(QFont::Bold);   // 700
        break;
    }
    return font;
}

// Names match exactly, case included, and the first matching row wins. The reference points into
// the static table, so callers may keep it.
const Place& PlaceOf(std::string_view name)
{
    for (const Place& p : kPlaces)
        if (p.name == name)
            return p;
    // A string_view need not end in a zero byte, so the precision bounds what is printed.
    std::fprintf(stderr, "layout: no control named %.*s\n", int(name.size()), name.data());
    std::abort();
}

}   // namespace layout
