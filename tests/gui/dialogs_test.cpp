#include "dialogs_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "config/options.h"
#include "dialogs/broken_dialog.h"
#include "dialogs/find_dialog.h"
#include "dialogs/recover_dialog.h"
#include "dialogs/recovery_summary_dialog.h"

namespace quendel::gui::test {

namespace {

// Answers the message boxes that come up while it lives, one after another, with the
// buttons given; records each box's text and the button it offered as its default. Boxes
// beyond the buttons given are recorded and closed, so an unexpected box fails the
// comparison of texts instead of hanging the test.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> buttons) : buttons_(std::move(buttons))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box == last_)
                return;
            last_ = box;
            texts.append(box->windowTitle() + QLatin1Char('|') + box->text());
            offered.append(box->defaultButton() != nullptr ? box->standardButton(box->defaultButton())
                                                           : QMessageBox::NoButton);
            if (buttons_.isEmpty())
                box->reject();
            else
                box->done(buttons_.takeFirst());
        });
        timer_.start();
    }

    QStringList texts;
    QList<QMessageBox::StandardButton> offered;

private:
    QList<QMessageBox::StandardButton> buttons_;
    QPointer<QMessageBox> last_;
    QTimer timer_;
};

// Types over the whole text of an edit box, as a user who selects it first.
void TypeOver(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Types text key by key, letters of any script included (QTest::keyClicks takes Latin-1 only).
void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Clicks a check box on its mark (its middle may lie past its text).
void Tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

QString Box(const QString& text) { return QStringLiteral("Quendel|") + text; }

// Answers the broken-name dialog that AskBrokenName opens over parent with act.
BrokenNameAnswer AskWith(QWidget* parent, const std::string& name, const std::function<void(TFrmBroken&)>& act)
{
    QTimer::singleShot(0, qApp, [act] {
        auto* dialog = qobject_cast<TFrmBroken*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        act(*dialog);
        if (dialog->isVisible()) // act left it open: end it so the test goes on and fails
            dialog->done(QDialog::Rejected);
    });
    return AskBrokenName(parent, name);
}

} // namespace

