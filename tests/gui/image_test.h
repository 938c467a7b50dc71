/*
 * Declares the test slots for saving disk images; Qt Test runs init() before each, and dir_ owns a
 * scratch directory.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

class ImageTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void saveDialogNamesTheImage();
    void writeWindowCopiesToTheEnd();
    void writeWindowStopAsksFirst();
    void saveDiskImageFromTheDriveList();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace quendel::gui::test
