#include "platform/ui/DialogPlacement.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

namespace sorvane::platform {

void CentreOnOwner(QWidget& dialog)
{
    QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (owner == nullptr) {
        for (QWidget* candidate : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(candidate) && candidate->isVisible() && !candidate->isMinimized()) {
                owner = candidate;
                break;
            }
    }
    QRect area;
    if (owner != nullptr)
        area = owner->frameGeometry();
    else if (const QScreen* screen = dialog.screen())
        area = screen->availableGeometry();
    if (area.isEmpty())
        return;
    dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
}

} // namespace sorvane::platform
