/*
 * Builds two small dialogs of fixed size in code, with each widget placed by pixel and given an
 * object name by which it can be found. The About box reads the version data of the program file
 * once, in its constructor, and copies it into labels and a read-only text box. Its credits button
 * only calls the OnCredits callback, so what opens then is up to whoever set it. The licence
 * dialog is a read-only text box with an OK button, and its constructor puts no text in it.
 */
#include "logger/ui/AboutForm.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextCursor>

namespace sorvane {

namespace {

// The position is relative to the parent, which also owns the label and deletes it. Without a
// positive width no fixed width is set.
QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top, int width = -1) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText); // version values come from a file
    l->move(left, top);
    if (width > 0)
        l->setFixedWidth(width);
    return l;
}

} // namespace

TAboutSplash::TAboutSplash(const std::string& programFile, const std::string& applicationTitle, QWidget* parent)
    : QDialog(parent), version_(std::make_unique<TKVRFileVersion>()) {
    setObjectName("AboutSplash");
    setFixedSize(600, 183);
    setWindowTitle(QString::fromStdString("About " + applicationTitle));

    // Siblings stack in the order they are created. This frame covers the whole dialog, so it has
    // to come first; created later it would lie over the buttons and keep clicks from them.
    auto* bevel = new QFrame(this);
    bevel->setObjectName("Bevel1");
    bevel->setFrameShape(QFrame::Box);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(0, 0, 600, 183);

    auto* bvIcon = new QFrame(this);
    bvIcon->setObjectName("bvIcon");
    bvIcon->setFrameShape(QFrame::Panel);
    bvIcon->setFrameShadow(QFrame::Raised);
    bvIcon->setGeometry(16, 14, 49, 49);
    // A child of the dialog, not of bvIcon, so the position is in dialog coordinates: 16 + (49 -
    // 33) / 2 = 24 centres it across the panel.
    auto* image = new QLabel(this);
    image->setObjectName("Image1");
    image->setGeometry(24, 24, 33, 33);
    // Without an application icon the style's volume symbol is shown, so the panel does not depend
    // on one being set.
    const QIcon icon = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_MediaVolume)
                                                           : QApplication::windowIcon();
    image->setPixmap(icon.pixmap(32, 32));

    auto* plVersion = new QFrame(this);
    plVersion->setObjectName("plVersion");
    plVersion->setFrameShape(QFrame::Panel);
    plVersion->setFrameShadow(QFrame::Sunken);
    plVersion->setGeometry(81, 14, 300, 155);

    try {
        version_->LoadFile(programFile);
    } catch (const std::exception&) {
        // A box without values: the labels stay empty.
    }
    const TFileVersionRec& info = version_->VersionInfo();
    // From here the positions are relative to plVersion, which is 300 wide: 6 + 291 = 297 just
    // fits.
    auto* description = label(plVersion, "lbFileDescription", QString::fromStdString(info.FileDescription), 6, 10, 291);
    description->setAlignment(Qt::AlignHCenter);
    QFont bold(QStringLiteral("Arial"));
    bold.setPixelSize(12);
    bold.setBold(true);
    description->setFont(bold);
    auto* lbVersion = label(plVersion, "lbVersion", "Version", 0, 63, 60);
    lbVersion->setAlignment(Qt::AlignRight);
    label(plVersion, "lbFileVersion", QString::fromStdString(info.FileVersion), 91, 63, 200);
    label(plVersion, "lbBy", "By", 26, 85);
    auto* company = label(plVersion, "lbCompanyName", QString::fromStdString(info.CompanyName), 92, 86, 200);
    company->setWordWrap(true);
    label(plVersion, "lbCopyright", "Copyright", 20, 116);
    auto* copyright =
        label(plVersion, "lbLegalCopyright", QString::fromStdString(info.LegalCopyright), 92, 116, 200);
    copyright->setWordWrap(true);

    lbInf_ = label(this, "lbInf", "Other Info.", 396, 11);
    memoInf_ = new QPlainTextEdit(this);
    memoInf_->setObjectName("memoInf");
    // The right edge, 397 + 180 = 577, is the one the two buttons below keep to.
    memoInf_->setGeometry(397, 32, 180, 57);
    memoInf_->setReadOnly(true);
    memoInf_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoInf_->setBackgroundRole(QPalette::Button);
    memoInf_->clear();
    memoInf_->appendPlainText(QString::fromStdString("Comments - " + info.Comments));
    memoInf_->appendPlainText(QStringLiteral("------------"));
    memoInf_->appendPlainText(QString::fromStdString("Language - " + info.Language));
    // Appending can leave the view at the end of the text, and the box is only 57 pixels high;
    // this brings the comments line back into sight.
    memoInf_->moveCursor(QTextCursor::Start);

    btLicense_ = new QPushButton("License/Credits", this);
    btLicense_->setObjectName("btLicense");
    btLicense_->setGeometry(457, 104, 120, 25); // its right edge where OK's is
    // OnCredits is tested at the click, so it can be set after construction; while it is empty the
    // button does nothing.
    connect(btLicense_, &QPushButton::clicked, this, [this] {
        if (OnCredits)
            OnCredits(*this);
    });
    btAboutOK_ = new QPushButton("OK", this);
    btAboutOK_->setObjectName("btAboutOK");
    btAboutOK_->setGeometry(480, 144, 97, 25);
    btAboutOK_->setDefault(true);
    connect(btAboutOK_, &QPushButton::clicked, this, &QDialog::reject); // Escape and OK: the Cancel result
}

// Defined here, where TKVRFileVersion is a complete type, as the unique_ptr needs to delete it.
// The child widgets are deleted by Qt through their parent.
TAboutSplash::~TAboutSplash() = default;

TLicenseInfo::TLicenseInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("LicenseInfo");
    setFixedSize(323, 149);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("Memo1");
    memo_->setGeometry(8, 24, 209, 97);
    memo_->setReadOnly(true);
    memo_->setFont(QFont(QStringLiteral("Arial")));
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("btLicenseOK");
    ok_->setGeometry(240, 96, 75, 25);
    // As in the About box, OK gives the Rejected result, so a caller of exec() cannot tell it from
    // Escape.
    connect(ok_, &QPushButton::clicked, this, &QDialog::reject);
}

// The text box is created first and so comes before OK in the focus order; each time the dialog is
// shown, the focus is moved to the button.
void TLicenseInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ok_->setFocus();
}

} // namespace sorvane
