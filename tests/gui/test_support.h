#pragma once

#include <QByteArray>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "disk/drive_list.h"

namespace quendel::gui {
class TFrmMain;
}

namespace quendel::gui::test {

// Builds a FAT image (FAT16 unless fatBits says otherwise) with mkfs.fat and mtools: files
// maps "path/in/volume" to a size, deleted lists paths removed afterwards. Empty string when
// the tools are missing.
QString MakeFatImage(const QString& folder, const QList<QPair<QString, int>>& files, const QStringList& deleted,
                     int kilobytes = 32768, int fatBits = 16);
// The same with each file's bytes given.
QString MakeFatImageOf(const QString& folder, const QList<QPair<QString, QByteArray>>& files,
                       const QStringList& deleted, int kilobytes = 32768, int fatBits = 16);

// A drive loader that finds no drives: images are added by the test.
std::vector<DriveItem> NoDrives(int& selected);
// Scans the drive list's selected entry and waits for the scan's end; false when it did not end.
bool ScanSelected(TFrmMain& window);

// Unpacks an xz-compressed image into folder (named without ".xz"); empty when xz failed.
QString Unpack(const QString& compressed, const QString& folder);

// Answers the next message box that appears with the button, and records its text.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

// Points the program's settings and instance socket at fresh folders of dir.
void UseFreshEnvironment(const QTemporaryDir& dir);

} // namespace quendel::gui::test
