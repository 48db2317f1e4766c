#include "platform/ui/DialogPlacement.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>
#include <QWindow>

namespace sorvane::platform {

void CentreOnOwner(QWidget& dialog)
{
    if (dialog.parentWidget() != nullptr)
        return; // Qt centres a dialog on its parent
    QWidget* owner = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets())
        if (candidate != &dialog && qobject_cast<QMainWindow*>(candidate) && candidate->isVisible() &&
            !candidate->isMinimized()) {
            owner = candidate;
            break;
        }
    if (owner == nullptr || owner->windowHandle() == nullptr)
        return;
    // Without an owner of its own, a dialog is placed over whichever window was active last (after a
    // message box, the place that box had). The main window as its owner: Qt centres it there.
    dialog.winId();
    if (QWindow* window = dialog.windowHandle())
        window->setTransientParent(owner->windowHandle());
}

} // namespace sorvane::platform
