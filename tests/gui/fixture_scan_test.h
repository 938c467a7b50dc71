#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

// Scans of the fixture images through the main window: what the tree and the list show
// must be what the fixtures are known to hold.
class FixtureScanTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void imageShowsTheExpectedEntries_data();
    void imageShowsTheExpectedEntries();
    void loopDeviceFromTheDriveList_data();
    void loopDeviceFromTheDriveList();
    void recoversTheSelectionByteForByte_data();
    void recoversTheSelectionByteForByte();
    void findWalksTheTreeAndWrapsAround();
    void filterCarriesTheSelectionAndRenames();
    void whyBadNamesTheFileThatTookTheClusters();
    void propertiesShowTheTimesAndClustersOfTheSelectedEntry();
    void propertiesSayWhichBytesOfAGoodFileCannotBeRead();
    void anExfatCardIsScannedAndJudged();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace quendel::gui::test
