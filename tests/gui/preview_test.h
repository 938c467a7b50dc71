#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

// The preview below the file list: what it makes of a file's first bytes, and what it shows
// for the files of scanned volumes.
class PreviewTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void bytesBecomePictureTextOrHex_data();
    void bytesBecomePictureTextOrHex();
    void showsTheSelectedFileOfAScannedVolume();
    void newestSelectionWins();
    void placeholdersAndTheViewSwitch();
    void badFileIsWarnedOf();
    void compressedFileIsShownDecompressed();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace quendel::gui::test
