#pragma once

#include <QDialog>
#include <QLocale>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/drive_list.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quendel::gui {

class TDoubleTrackBar;

// The whole disks the dialog offers (the system's, or a test's).
using SearchDiskLoader = std::function<std::vector<SearchDisk>()>;
// The system's whole disks: /sys/class/block and /dev.
std::vector<SearchDisk> LoadSystemSearchDisks();

// What the search is to examine: the disk and its first and last 512-byte sector (the last
// one examined too).
struct LostPartitionRange {
    std::string devicePath;
    std::uint64_t firstSector = 0;
    std::uint64_t lastSector = 0;
};

// "Find Lost Partitions": a whole disk or a whole-disk image file, and the part of it to
// search in gigabytes (2^30 bytes), as two edits and a two-thumb track bar that follow each
// other. Made once and kept: the list, the chosen disk, the range and the check box stay as
// the user left them.
class TfrmLostPart final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLostPart(const SearchDiskLoader& loadDisks = LoadSystemSearchDisks, QWidget* parent = nullptr);

    // Adds a whole-disk image file to the list, "Image <full path> (<size>)", and chooses it;
    // a file already listed is chosen again. False, with the reason shown, when it cannot be
    // opened.
    bool AddImageFile(const QString& path);
    // The chosen disk and the range as sectors. A range whose end stands at the disk's size
    // (as the edits show it) reaches the disk's last sector.
    LostPartitionRange Range() const;
    bool RemoveFound() const;

    QLabel* lblSelect = nullptr;
    QComboBox* cmbDisk = nullptr;
    QPushButton* btnImage = nullptr;
    QLabel* lblStart = nullptr;
    QLineEdit* edtStartSize = nullptr;
    QLabel* lblGB = nullptr;
    QLabel* lblSize = nullptr;
    QLineEdit* edtSize = nullptr;
    QLabel* lblGB1 = nullptr;
    TDoubleTrackBar* DoubleTrackBar = nullptr;
    QLabel* lblMin = nullptr;
    QLabel* lblMax = nullptr;
    QCheckBox* chkRemove = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    void cmbDiskChange();
    // Puts the track bar's values into the edits (two decimals), which then set the bar to
    // exactly what they show.
    void DoubleTrackBarPosValue();

protected:
    // The keystroke filter of the two edits.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void edtStartSizeChange();
    void edtSizeChange();
    // A text that did not come from a filtered keystroke (pasted, dropped): kept only when it
    // is a number in range; otherwise the edit gets back its previous text.
    void CheckEdited(QLineEdit* edit, const QString& text);
    bool InRange(QLineEdit* edit, double value) const;
    std::uint64_t ChosenBytes() const;
    void AddDisk(const QString& caption, const QString& devicePath, std::uint64_t bytes);
    void ChooseImageFile();

    QLocale locale_;
    QString decimalPoint_;
    bool typing_ = false;      // a keystroke the filter let through is being delivered
    QString startText_;        // the edits' last texts, given back when a paste is refused
    QString sizeText_;
};

// round2: x rounded to two decimals, as the edits show it.
double RoundToHundredths(double value);

} // namespace quendel::gui
