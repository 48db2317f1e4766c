#pragma once
#include <QSlider>

namespace sorvane {

// A horizontal position bar that jumps to where it is clicked and reports the mouse button going
// down and up over it (the browser pauses on the press and seeks on the release).
class TTrackBarMse final : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBarMse(QWidget* parent = nullptr);

signals:
    void mouseDown();
    void mouseUp();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace sorvane
