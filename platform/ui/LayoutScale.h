#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cmath>

class QFont;

namespace sorvane::platform {

// How much the program's pixel places spread out for a font: they are drawn for Debian's default
// font (DejaVu Sans 9 pt at 96 dpi: 14 px high, "Wednesday 14 Jan 2004" below 145 px wide); a taller
// or wider font spreads them out by as much, a smaller one keeps them (1). The windows that hold one
// another (the main window, the Settings window and the browser in it) use the one scale.
double LayoutScaleFor(const QFont& font);

// The places of a layout drawn for the default font, spread out by LayoutScaleFor of the font in use:
// px(80), px(QRect(80, 12, 544, 26)). At the default font every place stays as it is drawn.
class ScaledPlaces {
public:
    explicit ScaledPlaces(const QFont& font) : scale_(LayoutScaleFor(font)) {}
    double Scale() const { return scale_; }
    int operator()(int v) const { return static_cast<int>(std::lround(v * scale_)); }
    QRect operator()(const QRect& r) const { return {(*this)(r.x()), (*this)(r.y()), (*this)(r.width()), (*this)(r.height())}; }
    QSize operator()(const QSize& s) const { return {(*this)(s.width()), (*this)(s.height())}; }
    QPoint operator()(const QPoint& p) const { return {(*this)(p.x()), (*this)(p.y())}; }

private:
    double scale_;
};

} // namespace sorvane::platform
