#pragma once

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace quendel::gui::test {

// Builds a FAT image (FAT16 unless fatBits says otherwise) with mkfs.fat and mtools: files
// maps "path/in/volume" to a size, deleted lists paths removed afterwards. Empty string when
// the tools are missing.
QString MakeFatImage(const QString& folder, const QList<QPair<QString, int>>& files, const QStringList& deleted,
                     int kilobytes = 32768, int fatBits = 16);

// Answers the next message box that appears with the button, and records its text.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

// Points the program's settings and instance socket at fresh folders of dir.
void UseFreshEnvironment(const QTemporaryDir& dir);

} // namespace quendel::gui::test
