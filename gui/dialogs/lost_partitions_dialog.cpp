#include "dialogs/lost_partitions_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "disk/image_source.h"
#include "disk/sector_source.h"
#include "helper.h"
#include "partitions/lost_partitions.h"
#include "results/size_text.h"
#include "scan/failure_text.h"
#include "widgets/double_track_bar.h"

namespace quendel::gui {

namespace {

constexpr double kBytesPerGigabyte = 1024.0 * 1024.0 * 1024.0;
constexpr int kPathRole = Qt::UserRole;
constexpr int kBytesRole = Qt::UserRole + 1;

} // namespace

std::vector<SearchDisk> LoadSystemSearchDisks() { return LoadSearchDisks("/sys/class/block", "/dev"); }

double RoundToHundredths(double value) { return std::round(value * 100) / 100; }

TfrmLostPart::TfrmLostPart(const SearchDiskLoader& loadDisks, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLostPart"));
    setWindowTitle(QStringLiteral("Find Lost Partitions"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Numbers as the user writes them, without group separators.
    locale_.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    decimalPoint_ = locale_.decimalPoint();

    const auto label = [this](const char* name, const QString& text) {
        auto* made = new QLabel(text, this);
        made->setObjectName(QString::fromLatin1(name));
        return made;
    };
    const auto edit = [this](const char* name) {
        auto* made = new QLineEdit(QStringLiteral("0"), this);
        made->setObjectName(QString::fromLatin1(name));
        made->setFixedWidth(80);
        made->installEventFilter(this);
        return made;
    };
    lblSelect = label("lblSelect", QStringLiteral("Select disk:"));
    cmbDisk = new QComboBox(this);
    cmbDisk->setObjectName(QStringLiteral("cmbDisk"));
    cmbDisk->setMinimumWidth(260);
    cmbDisk->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lblSelect->setBuddy(cmbDisk);
    btnImage = new QPushButton(QStringLiteral("Choose image file..."), this);
    btnImage->setObjectName(QStringLiteral("btnImage"));
    btnImage->setAutoDefault(false);
    lblStart = label("lblStart", QStringLiteral("Start from:"));
    edtStartSize = edit("edtStartSize");
    lblStart->setBuddy(edtStartSize);
    lblGB = label("lblGB", QStringLiteral("GB"));
    lblSize = label("lblSize", QStringLiteral("Size:"));
    edtSize = edit("edtSize");
    lblSize->setBuddy(edtSize);
    lblGB1 = label("lblGB1", QStringLiteral("GB"));
    DoubleTrackBar = new TDoubleTrackBar(this);
    DoubleTrackBar->SetMaxValue(1);
    DoubleTrackBar->setMinimumWidth(360);
    DoubleTrackBar->setAccessibleName(QStringLiteral("Search range"));
    DoubleTrackBar->setAccessibleDescription(
        QStringLiteral("Start and end of the search: Tab moves between them, the arrow keys, Page Up, Page Down, "
                       "Home and End move them"));
    lblMin = label("lblMin", QStringLiteral("0 GB"));
    lblMax = label("lblMax", QStringLiteral("0 GB"));
    lblMax->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    chkRemove = new QCheckBox(QStringLiteral("Remove previously found partitions from the list"), this);
    chkRemove->setObjectName(QStringLiteral("chkRemove"));
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setEnabled(false); // until a disk is listed
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(lblSelect, 0, 0);
    auto* diskRow = new QHBoxLayout;
    diskRow->addWidget(cmbDisk, 1);
    diskRow->addWidget(btnImage);
    layout->addLayout(diskRow, 0, 1, 1, 6);
    layout->addWidget(lblStart, 1, 0);
    layout->addWidget(edtStartSize, 1, 1);
    layout->addWidget(lblGB, 1, 2);
    layout->addWidget(lblSize, 1, 4, Qt::AlignRight);
    layout->addWidget(edtSize, 1, 5);
    layout->addWidget(lblGB1, 1, 6);
    layout->setColumnStretch(3, 1);
    layout->addWidget(DoubleTrackBar, 2, 0, 1, 7);
    layout->addWidget(lblMin, 3, 0, 1, 3);
    layout->addWidget(lblMax, 3, 4, 1, 3);
    layout->addWidget(chkRemove, 4, 0, 1, 7);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons, 5, 0, 1, 7);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnImage, &QPushButton::clicked, this, &TfrmLostPart::ChooseImageFile);
    connect(DoubleTrackBar, &TDoubleTrackBar::PosValue, this, &TfrmLostPart::DoubleTrackBarPosValue);
    connect(edtStartSize, &QLineEdit::textChanged, this, &TfrmLostPart::edtStartSizeChange);
    connect(edtSize, &QLineEdit::textChanged, this, &TfrmLostPart::edtSizeChange);
    connect(edtStartSize, &QLineEdit::textEdited, this, [this](const QString& text) { CheckEdited(edtStartSize, text); });
    connect(edtSize, &QLineEdit::textEdited, this, [this](const QString& text) { CheckEdited(edtSize, text); });
    startText_ = edtStartSize->text();
    sizeText_ = edtSize->text();

    for (const SearchDisk& disk : loadDisks ? loadDisks() : std::vector<SearchDisk>{})
        AddDisk(QString::fromStdString(disk.caption), QString::fromStdString(disk.devicePath), disk.bytes);
    if (cmbDisk->count() > 0) {
        cmbDisk->setCurrentIndex(0);
        cmbDiskChange();
    }
    connect(cmbDisk, &QComboBox::currentIndexChanged, this, &TfrmLostPart::cmbDiskChange);
}

void TfrmLostPart::AddDisk(const QString& caption, const QString& devicePath, std::uint64_t bytes)
{
    // The first item becomes the chosen one as it is added: not before its size is known.
    const QSignalBlocker block(cmbDisk);
    cmbDisk->addItem(caption);
    const int index = cmbDisk->count() - 1;
    cmbDisk->setItemData(index, devicePath, kPathRole);
    cmbDisk->setItemData(index, QVariant::fromValue<qulonglong>(bytes), kBytesRole);
    // OK needs a disk to search.
    btnOK->setEnabled(true);
}

bool TfrmLostPart::AddImageFile(const QString& path)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    const int listed = cmbDisk->findData(full, kPathRole);
    if (listed >= 0) {
        cmbDisk->setCurrentIndex(listed);
        return true;
    }
    const std::string fullPath = full.toStdString();
    const Result<std::unique_ptr<SectorSource>> source = OpenSource(fullPath);
    if (!source) {
        const std::string message = source.error().code != 0
                                        ? OpenFailureText(fullPath, InspectSource(fullPath), source.error().code)
                                        : source.error().text;
        MsgBoxEx(this, QString::fromStdString(message), QMessageBox::Critical);
        return false;
    }
    const std::uint64_t bytes = (*source)->Size();
    const QString size = QString::fromStdString(FormatSize(static_cast<std::int64_t>(bytes), decimalPoint_.toStdString()));
    AddDisk(QStringLiteral("Image %1 (%2)").arg(full, size), full, bytes);
    const int added = cmbDisk->count() - 1;
    if (cmbDisk->currentIndex() == added)
        cmbDiskChange(); // the first item, chosen as it came
    else
        cmbDisk->setCurrentIndex(added);
    return true;
}

