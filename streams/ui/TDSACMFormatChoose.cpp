/*
 * Shows a model's tags and formats in two Qt list widgets and passes row changes back to it. The
 * selection is kept in the model, and the widgets carry just the texts. Execute builds the model,
 * runs the dialog modally over it and takes the result from the model once the dialog has closed,
 * so the model has to outlive the dialog.
 */
#include "streams/ui/TDSACMFormatChoose.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {

TDSACMFormatChooseDialog::TDSACMFormatChooseDialog(TDSACMFormatChooseModel& model, QWidget* owner)
    : QDialog(owner), Model(model), Tags(new QListWidget(this)), Formats(new QListWidget(this)),
      OK(new QPushButton(tr("OK"), this))
{
    setObjectName("TDSACMFormatChooseDialog");
    setWindowTitle(tr("Sound Selection"));
    Tags->setObjectName("lbFormatTags");
    Formats->setObjectName("lbFormats");
    OK->setObjectName("btOK");
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("btCancel");
    OK->setDefault(true);

    auto* lists = new QHBoxLayout;
    auto* tagColumn = new QVBoxLayout;
    tagColumn->addWidget(new QLabel(tr("Format:"), this));
    tagColumn->addWidget(Tags);
    auto* formatColumn = new QVBoxLayout;
    formatColumn->addWidget(new QLabel(tr("Attributes:"), this));
    formatColumn->addWidget(Formats);
    lists->addLayout(tagColumn);
    lists->addLayout(formatColumn, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OK);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(buttons);

    for (const TDSACMFormatChooseModel::TTag& tag : Model.Tags())
        Tags->addItem(QString::fromStdString(tag.Name));
    // The first rows are set before the signals are connected, so this doesn't call SelectTag;
    // ShowFormats therefore has to be called by hand.
    Tags->setCurrentRow(Model.SelectedTag());
    ShowFormats();

    connect(Tags, &QListWidget::currentRowChanged, this, [this](int row) {
        // The tag goes to the model first because ShowFormats reads the new list and selection
        // from there.
        Model.SelectTag(row);
        ShowFormats();
    });
    connect(Formats, &QListWidget::currentRowChanged, this, [this](int row) { Model.SelectFormat(row); });
    connect(OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TDSACMFormatChooseDialog::ShowFormats()
{
    // Refilling moves the current row; unblocked, those changes could reach SelectFormat and
    // overwrite the selection that is read below.
    const QSignalBlocker quiet(Formats);
    Formats->clear();
    for (const acm::FormatDetails& d : Model.Formats())
        Formats->addItem(QString::fromStdString(d.description));
    Formats->setCurrentRow(Model.SelectedFormat());
    OK->setEnabled(Model.SelectedFormat() >= 0);
}

// Both formats start as empty objects, not null, because SetFormat and Execute dereference them.
// The registry is held by reference and must outlive this object.
TDSACMFormatChoose::TDSACMFormatChoose(const acm::CodecRegistry& registry)
    : Format(TDSWaveFormat::CreateEmpty()), EnumFormat(TDSWaveFormat::CreateEmpty()), Registry(registry)
{
}

std::unique_ptr<TDSWaveFormat> TDSACMFormatChoose::Execute()
{
    TDSACMFormatChooseModel model(EnumFlags, *EnumFormat, *Format, Registry, &AlsoOffered);
    TDSACMFormatChooseDialog dialog(model, OwnerHandle);
    if (!Title.empty())
        dialog.setWindowTitle(QString::fromStdString(Title));
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    std::unique_ptr<TDSWaveFormat> chosen = model.Chosen();
    if (!chosen)
        return nullptr;
    // Reached only with a format in hand, so the texts change together with a non-null result.
    FormatTagName = model.ChosenTagName();
    FormatName = model.ChosenFormatName();
    return chosen;
}

} // namespace sorvane