void DialogsTest::recoverDialogFolderChecks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TFrmRecover dialog("");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Recover"));
    QCOMPARE(dialog.edtPath->text(), QDir::homePath() + QStringLiteral("/Undelete files/"));
    QVERIFY(dialog.chAllFiles->isChecked());
    QVERIFY(!dialog.chStructure->isChecked());
    dialog.show();

    // Blanks alone: the message, and the dialog stays.
    TypeOver(dialog.edtPath, QStringLiteral("   "));
    {
        BoxAnswerer boxes({QMessageBox::Ok});
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{Box(QStringLiteral("Please, choose folder."))});
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.edtPath->text(), QString());

    // A missing folder typed with blanks around it: trimmed, given its "/", and made only
    // when the user agrees.
    const QString missing = Box(QStringLiteral("The specified folder does not exist. Do you want to create it?"));
    const QString out = dir.filePath(QStringLiteral("out/deep"));
    TypeOver(dialog.edtPath, QStringLiteral("  ") + out + QStringLiteral("  "));
    {
        BoxAnswerer boxes({QMessageBox::Cancel});
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{missing});
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.edtPath->text(), out + QLatin1Char('/'));
    QVERIFY(!QFileInfo::exists(out));

    Tick(dialog.chStructure);
    Tick(dialog.chAllFiles);
    {
        BoxAnswerer boxes({QMessageBox::Ok});
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{missing});
    }
    QVERIFY(QFileInfo(out).isDir());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(QFileInfo(QString::fromStdString(dialog.ChosenFolder().string())).canonicalFilePath(),
             QFileInfo(out).canonicalFilePath());
    QVERIFY(dialog.RestoreStructure());
    QVERIFY(!dialog.RecoverAll());

    // An existing folder closes the dialog without a question.
    dialog.show();
    {
        BoxAnswerer boxes({});
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{});
    }
    QVERIFY(!dialog.isVisible());

    // A folder that cannot be made, beneath a file: the reason, and the dialog stays.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    dialog.show();
    TypeOver(dialog.edtPath, blocker.fileName() + QStringLiteral("/sub"));
    {
        BoxAnswerer boxes({QMessageBox::Ok, QMessageBox::Ok});
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 2);
        QCOMPARE(boxes.texts[0], missing);
        QVERIFY2(boxes.texts[1].startsWith(Box(QStringLiteral("Folder has not been created! ("))),
                 qPrintable(boxes.texts[1]));
    }
    QVERIFY(dialog.isVisible());
    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void DialogsTest::recoverDialogAsksBeforeWritingToTheSourceVolume()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Core's own check, told that every folder lies on the source.
    std::string checkedSource;
    TFrmRecover dialog("/dev/sdz1");
    dialog.SetFolderCheck(
        [&](std::string_view typed, const std::string& source, OutputChoice& choice, std::string& error) {
            checkedSource = source;
            const bool typedSome = CheckOutputFolder(typed, source, choice, error);
            choice.onSourceVolume = true;
            return typedSome;
        });
    dialog.show();
    const QString out = dir.filePath(QStringLiteral("same"));
    TypeOver(dialog.edtPath, out);

    // No, the default: the dialog stays, nothing is made and nothing more asked.
    {
        BoxAnswerer boxes({QMessageBox::No});
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(QLatin1Char('"') + out + QLatin1Char('"')) &&
                     boxes.texts[0].contains(QStringLiteral("overwrite")),
                 qPrintable(boxes.texts[0]));
        QCOMPARE(boxes.offered[0], QMessageBox::No);
    }
    QCOMPARE(checkedSource, std::string("/dev/sdz1"));
    QVERIFY(dialog.isVisible());
    QVERIFY(!QFileInfo::exists(out));

    // Yes: on to the missing folder, which is then made.
    {
        BoxAnswerer boxes({QMessageBox::Yes, QMessageBox::Ok});
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 2);
        QCOMPARE(boxes.texts[1], Box(QStringLiteral("The specified folder does not exist. Do you want to create it?")));
    }
    QVERIFY(QFileInfo(out).isDir());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void DialogsTest::recoverDialogKeepsItsValuesInTheOptions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TOptions options("Software/Test", std::filesystem::path(dir.filePath(QStringLiteral("settings")).toStdString()));
    options.DeclareBoolean("CheckRestoreStructure", false);
    options.DeclareBoolean("CheckRecoverAll", true);
    options.DeclareString("PathRecover", "/mnt/saved/");
    options.DeclareBoolean("CheckRecoveryManifest", true);
    options.Find("CheckRestoreStructure").SetBoolean(true);
    {
        TFrmRecover dialog("", &options);
        QCOMPARE(dialog.edtPath->text(), QStringLiteral("/mnt/saved/"));
        QVERIFY(dialog.chStructure->isChecked());
        QVERIFY(dialog.chAllFiles->isChecked());
        // Edited, then cancelled: what was typed is kept all the same.
        dialog.show();
        TypeOver(dialog.edtPath, QStringLiteral("/mnt/other"));
        Tick(dialog.chAllFiles);
        QVERIFY(dialog.WriteManifest());
        Tick(dialog.chManifest);
        QVERIFY(!dialog.WriteManifest());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(options.Find("PathRecover").GetString(), std::string("/mnt/saved/"));
    }
    QCOMPARE(options.Find("PathRecover").GetString(), std::string("/mnt/other"));
    QVERIFY(!options.Find("CheckRecoverAll").GetBoolean());
    QVERIFY(options.Find("CheckRestoreStructure").GetBoolean());
    QVERIFY(!options.Find("CheckRecoveryManifest").GetBoolean());
    TFrmRecover again("", &options);
    QVERIFY(!again.chManifest->isChecked());
}

