#pragma once

#include <QIcon>
#include <QString>
#include <QVariant>

#include "results/results_model.h"

namespace quendel::gui {

// Image codes shared by the folder tree and the file list.
enum ImageCode : int {
    imgFolder = 0,
    imgFile = 1,
    imgDeletedFolder = 2,
    imgDeletedFile = 3,
    imgFolderWithDeleted = 4,
    imgSortDown = 5,
    imgSortUp = 6,
};

// A folder's image: deleted, else holding deleted content, else a plain folder. A
// placeholder counts as a deleted folder.
inline int FolderImage(const ResultsModel& model, FolderHandle folder)
{
    if (model.Deleted(folder))
        return imgDeletedFolder;
    return model.HasDeleted(folder) ? imgFolderWithDeleted : imgFolder;
}

// How the folder trees and the file list show a folder that a stopped scan did not read:
// its text followed by " (not read)", in italics and the disabled text colour, and a tooltip
// that says why. The name and image stay as they are.
QString NotReadText(const QString& text);
// The font, colour or tooltip of a not-read folder for the role; nothing for other roles.
QVariant NotReadLook(int role);

// The 16-pixel images of the folder trees and the file list, by image code (0 folder,
// 1 file, 2 deleted folder, 3 deleted file, 4 folder with deleted content, 5 and 6 the
// sort marks).
QIcon FileImage(int code);

// The 16-pixel images of the drive list, by image index (1 fixed, 2 removable, 13 image
// file, 14 found partition).
QIcon DriveImage(int index);

// The tool bar's 32-pixel images.
enum class ToolImage { Scan, Recover, FindPartitions, Stop, FindFile, Filter, Help, Shred };
QIcon ToolIcon(ToolImage which);

} // namespace quendel::gui
