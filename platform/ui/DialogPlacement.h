#pragma once

class QWidget;

namespace sorvane::platform {

// Places a dialog that is about to show at the centre of its owner: its parent's window, else the
// application's visible main window, else the screen. Every showing lands on the same place, however
// often the dialog is made anew (a dialog left to the window system's placement may cascade).
void CentreOnOwner(QWidget& dialog);

} // namespace sorvane::platform
