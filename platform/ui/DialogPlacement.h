#pragma once

class QWidget;

namespace sorvane::platform {

// Gives a dialog that is about to show and has no parent the application's visible main window as
// its owner, so that Qt centres it there at every showing, however often it is made anew (a dialog
// without an owner is placed over the window that was active last, and so wanders after a message
// box). The dialog is not moved by hand: a window placed by the program before it first shows stays
// unpainted under some window managers on Xvfb.
void CentreOnOwner(QWidget& dialog);

} // namespace sorvane::platform
