/*
 * Moves a level meter step by step and paints it. A level goes through Step, where
 * NextGaugeProgress works out the new position from the scale, attack and release; SetProgress
 * adds an immediate repaint if the meter is on screen. paintEvent works in layers: the frame, the
 * body for the chosen kind, the optional percentage text and, for the two bar kinds, the threshold
 * mark.
 */
#include "logger/ui/KVRGauge.h"

#include <QImage>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane {

// The scale must match the initial value of range_. WA_OpaquePaintEvent stops Qt from erasing the
// background, so paintEvent has to cover the whole widget itself.
TKVRGauge::TKVRGauge(QWidget* parent) : QWidget(parent), scale_(TGaugeScale::Compute(TdBRange::dB20)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(10, 60);
}

// One call makes one move, so the rate at which levels arrive also sets how fast the meter
// travels.
bool TKVRGauge::Step(int level) {
    const int next = NextGaugeProgress(scale_, progress_, level, attack_, release_);
    if (next == progress_)
        return false;
    progress_ = next;
    return true;
}

void TKVRGauge::SetProgress(int level) {
    // Not painted while nobody can see the meter: it shows its position when it is shown again.
    if (Step(level) && OnScreen())
        repaint();
}

bool TKVRGauge::OnScreen() const {
    if (!isVisible())
        return false;
    // Qt still counts a widget in a minimised window as visible, hence the second test.
    const QWidget* top = window();
    return !top->isMinimized();
}

void TKVRGauge::SetKind(TGaugeKind kind) {
    if (kind != kind_) {
        kind_ = kind;
        repaint();
    }
}
void TKVRGauge::SetShowText(bool show) {
    if (show != showText_) {
        showText_ = show;
        repaint();
    }
}
void TKVRGauge::SetBorderSingle(bool single) {
    if (single != borderSingle_) {
        borderSingle_ = single;
        repaint();
    }
}
void TKVRGauge::SetForeColor(QColor color) {
    if (color != foreColor_) {
        foreColor_ = color;
        repaint();
    }
}
void TKVRGauge::SetBackColor(QColor color) {
    if (color != backColor_) {
        backColor_ = color;
        repaint();
    }
}

void TKVRGauge::SetDbRange(TdBRange range) {
    if (range == range_)
        return;
    // Computed before either member changes: if it throws, range_ and scale_ still belong
    // together.
    const TGaugeScale scale = TGaugeScale::Compute(range);
    range_ = range;
    scale_ = scale;
}

// Given the value already stored, this still recomputes the percentage from the present scale and
// repaints; SetThresholdOn relies on that.
void TKVRGauge::SetDbThreshold(int dB) {
    if (dB != dbThreshold_)
        dbThreshold_ = scale_.StoredThreshold(dB);
    percentThreshold_ = scale_.PercentThreshold(dbThreshold_);
    repaint();
}

void TKVRGauge::SetThresholdOn(bool on) {
    if (on == thresholdOn_)
        return;
    thresholdOn_ = on;
    SetDbThreshold(dbThreshold_);
}

