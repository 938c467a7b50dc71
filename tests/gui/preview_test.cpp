/*
 * Checks the file preview at two levels: MakePreview() on plain bytes, and the preview pane of a
 * window that has scanned an image. In the window tests a selected row starts a read, and the
 * pane's view, headline and warning are compared once Busy() is false. The helpers at the top make
 * known pictures and texts, find folders and rows by name, and do that waiting. A row can be found
 * only after the scan, and only while its folder is the one listed.
 */
#include "preview_test.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include "file_list_model.h"
#include "folder_tree_model.h"
#include "main_window.h"
#include "preview.h"
#include "preview_pane.h"
#include "test_support.h"

namespace quendel::gui::test {

namespace {

// A buffer has no file name to take the format from, so it is passed in. PNG and BMP, the two used
// here, lose nothing, so a decoded picture can be compared pixel by pixel.
QByteArray Encoded(const QImage& picture, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// A picture whose every pixel tells where it is, so that a wrong or shifted read shows.
QImage Pattern(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    // Red grows with x, green with y, and blue differs between neighbours. In a picture of 320 x
    // 200 the pixel at (160, 100) gets red 127, green 127 and blue (1120 + 1300) % 256 = 116.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * 7 + y * 13) % 256));
    return picture;
}

// The lines check_compressed.py's text() writes.
QByteArray LinesOf(const QByteArray& seed, int size)
{
    QByteArray out;
    for (int i = 0; out.size() < size; ++i)
        out += seed + " line " + QByteArray::number(i).rightJustified(6, '0') +
               ": the quick brown fox jumps over the lazy dog " + QByteArray::number(i * 7919 % 10007) + "\n";
    // Whole lines are added until the size is reached, so the last one may run over and is cut,
    // often in its middle.
    out.truncate(size);
    return out;
}

// Text without a line break comes back whole. A carriage return before the break stays, as the
// "utf-8" row below expects.
QString FirstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

// Looks at the direct children only. The result is invalid when there is no such folder, and
// callers must check that, because an invalid index stands for the top of a model.
QModelIndex FolderNamed(FolderTreeModel& tree, const QModelIndex& parent, const QString& name)
{
    for (int r = 0; r < tree.rowCount(parent); ++r)
        if (tree.data(tree.index(r, 0, parent), Qt::DisplayRole).toString() == name)
            return tree.index(r, 0, parent);
    return {};
}

// Searches the rows listed now, so the right folder has to be current first. Gives -1 for a name
// that is not there.
int RowNamed(TFrmMain& window, const QString& name)
{
    FileListModel& list = window.ListModel();
    for (int row = 0; row < list.rowCount(); ++row)
        if (list.RowAt(row).name == name)
            return row;
    return -1;
}

void SelectRow(TFrmMain& window, int row)
{
    // ClearAndSelect drops the earlier selection and Rows takes in every column, so exactly one
    // file is selected afterwards.
    window.LstVwList->selectionModel()->setCurrentIndex(window.ListModel().index(row, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Selects the file and waits until its preview is on show.
bool PreviewFile(TFrmMain& window, const QString& name)
{
    const int row = RowNamed(window, name);
    if (row < 0)
        return false;
    SelectRow(window, row);
    // The condition is tested before any event is handled, so this relies on the pane being busy
    // as soon as the row is selected. A read that takes more than 60 seconds gives false.
    return QTest::qWaitFor([&] { return !window.PnlPreview->Busy(); }, 60000);
}

// The view the pane shows for a kind of preview.
QWidget* ViewOf(const PreviewPane& pane, Preview::Kind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a new kind
    // missing here.
    switch (kind) {
    case Preview::Kind::Picture: return pane.ImgPreview;
    case Preview::Kind::Text: return pane.TxtPreviewText;
    case Preview::Kind::Hex: return pane.TxtPreviewHex;
    case Preview::Kind::Nothing: break;
    }
    return pane.LblPreviewNone;
}

// Files at the root of a FAT16 volume: a picture and a text, both deleted, a live binary file,
// and a live picture larger than the text limit, stored uncompressed (6.4 MiB).
struct SampleVolume {
    // The originals are kept beside the image, so that tests can compare what the pane shows with
    // what was written.
    QImage picture = Pattern(320, 200);
    // One copy has 37 bytes, since "ü" and "ß" take two each; 40 copies make 1480 bytes, the "1.4
    // KiB" of the headlines.
    QByteArray text = QStringLiteral("Grüße aus dem Archiv.\nZweite Zeile\n").toUtf8().repeated(40);
    QByteArray binary;
    QImage large = Pattern(1500, 1500);
    QString image;

    explicit SampleVolume(const QString& folder)
    {
        // 5000 bytes read "4.9 KiB" and stay below the 64 KiB hex limit, so the dump is not cut.
        // The cycle starts with a NUL, which rules out text.
        for (int i = 0; i < 5000; ++i)
            binary += static_cast<char>(i % 256);
        // The path stays empty when the image could not be made; tests check that and skip.
        image = MakeFatImageOf(folder,
                               {{QStringLiteral("Photo.png"), Encoded(picture, "PNG")},
                                {QStringLiteral("Notes.txt"), text},
                                {QStringLiteral("Data.bin"), binary},
                                {QStringLiteral("Large.bmp"), Encoded(large, "BMP")}},
                               {QStringLiteral("Photo.png"), QStringLiteral("Notes.txt")});
    }
};

// The layout of a full line: the offset, two groups of eight bytes, then the same bytes as
// characters. All sixteen are control characters here, hence the dots.
const QString kBinaryFirstLine =
    QStringLiteral("00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|");

} // namespace

void PreviewTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    UseFreshEnvironment(*dir_);
}

void PreviewTest::bytesBecomePictureTextOrHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qulonglong>("size"); // the file's, bytes.size() when 0
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("firstLine"); // of the text or the dump
    QTest::addColumn<int>("lines");         // line breaks in the text or the dump
    QTest::addColumn<QImage>("picture");

    // The kinds travel as int, which Qt Test can store in a column and print without further
    // declarations.
    const auto picture = static_cast<int>(gui::Preview::Kind::Picture);
    const auto text = static_cast<int>(gui::Preview::Kind::Text);
    const auto hex = static_cast<int>(gui::Preview::Kind::Hex);
    const auto nothing = static_cast<int>(gui::Preview::Kind::Nothing);
    const QImage png = Pattern(64, 48);
    const QImage bmp = Pattern(5, 3);
    // Every byte value once, in order, so the data holds a NUL and bytes that are not valid UTF-8.
    QByteArray counting;
    for (int i = 0; i < 256; ++i)
        counting += static_cast<char>(i);

    // A row with a picture leaves the first line and the line count at "" and 0, because the test
    // returns before it looks at them.
    QTest::newRow("png") << Encoded(png, "PNG") << 0ULL << picture << "Picture, PNG, 64 x 48" << "" << 0 << png;
    // Named by its content: a reader of the name alone would not know it.
    QTest::newRow("bmp") << Encoded(bmp, "BMP") << 0ULL << picture << "Picture, BMP, 5 x 3" << "" << 0 << bmp;
    // 7 bytes for "Grüße", 2 for the line end, 1 for the tab, 12 for the words and 1 for the last
    // break give 23. Tab and carriage return do not turn the text into a dump.
    QTest::newRow("utf-8") << QStringLiteral("Grüße\r\n\tzweite Zeile\n").toUtf8() << 0ULL << text
                           << "Text, 23 bytes" << "Grüße\r" << 2 << QImage();
    // The mark counts in the size, 3 + 3 = 6, but does not appear in the text. The literal is
    // split because "abc" are hex digits and would be taken into the escape before them.
    QTest::newRow("utf-8 with its mark") << QByteArray("\xEF\xBB\xBF" "abc") << 0ULL << text << "Text, 6 bytes"
                                         << "abc" << 0 << QImage();
    // The length is given because a NUL would end the literal early. Only the mark makes this
    // text: in the row "a NUL" such a byte leads to a dump.
    QTest::newRow("utf-16le with its mark") << QByteArray("\xFF\xFEh\0\xE9\0\n\0", 8) << 0ULL << text
                                            << "Text, 8 bytes" << "hé" << 1 << QImage();
    QTest::newRow("utf-16be with its mark") << QByteArray("\xFE\xFF\0h\0\xE9", 6) << 0ULL << text
                                            << "Text, 6 bytes" << "hé" << 0 << QImage();
    // The first byte of "é" ends what was read: the character goes on past the cut.
    QTest::newRow("utf-8 cut inside a character") << QByteArray("ab\xC3") << 10ULL << text
                                                  << "Text, first 3 bytes of 10 bytes" << "ab" << 0 << QImage();
    // The same bytes are the whole file: a character without its end is no text.
    QTest::newRow("utf-8 broken at its end") << QByteArray("ab\xC3") << 0ULL << hex << "Hex, 3 bytes"
                                             << QStringLiteral("00000000  61 62 c3") + QString(42, u' ') +
                                                    QStringLiteral("|ab.|")
                                             << 1 << QImage();
    // The character column begins 60 places in, so a short line is filled up with spaces. 7 bytes
    // end at place 30 and need 30 spaces, 3 bytes end at 18 and need 42, and 11 bytes, with the
    // gap between the groups, end at 43 and need 17.
    QTest::newRow("a NUL") << QByteArray("abc\0def", 7) << 0ULL << hex << "Hex, 7 bytes"
                           << QStringLiteral("00000000  61 62 63 00 64 65 66") + QString(30, u' ') +
                                  QStringLiteral("|abc.def|")
                           << 1 << QImage();
    // Valid UTF-8 without a NUL, but four of its eight bytes are control characters, and that is
    // enough for a dump.
    QTest::newRow("many control characters") << QByteArray("a\x01" "b\x02" "c\x03" "d\x04") << 0ULL << hex
                                             << "Hex, 8 bytes"
                                             << QStringLiteral("00000000  61 01 62 02 63 03 64 04") +
                                                    QString(27, u' ') + QStringLiteral("|a.b.c.d.|")
                                             << 1 << QImage();
    // 256 bytes at 16 to a line give 16 lines.
    QTest::newRow("binary") << counting << 0ULL << hex << "Hex, 256 bytes" << kBinaryFirstLine << 16 << QImage();
    // 102400 bytes are handed over and 65536 are shown, which is 4096 lines of 16. The "3 MiB"
    // comes from the size column, not from the bytes.
    QTest::newRow("binary cut at the hex limit") << counting.repeated(400) << 3ULL * 1024 * 1024 << hex
                                                 << "Hex, first 64 KiB of 3 MiB" << kBinaryFirstLine << 4096
                                                 << QImage();
    // 1228800 bytes are handed over and 1048576 are kept. Every second one is a line break, which
    // gives 512 * 1024 of them.
    QTest::newRow("text cut at the text limit")
        << QByteArray("a\n").repeated(600 * 1024) << 3355443ULL << text << "Text, first 1 MiB of 3.2 MiB" << "a"
        << 512 * 1024 << QImage();
    // The signature alone does not make a picture: when decoding fails, the bytes are judged like
    // others. The line breaks among them appear as dots, so the dump stays at one line.
    QTest::newRow("a picture's signature, then noise")
        << QByteArray("\x89PNG\r\n\x1A\n\x01\x02\x03") << 0ULL << hex << "Hex, 11 bytes"
        << QStringLiteral("00000000  89 50 4e 47 0d 0a 1a 0a  01 02 03") + QString(17, u' ') +
               QStringLiteral("|.PNG.......|")
        << 1 << QImage();
    // Both the size and the bytes are 0 here, which has a kind of its own instead of an empty text
    // or dump.
    QTest::newRow("empty") << QByteArray() << 0ULL << nothing << "Empty file" << "" << 0 << QImage();
}

void PreviewTest::bytesBecomePictureTextOrHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, size);
    QFETCH(int, kind);
    QFETCH(QString, headline);
    QFETCH(QString, firstLine);
    QFETCH(int, lines);
    QFETCH(QImage, picture);

