/*
 * Turns a font's height and the width of a sample text into one layout factor, at least 1.
 */
#include "platform/ui/LayoutScale.h"

#include <QFontMetrics>

#include <algorithm>

namespace sorvane::platform {

double LayoutScaleFor(const QFont& font)
{
    const QFontMetrics fm(font);
    // A font 21 px high whose sample text is 174 px wide gives max(1, 1.5, 1.2) = 1.5.
    return std::max({1.0, fm.height() / 14.0, fm.horizontalAdvance(QStringLiteral("Wednesday 14 Jan 2004")) / 145.0});
}

} // namespace sorvane::platform
