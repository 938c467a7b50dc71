#include "dialogs/open_image_dialog.h"

#include <QFileSystemModel>

namespace quendel::gui {

namespace {

// Raw images, then the evidence and virtual-machine formats, which are told by their content.
const QString kImageFilter =
    QStringLiteral("Image file (*.img; *.dsk; *.dat; *.bin; *.E01; *.Ex01; *.vhd; *.vhdx; *.vmdk; *.qcow2)");
const QStringList kImageExtensions = {QStringLiteral("img"), QStringLiteral("dsk"),  QStringLiteral("dat"),
                                      QStringLiteral("bin"), QStringLiteral("E01"),  QStringLiteral("Ex01"),
                                      QStringLiteral("vhd"), QStringLiteral("vhdx"), QStringLiteral("vmdk"),
                                      QStringLiteral("qcow2")};
const QString kAllFilter = QStringLiteral("All Files (*.*)");

// A file-name pattern that matches the extension in any case: "*.[iI][mM][gG]".
QString AnyCase(const QString& extension)
{
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension)
        pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    return pattern;
}

} // namespace

TdlgOpenImage::TdlgOpenImage(QWidget* parent) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("dlgOpenImage"));
    setWindowTitle(QStringLiteral("Open Image file"));
    // Our own dialog on every desktop: a native one would read the filters' texts as patterns.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    setNameFilters({kImageFilter, kAllFilter});
    // The dialog takes the patterns from the texts ("*.img;" would match nothing); ours
    // replace them each time a filter is chosen.
    connect(this, &QFileDialog::filterSelected, this, &TdlgOpenImage::UsePatterns);
    UsePatterns(kImageFilter);
}

QStringList TdlgOpenImage::PatternsOf(const QString& filter)
{
    if (filter != kImageFilter)
        return {QStringLiteral("*")};
    QStringList patterns;
    for (const QString& extension : kImageExtensions)
        patterns << AnyCase(extension);
    return patterns;
}

void TdlgOpenImage::UsePatterns(const QString& filter)
{
    if (auto* model = findChild<QFileSystemModel*>())
        model->setNameFilters(PatternsOf(filter));
}

} // namespace quendel::gui
