/*
 * Test case for the main window, run by Qt Test: the private slots are found through the
 * meta-object and called one after another in the order declared, with init() run before each of
 * them. A helper has to stay outside the slots section, or it would be run as a test.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void commandsAndDriveList();
    void scanShowsTreeAndList();
    void selectingAnotherItemHidesResults();
    void refreshKeepsSelectionResultsAndImages();
    void pluggedDevicesComeAndGo();
    void shredFilesShowsTheWipePageWithTheAdvancedCommands();
    void unknownFileSystemIsRefused();
    void typeTextMissingFromTheBootSector();
    void unreadableVolumeEndsTheScanWithItsReason();
    void statusBarFollowsTheSelection();
    void stopKeepsPartialResults();
    void stopInTheMiddleOfARecovery();
    void recoveryDuringAScanStopsTheScanFirst();
    void brokenNamesAskedInTheirDialog();
    void closingDuringAScanAsks();
    void secondInstanceBringsTheFirstToFront();
    void secondInstanceSaysWhenTheFirstDoesNotAnswer();
    void anotherUsersLockIsNotObeyed();
    void settingsCancelAndOk();
    void barsCommandsAndLayoutKeptAcrossRuns();
    void wrongOptionTypeIsReportedAndDefaultUsed();
    void progressPanelWidth();
    void progressDetailsText();
    void checkContentFlagsTheFileThatIsNotWhatItsNameSays();

private:
    QString BigImage();
    // Null until assigned; assigning a new directory deletes the old one with its files.
    std::unique_ptr<QTemporaryDir> dir_;
    QString bigImage_;
    // Lives as long as the test object, so it outlasts the single tests.
    QTemporaryDir shared_;
};

} // namespace quendel::gui::test