void TKVRGauge::paintEvent(QPaintEvent*) {
    ++paintCount_;
    QPainter painter(this);
    const QRect client = rect();
    const QPalette& colours = palette();
    // Sunken frame: shadow along left and top, highlight along right and bottom (one-pixel fills,
    // which cost far less than stroked lines).
    const QColor shadow = colours.color(QPalette::Dark), highlight = colours.color(QPalette::Light);
    painter.fillRect(0, 0, client.width(), 1, shadow);
    painter.fillRect(0, 0, 1, client.height(), shadow);
    painter.fillRect(client.width() - 1, 0, 1, client.height(), highlight);
    painter.fillRect(0, client.height() - 1, client.width(), 1, highlight);

    // A 10 by 60 meter with the single border has left and top 2, right 8 and bottom 58, so w is 6
    // and h is 56.
    const int inset = borderSingle_ ? 2 : 1;
    const int left = inset;
    const int top = inset;
    const int right = client.width() - inset;
    const int bottom = client.height() - inset;
    const int w = right - left;
    const int h = bottom - top;
    const int p = progress_;

    // The drawing goes to the window's backing store, which reaches the screen in one piece; the
    // percentage text, drawn with XOR over the bar, needs an image of its own.
    QImage image;
    QPainter imagePainter;
    if (showText_) {
        image = QImage(std::max(client.width() - 2, 1), std::max(client.height() - 2, 1), QImage::Format_RGB32);
        imagePainter.begin(&image);
        imagePainter.translate(-1, -1); // the image is copied to (1, 1)
    }
    // The image painter is shifted to the widget's coordinates, so the drawing below is the same
    // for both targets.
    QPainter& draw = showText_ ? imagePainter : painter;
    const QRect inside(1, 1, std::max(client.width() - 2, 1), std::max(client.height() - 2, 1));
    const bool bar = kind_ == TGaugeKind::gkHorizontalBar || kind_ == TGaugeKind::gkVerticalBar;
    if (!showText_ && !bar)
        painter.setClipRect(inside); // as the image would: the drawing never covers the frame
    // With an inset of 2 the fills start one pixel further in, and this black stays visible as the
    // inner border line.
    draw.fillRect(inside, Qt::black);
    // A filled rectangle, kept inside the frame (a bar over full scale would reach it).
    auto fill = [&](int x0, int y0, int x1, int y1, QColor colour) {
        // x1 and y1 are exclusive, while QRect's second corner is inclusive, hence the -1. Empty
        // or reversed spans draw nothing, which the coloured parts of the vertical bar count on.
        if (y1 > y0 && x1 > x0)
            draw.fillRect(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(inside), colour);
    };
    switch (kind_) {
    case TGaugeKind::gkText:
        fill(left, top, right, bottom, backColor_);
        break;
    case TGaugeKind::gkHorizontalBar: {
        fill(left, top, right, bottom, backColor_);
        const int width = w - 2;
        // For w = 153 the travel is 151 pixels: p = 50 gives 75.5, cut to 75, and the bar covers x
        // from 2 to 76.
        const int lit = std::min(static_cast<int>(std::trunc(width * p * 0.01)), width);
        if (lit > 0) {
            fill(left, top, left + lit, h + top, foreColor_);
            // Yellow and then red are painted over the green, each from its scale mark to the
            // bar's end, so the order of the fills matters.
            if (p > scale_.Mark6)
                fill(width * scale_.Mark6 / 100 + left - 1, top, left + lit, h + top, QColor(255, 255, 0));
            if (p > scale_.Mark3)
                fill(width * scale_.Mark3 / 100 + left, top, left + lit, h + top, QColor(255, 0, 0));
        }
        break;
    }
    case TGaugeKind::gkVerticalBar: {
        fill(left, top, right, bottom, backColor_);
        // Measured up from the bottom: with h = 56, p = 50 lights 27 and the bar starts at y = 29;
        // p = 100 lights 54 and starts at y = 2, the top.
        const int lit = std::min(static_cast<int>(std::trunc((h - 2) * p * 0.01)), h);
        fill(left, h - lit, w + left, h + top, foreColor_);
        // The colours change at fixed shares of the height here, not at the scale's marks. With h
        // = 56 and p = 95 the bar starts at y = 5, yellow covers rows 5 to 10 and red then covers
        // row 5.
        if (p > 80)
            fill(left, h - lit, w + left, h * 21 / 100, QColor(255, 255, 0));
        if (p > 90)
            fill(left, h - lit, w + left, h * 11 / 100, QColor(255, 0, 0));
        break;
    }
    case TGaugeKind::gkPie:
    case TGaugeKind::gkNeedle: {
        fill(left, top, right, bottom, colours.color(QPalette::Window));
        const int width = w + (borderSingle_ ? 1 : 0);
        const int height = h + (borderSingle_ ? 1 : 0);
        draw.setPen(foreColor_);
        draw.setBrush(backColor_);
        if (kind_ == TGaugeKind::gkPie) {
            draw.drawEllipse(QRect(left, top, width, height));
            if (p > 0) {
                draw.setBrush(foreColor_);
                // Qt counts angles in sixteenths of a degree, anticlockwise. The slice starts at
                // twelve o'clock and the negative span turns it clockwise: p = 25 gives 90
                // degrees.
                draw.drawPie(QRect(left, top, width, height), 90 * 16, -static_cast<int>(p * 3.6 * 16));
            }
        } else {
            // The rectangle is about twice the height, so the upper half of its ellipse fills the
            // meter.
            draw.drawPie(QRect(left, top, width, 2 * height - 1), 0, 180 * 16);
            draw.drawLine(left, bottom, left + width, bottom);
            if (p > 0) {
                // The needle sweeps half a turn from left to right; p = 50 points straight up.
                const double a = p / 100.0 * std::numbers::pi;
                const int mx = client.width() / 2;
                draw.drawLine(mx, bottom - 1, static_cast<int>(std::nearbyint(mx * (1 - std::cos(a)))),
                              static_cast<int>(std::nearbyint((bottom - 1) * (1 - std::sin(a)))));
            }
        }
        break;
    }
    }
    if (showText_) {
        // XOR with white inverts what lies beneath, so the text shows on lit and unlit parts
        // alike: white on black, magenta on green.
        draw.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        draw.setPen(Qt::white);
        draw.drawText(QRect(left, top, w, h), Qt::AlignCenter, QString::asprintf("%d%%", p));
        draw.end();
        painter.drawImage(1, 1, image);
    }
    // The threshold mark runs out over the frame, so the clip has to go first.
    painter.setClipping(false);

    if (thresholdOn_ && (kind_ == TGaugeKind::gkHorizontalBar || kind_ == TGaugeKind::gkVerticalBar)) {
        const int P = percentThreshold_;
        if (kind_ == TGaugeKind::gkHorizontalBar) {
            const int x = static_cast<int>(std::trunc(P * w / 100.0)) + 2;
            painter.setPen(Qt::black);
            painter.drawLine(x, 0, x, 4);
            painter.setPen(Qt::white);
            painter.drawLine(x, 4, x, h);
            painter.setPen(Qt::black);
            painter.drawLine(x, h, x, h + 4);
        } else {
            // Counted from the top, so a higher threshold lies further up: P = 50 with h = 56
            // gives y = 29, where a bar at 50 percent starts.
            const int y = static_cast<int>(std::trunc((100 - P) * h / 100.0)) + 1;
            painter.setPen(Qt::black);
            painter.drawLine(0, y, 4, y);
            painter.setPen(Qt::white);
            painter.drawLine(4, y, w, y);
            painter.setPen(Qt::black);
            painter.drawLine(w, y, w + 4, y);
        }
    }
}

} // namespace sorvane