void DialogsTest::recoverDialogOpensInTheFolderField()
{
    // Opened again after a click on another control: the folder field has the focus with its
    // text selected, so a path typed and Enter recover into that path, not the one before.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = dir.filePath(QStringLiteral("before"));
    const QString typed = dir.filePath(QStringLiteral("typed"));
    QVERIFY(QDir().mkpath(before) && QDir().mkpath(typed));
    TFrmRecover dialog("");
    dialog.edtPath->setText(before);
    dialog.show();
    Tick(dialog.chStructure);
    QCOMPARE(dialog.focusWidget(), dialog.chStructure);
    dialog.reject();

    QTimer::singleShot(0, &dialog, [&dialog, typed] {
        QWidget* focused = dialog.focusWidget();
        QVERIFY(focused != nullptr);
        QTest::keyClicks(focused, typed);
        QTest::keyClick(focused, Qt::Key_Return);
        if (dialog.isVisible())
            dialog.reject();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(QFileInfo(QString::fromStdString(dialog.ChosenFolder().string())).canonicalFilePath(),
             QFileInfo(typed).canonicalFilePath());
}

void DialogsTest::brokenNameAnswers()
{
    QWidget owner;
    using Kind = BrokenNameAnswer::Kind;
    struct Case {
        const char* what;
        std::function<void(TFrmBroken&)> act;
        Kind kind;
        std::string newName;
        QStringList messages;
    };
    const auto rename = [](const QString& name) {
        return [name](TFrmBroken& dialog) {
            TypeOver(dialog.edtNewName, name);
            QTest::mouseClick(dialog.btnRename, Qt::LeftButton);
        };
    };
    const QList<Case> cases = {
        {"rename", rename(QStringLiteral("REPORT.DOC")), Kind::Rename, "REPORT.DOC", {}},
        {"Enter renames; the name as given is refused",
         [](TFrmBroken& dialog) {
             QTest::keyClick(dialog.edtNewName, Qt::Key_Return);
             QVERIFY(dialog.isVisible());
             TypeOver(dialog.edtNewName, QStringLiteral("_EPORT.DOC"));
             QTest::keyClick(dialog.edtNewName, Qt::Key_Return);
         },
         Kind::Rename,
         "_EPORT.DOC",
         {Box(QStringLiteral("Invalid file name: \"?EPORT.DOC\""))}},
        {"a backslash passes", rename(QStringLiteral("a\\b.txt")), Kind::Rename, "a\\b.txt", {}},
        {"colon, then empty, refused",
         [](TFrmBroken& dialog) {
             TypeOver(dialog.edtNewName, QStringLiteral("a:b.txt"));
             QTest::mouseClick(dialog.btnRename, Qt::LeftButton);
             QVERIFY(dialog.isVisible());
             TypeOver(dialog.edtNewName, QString());
             QTest::mouseClick(dialog.btnRename, Qt::LeftButton);
             QVERIFY(dialog.isVisible());
             TypeOver(dialog.edtNewName, QStringLiteral("ab.txt"));
             QTest::mouseClick(dialog.btnRename, Qt::LeftButton);
         },
         Kind::Rename,
         "ab.txt",
         {Box(QStringLiteral("Invalid file name: \"a:b.txt\"")), Box(QStringLiteral("Invalid file name: \"\""))}},
        {"skip", [](TFrmBroken& dialog) { QTest::mouseClick(dialog.btnSkip, Qt::LeftButton); }, Kind::Skip, "", {}},
        {"Esc skips", [](TFrmBroken& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }, Kind::Skip, "", {}},
        {"skip all", [](TFrmBroken& dialog) { QTest::mouseClick(dialog.btnSkipAll, Qt::LeftButton); }, Kind::SkipAll,
         "", {}},
    };
    for (const Case& c : cases) {
        BoxAnswerer boxes({QMessageBox::Ok, QMessageBox::Ok});
        QString oldShown;
        QString newShown;
        QWidget* focused = nullptr;
        TFrmBroken* shown = nullptr;
        const BrokenNameAnswer answer = AskWith(&owner, "?EPORT.DOC", [&](TFrmBroken& dialog) {
            shown = &dialog;
            oldShown = dialog.edtOldName->text();
            newShown = dialog.edtNewName->text();
            focused = dialog.focusWidget();
            c.act(dialog);
        });
        QVERIFY2(shown != nullptr && shown->windowTitle() == QStringLiteral("Broken File Name"), c.what);
        QCOMPARE(oldShown, QStringLiteral("?EPORT.DOC"));
        QCOMPARE(newShown, QStringLiteral("?EPORT.DOC"));
        QVERIFY2(focused == shown->edtNewName, c.what);
        QVERIFY2(answer.kind == c.kind, c.what);
        if (c.kind == Kind::Rename)
            QCOMPARE(QString::fromStdString(answer.newName), QString::fromStdString(c.newName));
        QCOMPARE(answer.replacement, std::string());
        QCOMPARE(boxes.texts, c.messages);
    }
    // One dialog, kept by its owner.
    QCOMPARE(owner.findChildren<TFrmBroken*>().size(), 1);
}

void DialogsTest::brokenNameReplacementCharacter()
{
    QWidget owner;
    const BrokenNameAnswer first = AskWith(&owner, "?ILE.TXT", [](TFrmBroken& dialog) {
        QVERIFY(!dialog.edtSymbol->isEnabled());
        Tick(dialog.chkChangeAll);
        QVERIFY(dialog.edtSymbol->isEnabled());
        // Only a letter or digit is taken, and each key replaces the one before.
        QTest::keyClicks(dialog.edtSymbol, QStringLiteral("$"));
        QCOMPARE(dialog.edtSymbol->text(), QString());
        QTest::keyClicks(dialog.edtSymbol, QStringLiteral("XY"));
        QCOMPARE(dialog.edtSymbol->text(), QStringLiteral("Y"));
        TypeOver(dialog.edtNewName, QStringLiteral("FILE.TXT"));
        QTest::mouseClick(dialog.btnRename, Qt::LeftButton);
    });
    QVERIFY(first.kind == BrokenNameAnswer::Kind::Rename);
    QCOMPARE(first.newName, std::string("FILE.TXT"));
    QCOMPARE(first.replacement, std::string("Y"));


    // Checked without a character: none chosen. The box keeps its state between names.
    const BrokenNameAnswer second = AskWith(&owner, "?OTES.TXT", [](TFrmBroken& dialog) {
        QVERIFY(dialog.chkChangeAll->isChecked());
        dialog.edtSymbol->clear();
        TypeOver(dialog.edtNewName, QStringLiteral("NOTES.TXT"));
        QTest::mouseClick(dialog.btnRename, Qt::LeftButton);
    });
    QCOMPARE(second.replacement, std::string());

    // Through the run's rules: after the choice, later names change without a dialog.
    struct Question final : BrokenNameQuestion {
        QWidget* owner;
        int asked = 0;
        BrokenNameAnswer Ask(const std::string& oldName) override
        {
            ++asked;
            return AskWith(owner, oldName, [](TFrmBroken& dialog) {
                Tick(dialog.chkChangeAll);
                QTest::keyClicks(dialog.edtSymbol, QStringLiteral("Z"));
                TypeOver(dialog.edtNewName, QStringLiteral("ONE.TXT"));
                QTest::mouseClick(dialog.btnRename, Qt::LeftButton);
            });
        }
    } question;
    question.owner = &owner;
    ResetBrokenName(&owner);
    BrokenNameState state;
    std::string one = "?NE.TXT";
    std::string two = "?WO.TXT";
    AskBrokenName(state, one, question);
    AskBrokenName(state, two, question);
    QCOMPARE(question.asked, 1);
    QCOMPARE(one, std::string("ONE.TXT"));
    QCOMPARE(two, std::string("ZWO.TXT"));

    // A new run starts with the box cleared.
    ResetBrokenName(&owner);
    auto* dialog = owner.findChild<TFrmBroken*>();
    QVERIFY(dialog != nullptr);
    QVERIFY(!dialog->chkChangeAll->isChecked());
    QVERIFY(!dialog->edtSymbol->isEnabled());
    QCOMPARE(dialog->edtSymbol->text(), QString());

    // The name left as given: its unknown first character becomes the chosen one, which may be
    // a letter of any script and is given on as UTF-8.
    for (const QString& symbol : {QStringLiteral("R"), QStringLiteral("\u00e9"), QStringLiteral("\u0436")}) {
        ResetBrokenName(&owner);
        BoxAnswerer boxes({QMessageBox::Ok});
        const BrokenNameAnswer given = AskWith(&owner, "?EPORT.DOC", [&](TFrmBroken& shown) {
            Tick(shown.chkChangeAll);
            TypeText(shown.edtSymbol, symbol);
            QCOMPARE(shown.edtSymbol->text(), symbol);
            QTest::mouseClick(shown.btnRename, Qt::LeftButton);
            if (shown.isVisible())
                shown.btnSkip->click();
        });
        QCOMPARE(boxes.texts, QStringList());
        QVERIFY2(given.kind == BrokenNameAnswer::Kind::Rename, qPrintable(symbol));
        QCOMPARE(QString::fromStdString(given.newName), symbol + QStringLiteral("EPORT.DOC"));
        QCOMPARE(given.replacement, symbol.toStdString());
    }
}

void DialogsTest::findDialogKeepsItsValues()
{
    TfrmFind dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Find"));
    QCOMPARE(dialog.Pattern(), QString());
    QVERIFY(dialog.DeletedOnly());

    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::keyClicks(dialog.edtName, QStringLiteral("*.doc"));
        Tick(dialog.chkDeleteonly);
        QTest::mouseClick(dialog.btnFind, Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.Pattern(), QStringLiteral("*.doc"));
    QVERIFY(!dialog.DeletedOnly());

    // Shown again: the same values; Enter is "Find Next", Cancel closes with Cancel.
    QString shown;
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.edtName->text();
        QTest::keyClick(dialog.edtName, Qt::Key_Return);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(shown, QStringLiteral("*.doc"));
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::mouseClick(dialog.btnCancel, Qt::LeftButton); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(dialog.Pattern(), QStringLiteral("*.doc"));
    QVERIFY(!dialog.DeletedOnly());
}

void DialogsTest::summaryTexts()
{
    RecoverySummary summary;
    summary.recovered = 12;
    summary.damaged = 1;
    summary.renamed = 2;
    summary.skipped = 3;
    summary.failed = 4;
    summary.bytes = 1234567;
    {
        TfrmRecoverySummary dialog(summary, QStringLiteral("/home/u/out"));
        QCOMPARE(dialog.lblRecovered->text(), QStringLiteral("Recovered: 12"));
        QCOMPARE(dialog.lblDamaged->text(), QStringLiteral("Damaged: 1"));
        QCOMPARE(dialog.lblRenamed->text(), QStringLiteral("Renamed: 2"));
        QCOMPARE(dialog.lblSkipped->text(), QStringLiteral("Skipped: 3"));
        QCOMPARE(dialog.lblFailed->text(), QStringLiteral("Failed: 4"));
        QCOMPARE(dialog.lblBad->text(), QStringLiteral("Judged Bad: 0"));
        QCOMPARE(dialog.lblBytes->text(), QStringLiteral("Written: 1.18 Mb (1234567 bytes)"));
        QCOMPARE(dialog.lblEnd->text(), QStringLiteral("Every chosen file was handled."));
    }
    struct Case {
        RecoverySummary::End end;
        std::size_t notReached;
        std::uint64_t bytes;
        std::size_t bad;
        QString endText;
        QString bytesText;
    };
    const QList<Case> cases = {
        {RecoverySummary::End::Stopped, 3, 0, 0, QStringLiteral("Stopped: 3 files were not written"),
         QStringLiteral("Written: 0 bytes")},
        {RecoverySummary::End::Stopped, 1, 1, 0, QStringLiteral("Stopped: 1 file was not written"),
         QStringLiteral("Written: 1 byte")},
        {RecoverySummary::End::OutputFull, 2, 1024, 0,
         QStringLiteral("The output folder is full: big.iso: No space left on device; 2 files were not written"),
         QStringLiteral("Written: 1024 bytes")},
        {RecoverySummary::End::Complete, 0, 100, 2,
         QStringLiteral("Every chosen file was handled. 2 files written were judged Bad: parts of them may be other "
                        "files' data."),
         QStringLiteral("Written: 100 bytes")},
        {RecoverySummary::End::Stopped, 4, 100, 1,
         QStringLiteral("Stopped: 4 files were not written. 1 file written was judged Bad: parts of it may be another "
                        "file's data."),
         QStringLiteral("Written: 100 bytes")},
    };
    for (const Case& c : cases) {
        RecoverySummary ended;
        ended.end = c.end;
        ended.notReached = c.notReached;
        ended.bytes = c.bytes;
        ended.bad = c.bad;
        ended.endReason = "big.iso: No space left on device";
        TfrmRecoverySummary dialog(ended, QStringLiteral("/home/u/out"));
        QCOMPARE(dialog.lblEnd->text(), c.endText);
        QCOMPARE(dialog.lblBytes->text(), c.bytesText);
        QCOMPARE(dialog.lblBad->text(), QStringLiteral("Judged Bad: %1").arg(c.bad));
    }
}

void DialogsTest::summaryProblemsAndOpenFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RecoverySummary summary;
    summary.problems = {"DOCS/a.txt: damaged", "b.txt: skipped"};
    summary.bad = 1;
    summary.badFiles = {{"/out/DOCS/b.doc", "clusters in use again"}};
    TfrmRecoverySummary dialog(summary, dir.path());
    QList<QUrl> opened;
    bool opens = true;
    dialog.SetFolderOpener([&](const QUrl& url) {
        opened.append(url);
        return opens;
    });
    dialog.show();
    QVERIFY(dialog.lstProblems->isVisible());
    QCOMPARE(dialog.lstProblems->count(), 2);
    QCOMPARE(dialog.lstProblems->item(1)->text(), QStringLiteral("b.txt: skipped"));
    QVERIFY(dialog.lstBadFiles->isVisible());
    QCOMPARE(dialog.lstBadFiles->count(), 1);
    QCOMPARE(dialog.lstBadFiles->item(0)->text(), QStringLiteral("/out/DOCS/b.doc: clusters in use again"));
    // Read-only: neither a double click nor F2 opens an editor.
    const QRect first = dialog.lstProblems->visualItemRect(dialog.lstProblems->item(0));
    QTest::mouseDClick(dialog.lstProblems->viewport(), Qt::LeftButton, {}, first.center());
    QTest::keyClick(dialog.lstProblems, Qt::Key_F2);
    QVERIFY(dialog.lstProblems->findChild<QLineEdit*>() == nullptr);

    QTest::mouseClick(dialog.btnOpenFolder, Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened[0].isLocalFile());
    QCOMPARE(opened[0].toLocalFile(), dir.path());
    QVERIFY(dialog.isVisible());

    opens = false;
    {
        BoxAnswerer boxes({QMessageBox::Ok});
        QTest::mouseClick(dialog.btnOpenFolder, Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(dir.path()), qPrintable(boxes.texts[0]));
    }
    QTest::mouseClick(dialog.btnClose, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());

    // Without problems there is no list to show.
    TfrmRecoverySummary clean(RecoverySummary{}, dir.path());
    clean.show();
    QVERIFY(!clean.lstProblems->isVisible());
    QVERIFY(!clean.lstBadFiles->isVisible());
}

void DialogsTest::summaryLinksToTheManifest()
{
    RecoverySummary summary;
    summary.manifest = "/home/u/out a&b/recovery-manifest.csv";
    TfrmRecoverySummary dialog(summary, QStringLiteral("/home/u/out a&b"));
    QList<QUrl> opened;
    dialog.SetFolderOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    dialog.show();
    QVERIFY(dialog.lblManifest->isVisible());
    QVERIFY2(dialog.lblManifest->text().contains(QStringLiteral(">/home/u/out a&amp;b/recovery-manifest.csv</a>")),
             qPrintable(dialog.lblManifest->text()));
    // The link opens the manifest itself, whatever the label's href says.
    emit dialog.lblManifest->linkActivated(QStringLiteral("file:///elsewhere"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].toLocalFile(), QStringLiteral("/home/u/out a&b/recovery-manifest.csv"));

    // Left out: no link.
    TfrmRecoverySummary without(RecoverySummary{}, QStringLiteral("/home/u/out"));
    without.show();
    QVERIFY(!without.lblManifest->isVisible());
}

} // namespace quendel::gui::test
