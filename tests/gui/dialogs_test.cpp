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
#include "dialogs/recover_dialog.h"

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

// Clicks a check box on its mark (its middle may lie past its text).
void Tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

QString Box(const QString& text) { return QStringLiteral("Quendel|") + text; }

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
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(options.Find("PathRecover").GetString(), std::string("/mnt/saved/"));
    }
    QCOMPARE(options.Find("PathRecover").GetString(), std::string("/mnt/other"));
    QVERIFY(!options.Find("CheckRecoverAll").GetBoolean());
    QVERIFY(options.Find("CheckRestoreStructure").GetBoolean());
}

} // namespace quendel::gui::test
