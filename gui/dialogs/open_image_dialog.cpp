#include "dialogs/open_image_dialog.h"

#include <QFileSystemModel>

namespace quendel::gui {

namespace {

const QString kImageFilter = QStringLiteral("Image file (*.img; *.dsk; *.dat; *.bin)");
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
    if (filter == kImageFilter)
        return {AnyCase(QStringLiteral("img")), AnyCase(QStringLiteral("dsk")), AnyCase(QStringLiteral("dat")),
                AnyCase(QStringLiteral("bin"))};
    return {QStringLiteral("*")};
}

void TdlgOpenImage::UsePatterns(const QString& filter)
{
    if (auto* model = findChild<QFileSystemModel*>())
        model->setNameFilters(PatternsOf(filter));
}

} // namespace quendel::gui
