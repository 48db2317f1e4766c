#pragma once
#include <QSlider>

namespace sorvane {

// A horizontal position bar that jumps to where it is clicked, follows the mouse while the button is
// held (a drag), and reports the mouse button going down and up over it (the browser pauses on the
// press and seeks on the release).
class TTrackBarMse final : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBarMse(QWidget* parent = nullptr);

signals:
    void mouseDown();
    void mouseUp();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The value under a point of the bar.
    int ValueAt(const QMouseEvent& event) const;
};

} // namespace sorvane
