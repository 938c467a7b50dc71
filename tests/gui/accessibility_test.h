#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

// What a screen reader finds in each window the program makes.
class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void everyControlHasAName();
    void theDriveBoxTreeAndListAreReachedByTab();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace quendel::gui::test
