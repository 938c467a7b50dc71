/*
 * Declares the Qt Test class for sorting, cell texts, header marks, late rows and not-read
 * folders; QTest finds the tests as private slots, so each must stay there.
 */
#pragma once

#include <QObject>

namespace quendel::gui::test {

class FileListTest : public QObject {
    Q_OBJECT
private slots:
    void foldersFirstUnderEveryCode();
    void sizeOrderRoundsToTheShownValue();
    void conditionOrder();
    void reasonColumnTooltipAndOrder();
    void columnClicksGiveOddThenEvenCodes();
    void headerShowsTheSortMark();
    void rowsOfArrivingEntriesLeadToThem();
    void timeTexts();
    void timesTheVolumeDoesNotHold();
    void foldersNotReadSayItInTheTreeAndTheList();
};

} // namespace quendel::gui::test
