#include "help_dialog.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace quendel::gui {

QString HelpText()
{
    return QStringLiteral(
        "<h2>Getting deleted files back</h2>"
        "<p><b>Stop writing to the disk</b> that held the files: every file saved there may take the place "
        "of one you want back. Quendel only reads the disk.</p>"
        "<h3>1. Scan</h3>"
        "<p>Pick the volume in the list at the top left (a partition or a removable disk) and press "
        "<b>Scan Now</b> (F5). Folders and files "
        "appear as they are found; <b>Stop</b> ends the scan early, and the status bar then says that the "
        "results are partial. Reading a device needs the right to read it. Where you lack it, Quendel asks "
        "udisks2 to open the device for reading, and your desktop asks for your password; without udisks2, "
        "join the group that may read the device, or start the program with administrator rights.</p>"
        "<h3>2. Look</h3>"
        "<p>Deleted files and folders have their own icons; a folder with something deleted inside shows it "
        "too. <b>Condition</b> says whether a deleted file can come back whole: <i>Good</i> when none of its "
        "clusters is in use again, <i>Bad</i> when some are (it comes back with other data in those "
        "places). <b>Filter</b> (Ctrl+T) shows only what is deleted and the folders on the way to it; there "
        "you may rename a folder (F2) before recovering it. <b>Find file</b> (Ctrl+F, then F3) finds names "
        "with masks such as <tt>*.doc</tt>, <tt>report?.txt</tt> or <tt>[a-c]*</tt>. Backspace or Alt+Up "
        "goes to the parent folder. The <b>preview</b> below the list (View &gt; Preview) shows the file "
        "selected there as it lies on the disk now: a picture, text, or its bytes in hex; for a <i>Bad</i> "
        "file it warns that parts of what it shows may belong to another file.</p>"
        "<h3>3. Recover</h3>"
        "<p>Select a folder, and in the list the files and folders you want (none: all that is deleted in "
        "the folder), then <b>Recover</b> (Ctrl+R, or the right mouse button; during a scan it takes what "
        "the scan has found so far and stops the scan first). Choose an output folder "
        "<b>on another disk</b>: writing to the disk being recovered from can destroy the very files you "
        "are after, and Quendel asks before it does. <i>Restore folder structure</i> keeps the folders' "
        "paths; <i>Recover all files</i> takes live files inside chosen folders too. A name that lost its "
        "first letter is asked about. When the recovery ends, a summary lists what came back, what came "
        "back damaged, what failed and which of the files written were judged <i>Bad</i>, and opens the "
        "output folder.</p>"
        "<p>The command-line program <tt>quendel-cli</tt> does the same from a terminal or a script: "
        "<tt>quendel-cli --help</tt>.</p>");
}

TfrmHelp::TfrmHelp(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmHelp"));
    setWindowTitle(QStringLiteral("Quendel Help"));
    resize(560, 520);
    auto* layout = new QVBoxLayout(this);
    Browser = new QTextBrowser(this);
    Browser->setObjectName(QStringLiteral("Browser"));
    Browser->setOpenExternalLinks(false);
    Browser->setAccessibleName(windowTitle());
    Browser->setHtml(HelpText());
    layout->addWidget(Browser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace quendel::gui