    // Only rows whose bytes are the beginning of a larger file give a size; 0 stands for the
    // number of bytes, so nothing counts as cut.
    const gui::Preview preview = MakePreview(bytes, size != 0 ? size : static_cast<qulonglong>(bytes.size()));
    QCOMPARE(static_cast<int>(preview.kind), kind);
    QCOMPARE(preview.headline, headline);
    QVERIFY(preview.warning.isEmpty());
    if (!picture.isNull()) {
        // QImage compares unequal when the formats differ, and a decoder may choose another one
        // than Pattern() did.
        QCOMPARE(preview.picture.convertToFormat(QImage::Format_RGB32), picture);
        return;
    }
    QVERIFY(preview.picture.isNull());
    QCOMPARE(FirstLine(preview.text), firstLine);
    QCOMPARE(preview.text.count(QLatin1Char('\n')), lines);
}

void PreviewTest::showsTheSelectedFileOfAScannedVolume()
{
    // Read from the volume, never from a file of its name: the pane shows each file by its
    // content, in the view for its kind, under a line that says what it shows.
    const SampleVolume sample(dir_->path());
    if (sample.image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(NoDrives);
    window.resize(900, 700);
    window.show();
    window.AddImageItem(sample.image);
    QVERIFY(ScanSelected(window));
    PreviewPane& pane = *window.PnlPreview;
    QVERIFY(pane.isVisible());

    struct Case {
        QString name;
        Preview::Kind kind;
        QString headline;
    };
    const Case cases[] = {
        {QStringLiteral("Photo.png"), Preview::Kind::Picture, QStringLiteral("Picture, PNG, 320 x 200")},
        {QStringLiteral("Notes.txt"), Preview::Kind::Text, QStringLiteral("Text, 1.4 KiB")},
        {QStringLiteral("Data.bin"), Preview::Kind::Hex, QStringLiteral("Hex, 4.9 KiB")},
        // Its first 1 MiB hold no whole picture: the rest is read for it.
        {QStringLiteral("Large.bmp"), Preview::Kind::Picture, QStringLiteral("Picture, BMP, 1500 x 1500")},
    };
    // Neighbouring cases differ in kind, so each step also checks that the pane changes its view.
    for (const Case& file : cases) {
        QVERIFY2(PreviewFile(window, file.name), qPrintable(file.name));
        QCOMPARE(pane.Shown().kind, file.kind);
        QCOMPARE(pane.LblPreviewInfo->text(), file.headline);
        QCOMPARE(pane.PreviewStack->currentWidget(), ViewOf(pane, file.kind));
        // The two deleted files must come without a warning as well.
        QVERIFY2(pane.LblPreviewWarning->isHidden(), qPrintable(pane.LblPreviewWarning->text()));
    }

    // The loop ended on the large picture, so this one has to be selected again before its pixels
    // are compared.
    QVERIFY(PreviewFile(window, QStringLiteral("Photo.png")));
    QCOMPARE(pane.ImgPreview->Picture().convertToFormat(QImage::Format_RGB32), sample.picture);
    // Scaled into its place, its shape kept.
    pane.ImgPreview->resize(200, 300);
    const QRect drawn = pane.ImgPreview->PictureRect();
    QVERIFY(pane.ImgPreview->rect().contains(drawn));
    // The width is what limits it: 200 / 320 = 0.625, and 200 * 0.625 gives the height of 125.
    QCOMPARE(drawn.width(), 200);
    QCOMPARE(drawn.height(), 125);

    QVERIFY(PreviewFile(window, QStringLiteral("Notes.txt")));
    QCOMPARE(pane.TxtPreviewText->toPlainText(), QString::fromUtf8(sample.text));
    QVERIFY(pane.TxtPreviewText->isReadOnly());

    QVERIFY(PreviewFile(window, QStringLiteral("Data.bin")));
    QCOMPARE(pane.TxtPreviewHex->toPlainText(), HexDump(sample.binary)); // every byte of it
}

void PreviewTest::newestSelectionWins()
{
    // Rows selected one after the other, each while the read before may still run: once the
    // last is selected, nothing but its preview is ever shown.
    const SampleVolume sample(dir_->path());
    if (sample.image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(sample.image);
    QVERIFY(ScanSelected(window));
    PreviewPane& pane = *window.PnlPreview;
    // Names and headlines belong together by their position.
    const QStringList names = {QStringLiteral("Photo.png"), QStringLiteral("Notes.txt"), QStringLiteral("Data.bin")};
    const QStringList headlines = {QStringLiteral("Picture, PNG, 320 x 200"), QStringLiteral("Text, 1.4 KiB"),
                                   QStringLiteral("Hex, 4.9 KiB")};

    // Each round ends on another file, so a picture, a text and a dump each have to win against
    // the other two.
    for (int last = 0; last < names.size(); ++last) {
        QStringList order;
        // The order starts after the file that is to win and wraps round to it: for 0 it is 1, 2,
        // 0.
        for (int i = 1; i <= names.size(); ++i)
            order << names[(last + i) % names.size()];
        QStringList shownAfterLast;
        bool lastSelected = false;
        // The function holds references to this round's variables, so it is disconnected before
        // they go out of scope.
        const QMetaObject::Connection watch = connect(&pane, &PreviewPane::PreviewShown, this, [&] {
            if (lastSelected)
                shownAfterLast << pane.Shown().headline;
        });
        for (const QString& name : order) {
            // Set before the row is selected, so that a preview shown during the selection itself
            // counts too.
            lastSelected = name == order.back();
            SelectRow(window, RowNamed(window, name));
            QCoreApplication::processEvents(); // the read for it starts
        }
        QVERIFY(QTest::qWaitFor([&] { return !pane.Busy(); }, 60000));
        disconnect(watch);
        // Exactly one entry: neither a late result of an earlier row nor the last one shown twice.
        QCOMPARE(shownAfterLast, QStringList{headlines[last]});
        QCOMPARE(pane.LblPreviewInfo->text(), headlines[last]);
    }

    // A read under way when the selection leaves the files: what it read never shows.
    for (const QString& name : {QStringLiteral("Large.bmp"), QStringLiteral("Notes.txt")}) {
        QStringList shownAfterLast;
        const QMetaObject::Connection watch = connect(&pane, &PreviewPane::PreviewShown, this,
                                                      [&] { shownAfterLast << pane.Shown().headline; });
        SelectRow(window, RowNamed(window, name));
        QCoreApplication::processEvents(); // the read for it starts
        // What was shown while the row was being selected does not matter; recording begins anew
        // just before the selection is cleared.
        shownAfterLast.clear();
        window.LstVwList->selectionModel()->clearSelection();
        QVERIFY(QTest::qWaitFor([&] { return !pane.Busy(); }, 60000));
        disconnect(watch);
        // One entry again, the placeholder. A file's headline here would mean that the abandoned
        // read still reached the pane.
        QCOMPARE(shownAfterLast, QStringList{QStringLiteral("Select a file to see its content.")});
        QCOMPARE(pane.PreviewStack->currentWidget(), pane.LblPreviewNone);
    }
}

void PreviewTest::placeholdersAndTheViewSwitch()
{
    const SampleVolume sample(dir_->path());
    if (sample.image.isEmpty())
        QSKIP("mkfs.fat and mtools are needed");
    {
        // This window lives in a block of its own, so it is gone before the second one is built
        // and has to find the setting left behind.
        TFrmMain window(NoDrives);
        window.show();
        PreviewPane& pane = *window.PnlPreview;
        QVERIFY(window.actShowPreview->isChecked()); // on by default
        QVERIFY(pane.isVisible());
        QCOMPARE(pane.PreviewStack->currentWidget(), pane.LblPreviewNone);
        QCOMPARE(pane.LblPreviewNone->text(), QStringLiteral("Select a file to see its content."));
        window.AddImageItem(sample.image);
        QVERIFY(ScanSelected(window));

        // Two rows: no preview, and a word on why.
        SelectRow(window, RowNamed(window, QStringLiteral("Notes.txt")));
        // Select without Clear adds the row to the one selected before, which makes two.
        window.LstVwList->selectionModel()->select(window.ListModel().index(RowNamed(window, QStringLiteral("Data.bin")), 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(QTest::qWaitFor([&] { return !pane.Busy(); }, 60000));
        QCOMPARE(pane.Shown().kind, Preview::Kind::Nothing);
        QCOMPARE(pane.PreviewStack->currentWidget(), pane.LblPreviewNone);
        QCOMPARE(pane.LblPreviewNone->text(), QStringLiteral("2 items are selected: select one file to see its content."));
        // The text read for the first row must not linger in the view behind the placeholder.
        QVERIFY(pane.TxtPreviewText->toPlainText().isEmpty());

        // Switched off, the pane reads nothing; switched on again, it shows the selection.
        window.actShowPreview->trigger();
        QVERIFY(pane.isHidden());
        SelectRow(window, RowNamed(window, QStringLiteral("Notes.txt")));
        // Gives a read that should not start the chance to do so; without this the next check
        // could pass too early.
        QCoreApplication::processEvents();
        QVERIFY(!pane.Busy());
        QCOMPARE(pane.Shown().kind, Preview::Kind::Nothing);
        window.actShowPreview->trigger();
        QVERIFY(pane.isVisible());
        // No row is selected anew: turning the pane on has to start the read for the file chosen
        // while it was hidden.
        QVERIFY(QTest::qWaitFor([&] { return !pane.Busy(); }, 60000));
        QCOMPARE(pane.Shown().kind, Preview::Kind::Text);
        window.actShowPreview->trigger(); // left off when the window closes
    }
    // init() does not run in between, so both windows share one environment and the switch must
    // still be off.
    TFrmMain again(NoDrives);
    again.show();
    QVERIFY(!again.actShowPreview->isChecked());
    QVERIFY(again.PnlPreview->isHidden());
}

void PreviewTest::badFileIsWarnedOf()
{
    // The FAT12 fixture's "REUSE/Victim one.bin" lost clusters to a newer file: the preview
    // shows what lies there now, and says that it may be another file's.
    const QString image = Unpack(QStringLiteral(QUENDEL_FIXTURE_DIR "/fat/fat12.img.xz"), dir_->path());
    // Unlike the tools that make the images above, a failure to unpack counts as a failed test,
    // not as a skip.
    QVERIFY2(!image.isEmpty(), "xz could not unpack the fixture");
    TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    FolderTreeModel& tree = window.TreeModel();
    // The volume's root is the first top-level entry of the tree, and the folder is looked for
    // right below it.
    const QModelIndex reuse = FolderNamed(tree, tree.index(0, 0), QStringLiteral("REUSE"));
    QVERIFY(reuse.isValid());
    // The list follows the tree's current folder. Without this step the root's files would be
    // listed and the name not found.
    window.TrVwNoFilter->setCurrentIndex(reuse);
    QVERIFY(PreviewFile(window, QStringLiteral("Victim one.bin")));
    PreviewPane& pane = *window.PnlPreview;
    QVERIFY(pane.LblPreviewWarning->isVisible());
    QCOMPARE(pane.LblPreviewWarning->text(),
             QStringLiteral("Parts of this file may belong to another file (Bad: clusters in use again)."));
    QVERIFY(pane.Shown().kind != Preview::Kind::Nothing); // shown all the same
}

void PreviewTest::compressedFileIsShownDecompressed()
{
    const QString image = dir_->filePath(QStringLiteral("compressed.img"));
    QProcess make;
    make.start(QStringLiteral("python3"),
               {QStringLiteral(QUENDEL_FIXTURE_DIR "/ntfs/make_compressed_volume.py"), image});
    // Also false when python3 cannot be started, so that fails the test; only the script itself
    // can ask for a skip.
    QVERIFY(make.waitForFinished(120000));
    // 77 is the exit code by which test programs customarily say "skipped"; what the script
    // printed becomes the reason. It is handled before the check below, which takes any code but 0
    // for a failure.
    if (make.exitCode() == 77)
        QSKIP(qPrintable(QString::fromUtf8(make.readAllStandardOutput()).trimmed()));
    QVERIFY2(make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0,
             make.readAllStandardError().constData());

    TFrmMain window(NoDrives);
    window.show();
    window.AddImageItem(image);
    QVERIFY(ScanSelected(window));
    FolderTreeModel& tree = window.TreeModel();
    const QModelIndex folder = FolderNamed(tree, tree.index(0, 0), QStringLiteral("Compressed"));
    QVERIFY(folder.isValid());
    window.TrVwNoFilter->setCurrentIndex(folder);
    PreviewPane& pane = *window.PnlPreview;

    struct Case {
        QString name;
        QByteArray text;
        QString headline;
    };
    // One deleted and one live file. The headlines count the decompressed bytes: 200000 / 1024 =
    // 195.3 and 150000 / 1024 = 146.5. Both are below the 1 MiB text limit, so nothing is cut.
    const Case cases[] = {
        {QStringLiteral("Deleted notes.txt"), LinesOf("deleted notes", 200000), QStringLiteral("Text, 195.3 KiB")},
        {QStringLiteral("Notes.txt"), LinesOf("notes", 150000), QStringLiteral("Text, 146.5 KiB")},
    };
    for (const Case& file : cases) {
        QVERIFY2(PreviewFile(window, file.name), qPrintable(file.name));
        QCOMPARE(pane.Shown().kind, Preview::Kind::Text);
        QCOMPARE(pane.LblPreviewInfo->text(), file.headline);
        // The whole text is compared, so a block decompressed wrongly or put in the wrong place
        // shows up: its line numbers would not fit. The lines are plain ASCII, which reads the
        // same as Latin-1.
        QCOMPARE(pane.TxtPreviewText->toPlainText(), QString::fromLatin1(file.text));
    }
}

} // namespace quendel::gui::test
