/*
 * Builds a fixed-size dialog that holds the widgets while the recorder passed in decides what they
 * show. The recorder writes through the IFlavourForm setters and reads back through the getters; a
 * pick in either list, or a click on Dual Channel, travels the other way as FlavourChanged().
 * Refills of the lists raise filling_ so that they do not come back as picks. ShowModal() runs the
 * dialog, and closing it passes through done(), where the recorder may refuse.
 */
#include "recorders/dialogs/ChooseRealFlavor.h"

#include "platform/ui/DialogPlacement.h"

#include "platform/ui/MessageBox.h"
#include "recorders/KVRHelixProd.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

namespace sorvane {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The label belongs to `parent`, so a caller may drop the pointer, as the constructor does for
// lbDevice.
QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top, const QFont& font)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    // Without this Qt guesses the format and would render text that looks like markup instead of
    // showing it as written.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->move(left, top);
    return l;
}

} // namespace

// `recorder` is kept by reference and has to outlive the dialog, since the handlers and done()
// call it.
TChooseRealFlavor::TChooseRealFlavor(TKVRHelixProd& recorder, QWidget* parent) : QDialog(parent), recorder_(recorder)
{
    setObjectName(QStringLiteral("ChooseRealFlavor"));
    setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint);
    setFixedSize(559, 237);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);

    label(this, "lbDevice", QStringLiteral("Audio Device"), 24, 24, arial);
    device_ = new QComboBox(this);
    device_->setObjectName(QStringLiteral("cbDevice"));
    device_->setGeometry(20, 40, 289, 22);
    device_->setFont(arial);
    flavourLabel_ = label(this, "lbFlavour", QString(), 20, 124, arial);
    // The text is empty until SetFlavourLabel() is called, so the size is set here rather than
    // measured from it.
    flavourLabel_->resize(289, 16);
    flavour_ = new QComboBox(this);
    flavour_->setObjectName(QStringLiteral("cbFlavor"));
    flavour_->setGeometry(20, 140, 289, 22);
    flavour_->setFont(arial);
    label(this, "lbFlavDesc", QStringLiteral("Flavour Description"), 360, 124, arial);
    sampleRate_ = new QLineEdit(this);
    sampleRate_->setObjectName(QStringLiteral("edSampleRate"));
    sampleRate_->setGeometry(356, 140, 173, 22);
    sampleRate_->setReadOnly(true);

    channelMode_ = new QGroupBox(QStringLiteral("Channel Mode"), this);
    channelMode_->setObjectName(QStringLiteral("gbChannelMode"));
    channelMode_->setGeometry(356, 16, 173, 97);
    const char* names[] = {"rbDualChannel", "rbMono", "rbStereo"};
    const char* captions[] = {"Dual Channel", "Mono", "Stereo"};
    // The index is at once the place in both name arrays, the slot in radioButtons_ and the
    // TChannelMode value, so the enum and the arrays must keep the same order.
    for (int i = 0; i < 3; ++i) {
        auto* rb = new QRadioButton(QString::fromLatin1(captions[i]), channelMode_);
        rb->setObjectName(QString::fromLatin1(names[i]));
        rb->setGeometry(12, 20 + 24 * i, 150, 18);
        // Qt's own grouping would clear the siblings whenever one button is checked; without it
        // SetModeChecked() can set each button alone, and modeClicked() keeps clicks exclusive.
        rb->setAutoExclusive(false);
        radioButtons_[static_cast<std::size_t>(i)] = rb;
        const auto mode = static_cast<TChannelMode>(i);
        // clicked() is not emitted by setChecked(), so neither SetModeChecked() nor the loop in
        // modeClicked() comes back here.
        connect(rb, &QRadioButton::clicked, this, [this, mode] { modeClicked(mode); });
    }

    // The panel lies inside the rectangle of channelMode_, which is why SetChannelModeShown()
    // shows just one of the two.
    logo_ = new QFrame(this);
    logo_->setObjectName(QStringLiteral("plRealAudio"));
    logo_->setGeometry(408, 33, 65, 68);
    logo_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    logo_->setAutoFillBackground(true);
    QPalette cream = logo_->palette();
    cream.setColor(QPalette::Window, QColor(255, 251, 240));
    logo_->setPalette(cream);
    auto* mark = new QLabel(QStringLiteral("RA\u00AE"), logo_);
    mark->setObjectName(QStringLiteral("lbRegTradeMark"));
    mark->setAlignment(Qt::AlignCenter);
    mark->setGeometry(8, 11, 49, 45);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("bbCancel"));
    cancel->setGeometry(356, 196, 75, 25);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("bbOK"));
    ok_->setGeometry(456, 196, 75, 25);
    ok_->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    const auto changed = [this] {
        if (!filling_)
            recorder_.FlavourChanged();
    };
    connect(device_, &QComboBox::currentIndexChanged, this, changed);
    connect(flavour_, &QComboBox::currentIndexChanged, this, changed);
}

