#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

class ShredDeletedTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void carriedToolWipesAMountedFolder();
    void statusComesFromTheOutput_data();
    void statusComesFromTheOutput();
    void aToolThatCannotRunEndsInError();
    void pageTexts();
    void pageRefusesWhileAnOperationRuns();
    void pageAsksThenRunsOnTheChosenDrive();

private:
    // A small ext2 volume loop-mounted in the test's folder; empty when that is not possible.
    QString MountVolume();
    // A shell script that prints text and exits with code.
    QString FakeTool(const QString& text, int code);

    std::unique_ptr<QTemporaryDir> dir_;
    QString mounted_;
};

} // namespace quendel::gui::test
