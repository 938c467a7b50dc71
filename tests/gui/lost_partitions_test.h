#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

// The lost-partition search from the window: the two-thumb track bar, the dialog that picks
// the disk and the range, and the search window that fills the drive list.
class LostPartitionsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void trackBarGeometry_data();
    void trackBarGeometry();
    void trackBarSetters_data();
    void trackBarSetters();
    void trackBarDragging();
    void trackBarKeys_data();
    void trackBarKeys();
    void dialogDiskChoiceAndDraggedValue();
    void keystrokeFilter_data();
    void keystrokeFilter();
    void pastedTextIsCheckedAsItArrives();
    void rangeInSectors_data();
    void rangeInSectors();
    void imageFilesAndAnEmptyList();
    void removingFoundPartitionsKeepsTheBookkeeping();
    void searchFromTheWindowAddsScannablePartitions();
    void backupBootSectorsScanTheVolumesWhoseFirstOneIsGone();
    void stopKeepsWhatWasFound();
    void windowStaysOpenWhenThereIsNothingToShow_data();
    void windowStaysOpenWhenThereIsNothingToShow();

private:
    // A sparse disk image without a partition table: a FAT16 made by mkfs.fat at sector 63
    // holding KEEP.TXT, and an NTFS made by mkntfs holding hello.txt at kNtfsSector. Empty
    // when the tools are missing.
    QString FixtureDisk();
    // The same volumes as FAT32 at sector 2048 (KEEP.TXT) and NTFS at kNtfsSector
    // (hello.txt), each with its first boot sector zeroed: only their backup copies are left.
    QString DamagedDisk();

    std::unique_ptr<QTemporaryDir> dir_;
    QTemporaryDir shared_;
    QString disk_;
};

} // namespace quendel::gui::test
