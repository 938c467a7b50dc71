#pragma once

#include <QIcon>

namespace quendel::gui {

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
