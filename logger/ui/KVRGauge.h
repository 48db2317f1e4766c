#pragma once
#include <QColor>
#include <QWidget>

#include "logger/KVRGaugeScale.h"

namespace sorvane {

enum class TGaugeKind { gkText, gkHorizontalBar, gkVerticalBar, gkPie, gkNeedle };

// The level meter: a level in per mille of full scale (0..1000) shown on a decibel scale, with a
// fast rise (Attack) and a slower fall (Release), yellow from -6 dB and red from -3 dB, and an
// optional threshold mark. Repaints only when its position changes, and only while it can be seen
// (visible, in a window that is not minimised); shown again, it paints where it stands. Main thread
// only.
class TKVRGauge final : public QWidget {
    Q_OBJECT
public:
    explicit TKVRGauge(QWidget* parent = nullptr);

    int Progress() const { return progress_; }
    // Moves towards the position of the level (per mille) by the ballistics and repaints at once
    // when the position changed.
    void SetProgress(int level);
    // The same move without painting; true when the position changed (the owner paints, for
    // instance both channels of a recorder in one paint).
    bool Step(int level);

    TGaugeKind Kind() const { return kind_; }
    void SetKind(TGaugeKind kind);
    bool ShowText() const { return showText_; }
    void SetShowText(bool show);
    bool BorderSingle() const { return borderSingle_; }
    void SetBorderSingle(bool single);
    QColor ForeColor() const { return foreColor_; }
    void SetForeColor(QColor color);
    QColor BackColor() const { return backColor_; }
    void SetBackColor(QColor color);
    int Attack() const { return attack_; }
    void SetAttack(int attack) { attack_ = attack; }
    int Release() const { return release_; }
    void SetRelease(int release) { release_ = release; }
    TdBRange DbRange() const { return range_; }
    // Throws std::invalid_argument for a value outside the four ranges (the scale stays).
    void SetDbRange(TdBRange range);
    const TGaugeScale& Scale() const { return scale_; }
    int DbThreshold() const { return dbThreshold_; }
    void SetDbThreshold(int dB);
    int PercentThreshold() const { return percentThreshold_; }
    bool ThresholdOn() const { return thresholdOn_; }
    void SetThresholdOn(bool on);

    // Paints since creation (tests: a level that does not move the meter paints nothing).
    int PaintCount() const { return paintCount_; }
    // Whether the meter can be seen: visible, in a window that is not minimised.
    bool OnScreen() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int progress_ = 0;
    TGaugeKind kind_ = TGaugeKind::gkVerticalBar;
    bool showText_ = false;
    bool borderSingle_ = true;
    QColor foreColor_{0, 255, 0};
    QColor backColor_{0, 0, 0};
    int attack_ = 5;
    int release_ = 3;
    TdBRange range_ = TdBRange::dB20;
    TGaugeScale scale_;
    int dbThreshold_ = 0;
    int percentThreshold_ = 0;
    bool thresholdOn_ = false;
    int paintCount_ = 0;
};

} // namespace sorvane
