/*
 * Builds the modal dialog in which the user picks an audio device, a format, sample rates and a
 * channel mode. The setters fill the widgets from plain strings and indices, ShowModal runs the
 * dialog, and the getters read the widgets back; the choices are not stored anywhere else. User
 * changes to the down-sampling box and the output rate go out through two handlers, which receive
 * the form and may call its setters. A shared depth counter, filling_, is above zero during such
 * changes, so they do not set off the handlers again.
 */
#include "recorders/dialogs/ChooseFormat.h"

#include "platform/ui/DialogPlacement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace sorvane {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The extra width is split between both sides: a text that needs 213 pixels in a width of 193 at
// left 24 is placed at 14, so its centre stays put.
QLabel* centredLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                     const QFont& font)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setFont(font);
    // A wider font than the design's keeps the whole text, centred where the design centres it.
    const int needed = std::max(width, l->sizeHint().width());
    l->setGeometry(left - (needed - width) / 2, top, needed, 16);
    return l;
}

QComboBox* comboBox(QWidget* parent, const char* name, int left, int top, int width, bool editable, const QFont& font)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(editable);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setFont(font);
    box->setGeometry(left, top, width, 22);
    return box;
}

// The entry the box shows: its current entry while the text is that entry's, else the entry the
// text names exactly, else -1 (a typed text that names no entry).
int shownEntry(const QComboBox* box)
{
    // The current index is tried first because two entries may have the same text: with the second
    // of them selected, a search by text alone would return the first.
    const QString text = box->currentText();
    const int current = box->currentIndex();
    if (current >= 0 && box->itemText(current) == text)
        return current;
    return box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// Keeps the form's handlers out of changes made through the interface.
class Filling {
public:
    // A count rather than a flag, because guards nest: a handler runs at depth 1, a setter it
    // calls raises that to 2, and leaving the setter returns to 1, so the handler is still
    // shielded.
    explicit Filling(int& depth) : depth_(depth) { ++depth_; }
    ~Filling() { --depth_; }
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;

private:
    // Refers to the form's own counter, so the guard must not outlive the form; it is used only as
    // a local variable.
    int& depth_;
};

} // namespace

TChooseFormat::TChooseFormat(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ChooseFormat"));
    setWindowTitle(QStringLiteral("Wave Audio Device and Format"));
    setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint);
    setFixedSize(446, 246);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);

    centredLabel(this, "lbDevice", QStringLiteral("Audio Device"), 24, 16, 193, arial);
    device_ = comboBox(this, "cbDevice", 24, 32, 200, true, arial);
    centredLabel(this, "lbFormat", QStringLiteral("Initial Audio Format"), 24, 72, 193, arial);
    format_ = comboBox(this, "cbFormat", 24, 88, 200, true, arial);
    centredLabel(this, "lbInputFreq", QStringLiteral("File Sample Frequency (Hz)"), 64, 128, 129, arial);
    outputRate_ = comboBox(this, "cbOutputFreq", 64, 144, 120, true, arial);
    inputRateLabel_ = centredLabel(this, "lbOutputFreq", QStringLiteral("A-D Sample Frequency (Hz)"), 64, 184, 137, arial);
    inputRate_ = comboBox(this, "cbInputFreq", 64, 200, 120, false, arial);
    downSample_ = new QCheckBox(QStringLiteral("Down Sampling"), this);
    downSample_->setObjectName(QStringLiteral("chbDownSample"));
    downSample_->setFont(arial);
    downSample_->setGeometry(280, 144, std::max(97, downSample_->sizeHint().width()), 17);

    channels_ = new QGroupBox(QStringLiteral("ChannelMode"), this);
    channels_->setObjectName(QStringLiteral("rgChannels"));
    channels_->setFont(arial);
    channels_->setGeometry(272, 24, 137, 80);
    channelButtons_ = new QButtonGroup(this);
    channelButtons_->setExclusive(true);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("bbCancel"));
    cancel->setGeometry(256, 200, 75, 25);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("bbOK"));
    ok_->setGeometry(352, 200, 75, 25);
    ok_->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    // clicked comes from user action and not from setChecked, so setting the box from code does
    // not call the handler.
    connect(downSample_, &QCheckBox::clicked, this, [this] {
        if (filling_ == 0) {
            const Filling filling(filling_);
            DownSampleClicked(*this);
        }
    });
    // currentTextChanged fires for typed text, a picked entry and changes made by code alike; the
    // depth test is what singles out the user's changes.
    connect(outputRate_, &QComboBox::currentTextChanged, this, [this] {
        if (filling_ == 0) {
            const Filling filling(filling_);
            OutputRateChanged(*this);
        }
    });
}

void TChooseFormat::fill(QComboBox* box, const std::vector<std::string>& items, int selected)
{
    const Filling filling(filling_);
    box->clear();
    for (const std::string& item : items)
        box->addItem(qs(item));
    // Needed even for -1: adding the first item to an empty box makes it current, so without this
    // the box would show an entry nobody selected.
    box->setCurrentIndex(selected);
    if (selected < 0 && box->isEditable())
        box->setEditText(QString());
}

void TChooseFormat::SetOkEnabled(bool enabled)
{
    ok_->setEnabled(enabled);
}

