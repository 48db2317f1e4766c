#pragma once
#include <QLabel>

namespace sorvane {

// A one-line label for a path: the whole path when it fits, else the path elided in its middle
// ("/srv/rec…/38000.5 x.rm", so that the file name at its end stays in sight), redone whenever the
// label's size or font changes. The tool tip carries the whole path. Plain text only.
class TElidedPathLabel final : public QLabel {
public:
    explicit TElidedPathLabel(QWidget* parent = nullptr);
    // Shows text; toolTip (plain text, "\r" breaking lines) is the label's tool tip, the text itself
    // when empty.
    void SetPath(const QString& text, const QString& toolTip = {});
    const QString& FullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Elide();
    QString full_;
};

// A plain text as a tool tip that shows exactly that text ("<" and "&" in a file name stay as they
// are), its "\r" breaking lines.
QString PlainToolTip(const QString& text);

} // namespace sorvane