void TfrmLostPart::ChooseImageFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Choose image file"), QString(),
                                                      QStringLiteral("Disk images (*.img *.dd *.raw *.bin *.E01 *.Ex01 *.vhd *.vhdx *.vmdk *.qcow2);;All files (*)"));
    if (!path.isEmpty())
        AddImageFile(path);
}

std::uint64_t TfrmLostPart::ChosenBytes() const
{
    const int index = cmbDisk->currentIndex();
    return index < 0 ? 0 : cmbDisk->itemData(index, kBytesRole).toULongLong();
}

void TfrmLostPart::cmbDiskChange()
{
    // The size as the disk reports it, not as its caption rounds it.
    const double max = static_cast<double>(ChosenBytes()) / kBytesPerGigabyte;
    DoubleTrackBar->SetMaxValue(max);
    DoubleTrackBar->SetLeftValue(0);
    DoubleTrackBar->SetRightValue(max);
    lblMax->setText(locale_.toString(max, 'f', 2) + QStringLiteral(" GB"));
    DoubleTrackBarPosValue();
}

void TfrmLostPart::DoubleTrackBarPosValue()
{
    edtStartSize->setText(locale_.toString(DoubleTrackBar->LeftValue(), 'f', 2));
    edtSize->setText(locale_.toString(DoubleTrackBar->RightValue() - DoubleTrackBar->LeftValue(), 'f', 2));
}

