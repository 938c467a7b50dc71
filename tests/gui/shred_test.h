/*
 * Declares a Qt Test case: init() runs before each test slot, and dir_ owns a temporary folder.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

class ShredTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void processShredsTheSelectedFilesFromTheBottomUp();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace quendel::gui::test