QRadioButton* TChooseRealFlavor::button(TChannelMode mode) const
{
    return radioButtons_[static_cast<std::size_t>(mode)];
}

// A click toggles a button, so clicking the mode already checked would leave none checked; setting
// all three puts it back. Clicking Stereo gives false, false, true.
void TChooseRealFlavor::modeClicked(TChannelMode mode)
{
    // One mode at a time; a click on Dual Channel also re-checks the modes against the flavour.
    for (int i = 0; i < 3; ++i)
        radioButtons_[static_cast<std::size_t>(i)]->setChecked(static_cast<TChannelMode>(i) == mode);
    if (mode == TChannelMode::cmDualChannel)
        recorder_.FlavourChanged();
}

// clear(), the first addItem() and setCurrentIndex() can each emit currentIndexChanged, and the
// recorder would then read a half-filled list. A `selected` of -1 leaves nothing chosen. The flag
// is a plain bool, so calls must not nest: the inner one would lower it early.
void TChooseRealFlavor::fill(QComboBox* box, const std::vector<std::string>& items, int selected)
{
    filling_ = true;
    box->clear();
    for (const std::string& item : items)
        box->addItem(qs(item));
    box->setCurrentIndex(selected);
    filling_ = false;
}

void TChooseRealFlavor::SetCaption(const std::string& caption)
{
    setWindowTitle(qs(caption));
}

void TChooseRealFlavor::SetFlavourLabel(const std::string& text)
{
    flavourLabel_->setText(qs(text));
}

void TChooseRealFlavor::SetOkEnabled(bool enabled)
{
    ok_->setEnabled(enabled);
}

void TChooseRealFlavor::SetDevices(const std::vector<std::string>& items, int selected)
{
    fill(device_, items, selected);
}

int TChooseRealFlavor::SelectedDevice() const
{
    return device_->currentIndex();
}

void TChooseRealFlavor::SetFlavours(const std::vector<std::string>& items, int selected)
{
    fill(flavour_, items, selected);
}

int TChooseRealFlavor::SelectedFlavour() const
{
    return flavour_->currentIndex();
}

void TChooseRealFlavor::SetChannelModeShown(bool shown)
{
    channelMode_->setVisible(shown);
    logo_->setVisible(!shown);
}

// Changes this one button and tells the recorder nothing; the caller clears the other modes
// itself.
void TChooseRealFlavor::SetModeChecked(TChannelMode mode, bool checked)
{
    button(mode)->setChecked(checked);
}

bool TChooseRealFlavor::ModeChecked(TChannelMode mode) const
{
    return button(mode)->isChecked();
}

void TChooseRealFlavor::SetModeEnabled(TChannelMode mode, bool enabled)
{
    button(mode)->setEnabled(enabled);
}

void TChooseRealFlavor::SetSampleRateText(const std::string& text)
{
    sampleRate_->setText(qs(text));
}

// Blocks until answered. Only the Yes button gives true, so leaving with Escape counts as No.
bool TChooseRealFlavor::AskYesNo(const std::string& caption, const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, qs(caption), platform::messageBoxText(text), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setObjectName(QString::fromLatin1(platform::kMessageBoxObjectName));
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

IFlavourForm::Result TChooseRealFlavor::ShowModal()
{
    platform::CentreOnOwner(*this);
    return exec() == QDialog::Accepted ? Result::OK : Result::Cancel;
}

// Accepting, rejecting and the window's close button all arrive here. When OnCloseQuery() returns
// false, QDialog::done() is not reached, so the exec() in ShowModal() keeps running and the dialog
// stays open.
void TChooseRealFlavor::done(int result)
{
    if (!recorder_.OnCloseQuery(result == QDialog::Accepted))
        return;
    QDialog::done(result);
}

// Each call makes a new dialog owned by the returned pointer. A non-null `parent` must still exist
// at each call and outlive the dialog, because a Qt parent deletes its remaining children too.
FlavourFormFactory chooseRealFlavorFactory(QWidget* parent)
{
    return [parent](TKVRHelixProd& recorder) -> std::unique_ptr<IFlavourForm> {
        return std::make_unique<TChooseRealFlavor>(recorder, parent);
    };
}

} // namespace sorvane
