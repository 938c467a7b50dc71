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
    // Each control a user acts on has a name, and Tab goes through a window in the order it
    // reads: top to bottom, left to right.
    void namesAndTabOrderInEveryWindow();
    void theDriveBoxTreeAndListAreReachedByTab();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace quendel::gui::test
