#pragma once
// The program's message boxes on screen now, found by their object name (tests of boxes that do not
// wait, and of what a box does to the program meanwhile).
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <vector>

namespace sorvane::platform::testing {

inline std::vector<QMessageBox*> OpenMessageBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->objectName() == kMessageBoxObjectName && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

} // namespace sorvane::platform::testing
