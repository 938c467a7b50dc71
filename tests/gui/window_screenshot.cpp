// Saves a picture of the main window drawn off screen, for the documentation:
//   window_screenshot IMAGE FOLDER FILE OUT.png [WIDTH HEIGHT]
// scans IMAGE, opens FOLDER ("Photos", "Documents/Letters"; "" for the root) in the tree,
// selects FILE in its list, waits for its preview and saves the window as OUT.png. The
// program's settings go to a temporary folder: the user's own are neither read nor changed.
#include <QApplication>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <cstdio>

#include "file_list_model.h"
#include "folder_tree_model.h"
#include "main_window.h"
#include "preview_pane.h"
#include "results_pane.h"

namespace {

using namespace quendel::gui;

int Fail(const char* what)
{
    std::fprintf(stderr, "window_screenshot: %s\n", what);
    return 1;
}

// Looks at direct children only and takes the first whose displayed text matches exactly; an
// invalid index means none did.
QModelIndex ChildNamed(FolderTreeModel& tree, const QModelIndex& parent, const QString& name)
{
    for (int row = 0; row < tree.rowCount(parent); ++row)
        if (tree.data(tree.index(row, 0, parent), Qt::DisplayRole).toString() == name)
            return tree.index(row, 0, parent);
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    // The platform is chosen when QApplication is constructed, so the default has to be set
    // before; a value from the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QApplication has already taken the options it knows out of argc, so only the tool's own
    // arguments are counted.
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: window_screenshot IMAGE FOLDER FILE OUT.png [WIDTH HEIGHT]\n");
        return 2;
    }
    const QString image = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString file = QString::fromLocal8Bit(argv[3]);
    const QString out = QString::fromLocal8Bit(argv[4]);
    const QSize size = argc == 7 ? QSize(QByteArray(argv[5]).toInt(), QByteArray(argv[6]).toInt()) : QSize(1120, 700);

    // Declared before the window, the folder outlives it; the variables are set before the window
    // can read any settings.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());

    TFrmMain window([](int& selected) {
        selected = 0;
        return std::vector<quendel::DriveItem>{};
    });
    window.resize(size);
    window.show();
    window.AddImageItem(image);
    QSignalSpy ended(&window, &TFrmMain::ScanEnded);
    window.actAnalyze->trigger();
    // A scan that ended during trigger() is already counted, and waiting for it again would run
    // into the timeout.
    if (ended.count() == 0 && !ended.wait(120000))
        return Fail("the scan did not end");

    FolderTreeModel& tree = window.TreeModel();
    QModelIndex node = tree.index(0, 0); // the root, "."
    // "Documents/Letters" takes two steps down from the root; an empty FOLDER takes none, so node
    // stays at the root.
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        window.TrVwNoFilter->expand(node);
        node = ChildNamed(tree, node, part);
        if (!node.isValid())
            return Fail("the folder is not in the tree");
    }
    // Makes the folder current before the list model is searched for the file.
    window.TrVwNoFilter->setCurrentIndex(node);
    FileListModel& list = window.ListModel();
    int row = 0;
    // The bound is tested first, so RowAt never gets a row past the end; row equal to rowCount()
    // means not found.
    while (row < list.rowCount() && list.RowAt(row).name != file)
        ++row;
    if (row == list.rowCount())
        return Fail("the file is not in the folder's list");
    window.Pane().FitColumns();
    window.LstVwList->setFocus();
    window.LstVwList->selectionModel()->setCurrentIndex(list.index(row, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    PreviewPane& preview = *window.PnlPreview;
    // qWaitFor keeps the event loop running while it waits, up to 60 seconds for the preview.
    if (!QTest::qWaitFor([&] { return !preview.Busy(); }, 60000))
        return Fail("the preview did not come");
    // Delivers pending repaints, so that the picture shows the finished preview.
    QApplication::processEvents();
    // The image format follows from the suffix of OUT.png.
    const bool saved = window.grab().save(out);
    std::fprintf(saved ? stdout : stderr, "%s %s (%s)\n", saved ? "saved" : "could not save", qPrintable(out),
                 qPrintable(preview.Shown().headline));
    return saved ? 0 : 1;
}