void TChooseFormat::SetDevices(const std::vector<std::string>& items, int selected)
{
    fill(device_, items, selected);
}

int TChooseFormat::SelectedDevice() const
{
    return shownEntry(device_);
}

void TChooseFormat::SetFormats(const std::vector<std::string>& names, int selected)
{
    fill(format_, names, selected);
}

int TChooseFormat::SelectedFormat() const
{
    return shownEntry(format_);
}

void TChooseFormat::SetOutputRates(const std::vector<std::string>& items, const std::string& text)
{
    fill(outputRate_, items, -1);
    SetOutputRateText(text);
}

void TChooseFormat::SetOutputRateText(const std::string& text)
{
    const Filling filling(filling_);
    const QString value = qs(text);
    // A rate that is not listed gives index -1, which also empties the edit line, so the text is
    // set after the index. The box can thus show a rate that is none of its entries.
    outputRate_->setCurrentIndex(outputRate_->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive));
    outputRate_->setEditText(value);
}

std::string TChooseFormat::OutputRateText() const
{
    return outputRate_->currentText().toStdString();
}

void TChooseFormat::SetDownSampleShown(bool shown)
{
    downSample_->setVisible(shown);
    inputRate_->setVisible(shown);
    inputRateLabel_->setVisible(shown);
}

void TChooseFormat::SetDownSampleChecked(bool checked)
{
    const Filling filling(filling_);
    downSample_->setChecked(checked);
}

bool TChooseFormat::DownSampleChecked() const
{
    return downSample_->isChecked();
}

void TChooseFormat::SetInputRates(const std::vector<std::string>& items)
{
    // Refilling clears the box, so the shown rate is read first and put back afterwards. If the
    // new list lacks it, an editable box still shows it.
    const QString text = inputRate_->currentText();
    fill(inputRate_, items, -1);
    SetInputRateText(text.toStdString());
}

void TChooseFormat::SetInputRatePickFromList(bool pickFromList)
{
    const Filling filling(filling_);
    // Read before the switch, since leaving the editable mode removes the edit line and with it a
    // typed text that matches no entry.
    const QString text = inputRate_->currentText();
    inputRate_->setEditable(!pickFromList);
    if (inputRate_->isEditable())
        inputRate_->setInsertPolicy(QComboBox::NoInsert);
    SetInputRateText(text.toStdString());
}

void TChooseFormat::SetInputRateEnabled(bool enabled)
{
    inputRate_->setEnabled(enabled);
}

void TChooseFormat::SetInputRateText(const std::string& text)
{
    // A pick-from-list box shows only its entries: a text that is none of them leaves it empty.
    const Filling filling(filling_);
    const QString value = qs(text);
    inputRate_->setCurrentIndex(inputRate_->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (inputRate_->isEditable())
        inputRate_->setEditText(value);
}

std::string TChooseFormat::InputRateText() const
{
    return inputRate_->currentText().toStdString();
}

void TChooseFormat::SetChannelModes(const std::vector<std::string>& items, int selected)
{
    for (QRadioButton* button : channelItems_) {
        channelButtons_->removeButton(button);
        delete button;
    }
    // The old buttons are already deleted here, so the list must be emptied before the new ones
    // are added.
    channelItems_.clear();
    // The items share the group's height evenly, as a radio group lays them out.
    const int count = static_cast<int>(items.size());
    const int top = 16;
    const int room = channels_->height() - top - 4;
    // With a group height of 80, room is 60: three items get tops 16, 36 and 56 and a height of 20
    // each. An empty list skips the loop, so there is no division by zero.
    for (int i = 0; i < count; ++i) {
        QString name = qs(items[static_cast<std::size_t>(i)]);
        auto* button = new QRadioButton(name, channels_);
        // The blanks are removed only after the button has taken its caption, so the caption keeps
        // them and just the object name loses them.
        button->setObjectName(QStringLiteral("rb") + name.remove(QLatin1Char(' ')));
        button->setGeometry(8, top + room * i / count, channels_->width() - 16, room / count);
        // The button's id is its index in the list, which is what SelectedChannelMode returns.
        channelButtons_->addButton(button, i);
        button->setChecked(i == selected);
        channelItems_.push_back(button);
    }
}

int TChooseFormat::SelectedChannelMode() const
{
    // Gives -1 when no button is checked, as after a selected index outside the list.
    return channelButtons_->checkedId();
}

IChooseFormatForm::Result TChooseFormat::ShowModal()
{
    // Centred on the main window each time, also when it comes back after a refused choice.
    platform::CentreOnOwner(*this);
    // Closing the window or pressing Escape rejects the dialog and so counts as Cancel. The
    // widgets keep their contents after exec returns, so the getters still work then.
    return exec() == QDialog::Accepted ? Result::OK : Result::Cancel;
}

ChooseFormatFormFactory chooseFormatFactory(QWidget* parent)
{
    // The parent pointer is captured as it is, so the parent must still exist when the factory is
    // called. The caller owns the form and must destroy it before the parent, which would
    // otherwise delete it as its child.
    return [parent]() -> std::unique_ptr<IChooseFormatForm> { return std::make_unique<TChooseFormat>(parent); };
}

} // namespace sorvane
