#include "playback/ui/TrackBarMse.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace sorvane {

TTrackBarMse::TTrackBarMse(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void TTrackBarMse::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit mouseDown();
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const int x = static_cast<int>(event->position().x());
        setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x - groove.x(), std::max(1, groove.width())));
        setSliderDown(true);
        event->accept();
        return;
    }
    QSlider::mousePressEvent(event);
}

void TTrackBarMse::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        setSliderDown(false);
        emit mouseUp();
        event->accept();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

} // namespace sorvane