// Both handlers read the edit itself: a refused paste has put the previous text back by the
// time the change of the refused one arrives.
void TfrmLostPart::edtStartSizeChange()
{
    startText_ = edtStartSize->text();
    bool ok = false;
    const double value = locale_.toDouble(startText_, &ok);
    // A text that is no number yet (a lone decimal separator) leaves the bar as it is.
    if (!startText_.isEmpty() && ok)
        DoubleTrackBar->SetLeftValue(value);
}

void TfrmLostPart::edtSizeChange()
{
    sizeText_ = edtSize->text();
    bool ok = false;
    const double value = locale_.toDouble(sizeText_, &ok);
    if (!sizeText_.isEmpty() && ok)
        DoubleTrackBar->SetRightValue(value + DoubleTrackBar->LeftValue());
}

bool TfrmLostPart::InRange(QLineEdit* edit, double value) const
{
    if (!std::isfinite(value) || value < 0)
        return false;
    if (edit == edtSize)
        return value + DoubleTrackBar->LeftValue() <= RoundToHundredths(DoubleTrackBar->MaxValue());
    return value <= RoundToHundredths(DoubleTrackBar->RightValue());
}

void TfrmLostPart::CheckEdited(QLineEdit* edit, const QString& text)
{
    if (typing_)
        return; // the keystroke filter has judged it
    bool ok = false;
    const double value = locale_.toDouble(text, &ok);
    if (ok && InRange(edit, value))
        return;
    edit->setText(edit == edtSize ? sizeText_ : startText_);
}

bool TfrmLostPart::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (event->type() != QEvent::KeyPress || (edit != edtStartSize && edit != edtSize))
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // A keystroke let through reaches the edit now, marked as typed.
    const auto deliver = [&] {
        typing_ = true;
        static_cast<QObject*>(edit)->event(event);
        typing_ = false;
        return true;
    };
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
        return deliver();
    // Keys that type nothing (moving the caret, Enter for the default button, Tab, Escape)
    // and the editing shortcuts pass; what a shortcut pastes is checked as it arrives.
    const QString text = key->text();
    if (text.isEmpty() || text.front().category() == QChar::Other_Control || (key->modifiers() & Qt::ControlModifier))
        return QDialog::eventFilter(watched, event);

    const QChar typed = text.front();
    if (typed >= u'0' && typed <= u'9') {
        // The text with the digit put in at the caret (a selection is not taken as replaced).
        QString would = edit->text();
        would.insert(edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition(), typed);
        bool ok = false;
        const double value = locale_.toDouble(would, &ok);
        const bool tooLarge =
            edit == edtSize ? value + DoubleTrackBar->LeftValue() > RoundToHundredths(DoubleTrackBar->MaxValue())
                            : value > RoundToHundredths(DoubleTrackBar->RightValue());
        return ok && !tooLarge ? deliver() : true;
    }
    if (text == decimalPoint_)
        return edit->text().contains(decimalPoint_) ? true : deliver();
    return true; // any other character is swallowed
}

LostPartitionRange TfrmLostPart::Range() const
{
    LostPartitionRange range;
    const int index = cmbDisk->currentIndex();
    if (index < 0)
        return range;
    range.devicePath = cmbDisk->itemData(index, kPathRole).toString().toStdString();
    const double left = DoubleTrackBar->LeftValue();
    const double right = DoubleTrackBar->RightValue();
    const SectorRange sectors = SectorRangeFromGigabytes(left, right);
    range.firstSector = sectors.first;
    range.lastSector = sectors.last;
    // The edits show the disk's size to two decimals: a range that ends there ends with the
    // disk, not up to five megabytes before it.
    const double max = DoubleTrackBar->MaxValue();
    const std::uint64_t diskSectors = ChosenBytes() / kSearchSectorSize;
    if (right >= std::min(max, RoundToHundredths(max)) && diskSectors > 0)
        range.lastSector = std::max(range.firstSector, diskSectors - 1);
    return range;
}

bool TfrmLostPart::RemoveFound() const { return chkRemove->isChecked(); }

} // namespace quendel::gui
