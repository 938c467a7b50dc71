#pragma once

#include <QObject>

namespace quendel::gui::test {

// The preview below the file list: what it makes of a file's first bytes.
class PreviewTest : public QObject {
    Q_OBJECT
private slots:
    void bytesBecomePictureTextOrHex_data();
    void bytesBecomePictureTextOrHex();
};

} // namespace quendel::gui::test
