/*
 * Elides afresh from the kept full path on each new path, size or font, so a widened label regains
 * letters it had dropped.
 */
#include "playback/ui/ElidedPathLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace sorvane {

TElidedPathLabel::TElidedPathLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void TElidedPathLabel::SetPath(const QString& text, const QString& toolTip)
{
    full_ = text;
    // With both empty the tip is cleared, since PlainToolTip would wrap even an empty text in
    // markup.
    setToolTip(text.isEmpty() && toolTip.isEmpty() ? QString() : PlainToolTip(toolTip.isEmpty() ? text : toolTip));
    Elide();
}

void TElidedPathLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void TElidedPathLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        Elide();
}

void TElidedPathLabel::Elide()
{
    const QFontMetrics fm(font());
    int room = contentsRect().width() - 2 * margin();
    if (indent() > 0)
        room -= indent();
    else if (indent() < 0 && frameWidth() > 0)
        room -= fm.horizontalAdvance(QLatin1Char('x')) / 2;
    setText(fm.elidedText(full_, Qt::ElideMiddle, std::max(0, room)));
}

QString PlainToolTip(const QString& text)
{
    QString escaped = text.toHtmlEscaped();
    // Must follow the escaping, which would otherwise turn these break tags into visible text.
    escaped.replace("\r", "<br>");
    return "<p style='white-space:pre'>" + escaped + "</p>";
}

} // namespace sorvane
