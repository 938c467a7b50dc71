#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui::test {

// Open Disk Image: the dialog, the one image entry, partitioned images, and the ways an image
// arrives from outside (a later start, a drop).
class OpenImageTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void dialogOffersImagesAndAllFiles();
    void anotherImageReplacesTheEntry();
    void partitionedImageListsItsPartitions();
    void imageHandedOverOrDropped_data();
    void imageHandedOverOrDropped();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace quendel::gui::test
