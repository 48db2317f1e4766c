/*
 * Fits a prefix and a path into a pixel width, giving up folder text before any of the name.
 */
#include "platform/ui/TextElision.h"

#include <QFontMetrics>

namespace sorvane::platform {

QString ElideFolderFirst(const QString& prefix, const QString& path, const QFontMetrics& metrics, int width) {
    const QString whole = prefix + path;
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    const qsizetype slash = path.lastIndexOf('/');
    const QString folder = slash >= 0 ? path.left(slash + 1) : QString();
    const QString name = slash >= 0 ? path.mid(slash + 1) : path;
    const QString ellipsis(QChar(0x2026));
    const int fixed = metrics.horizontalAdvance(prefix + name);
    // With width 100, prefix and name 70 and "…/" 12, 82 fits and the folder gets the other 30 px.
    if (!folder.isEmpty() && fixed + metrics.horizontalAdvance(ellipsis + "/") <= width) {
        // Middle elision keeps the folder's end, its last "/" included.
        return prefix + metrics.elidedText(folder, Qt::ElideMiddle, width - fixed) + name;
    }
    const QString lead = folder.isEmpty() ? QString() : ellipsis + "/";
    // Negative when prefix and lead alone are wider than the width; elidedText then gets 0 and the
    // prefix still stays whole.
    const int room = width - metrics.horizontalAdvance(prefix + lead);
    return prefix + lead + metrics.elidedText(name, Qt::ElideMiddle, std::max(room, 0));
}

} // namespace sorvane::platform
