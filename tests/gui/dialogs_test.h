/*
 * Declares the Qt Test slots that check the recover, broken-name, find and summary dialogs; Qt
 * Test runs each private slot as a test, in order of declaration.
 */
#pragma once

#include <QObject>

namespace quendel::gui::test {

class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void recoverDialogFolderChecks();
    void recoverDialogAsksBeforeWritingToTheSourceVolume();
    void recoverDialogKeepsItsValuesInTheOptions();
    void recoverDialogOpensInTheFolderField();
    void brokenNameAnswers();
    void brokenNameReplacementCharacter();
    void findDialogKeepsItsValues();
    void summaryTexts();
    void summaryProblemsAndOpenFolder();
    void summaryLinksToTheManifest();
};

} // namespace quendel::gui::test
