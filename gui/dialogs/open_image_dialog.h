#pragma once

#include <QFileDialog>
#include <QStringList>

namespace quendel::gui {

// The open dialog dlgOpenImage: "Open Image file", offering image files and all files. The
// filters read as a Windows open dialog shows them ("*.img; *.dsk..."), and they match as
// there: the listed patterns of either case, and "*.*" every file.
class TdlgOpenImage final : public QFileDialog {
    Q_OBJECT
public:
    explicit TdlgOpenImage(QWidget* parent = nullptr);

    // The patterns the named filter shows files by.
    static QStringList PatternsOf(const QString& filter);

private:
    void UsePatterns(const QString& filter);
};

} // namespace quendel::gui
