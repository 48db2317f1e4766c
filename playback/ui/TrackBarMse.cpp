/*
 * Makes a slider jump to the mouse and follow it while the left button is held. Press, move and
 * release share the slider-down state: the press sets it, moves act while it is set, and the
 * release clears it. Other buttons keep QSlider's own handling.
 */
#include "playback/ui/TrackBarMse.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace sorvane {

TTrackBarMse::TTrackBarMse(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

int TTrackBarMse::ValueAt(const QMouseEvent& event) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int x = static_cast<int>(event.position().x());
    // With a groove at x 10, 200 wide, and a range of 0 to 1000, a click at x 60 gives 250. Points
    // beyond either end give the minimum or maximum.
    return QStyle::sliderValueFromPosition(minimum(), maximum(), x - groove.x(), std::max(1, groove.width()));
}

void TTrackBarMse::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Emitted before the value changes, so a listener can pause before the bar jumps.
        emit mouseDown();
        setValue(ValueAt(*event));
        setSliderDown(true);
        event->accept();
        return;
    }
    QSlider::mousePressEvent(event);
}

void TTrackBarMse::mouseMoveEvent(QMouseEvent* event)
{
    if (isSliderDown() && (event->buttons() & Qt::LeftButton)) {
        setValue(ValueAt(*event));  // the value, and with it the browser's time panels, follow the drag
        event->accept();
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void TTrackBarMse::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isSliderDown()) {
        setSliderDown(false);
        // Listeners find the slider already released, with the value that the last press or move
        // set.
        emit mouseUp();
        event->accept();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

} // namespace sorvane
