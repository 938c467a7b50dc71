#pragma once

#include <QDialog>
#include <QString>
#include <optional>

#include "volume/explanation.h"
#include "scan/properties.h"

class QFormLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quendel {
struct EntryReadCheck;
}

namespace quendel::gui {

// The properties of one entry of a scan, laid out as a form: path, id, size, the times the
// volume keeps, attributes, names, allocated size, the condition with its reason (for a
// deleted file judged again, with its reused clusters and the live file that holds the first
// of them), and the runs or clusters as a small table. Not modal: it stays open beside the window, and shows
// "Reading..." while the entry is read again. Copy puts the text form on the clipboard.
class TfrmProperties final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProperties(QWidget* parent = nullptr);

    // The entry whose properties are being read; the form empties meanwhile.
    void ShowReading(const QString& path);
    // why: the deleted file's closer look (ExplainEntry), when one was made; check: its data
    // read as a recovery reads them (EntryReader::CheckData), when they were.
    void ShowProperties(const EntryProperties& entry, const Explanation* why = nullptr,
                        const EntryReadCheck* check = nullptr);

    // "field: value" lines and the runs table, as quendel-cli info prints them.
    QString Text() const { return text_; }
    // The value shown for a field ("created", "runs" ...); empty when it is not shown.
    QString Value(const QString& field) const;

    QLabel* lblStatus = nullptr;
    QPlainTextEdit* txtRuns = nullptr;
    QPushButton* btnCopy = nullptr;
    QPushButton* btnClose = nullptr;

private:
    void ClearForm();
    void AddRow(const QString& field, const QString& value);
    void CopyClick();

    QFormLayout* form_ = nullptr;
    QString text_;
};

// The form's rows for an entry, in order: what the scan knows (path, id, type, deleted,
// size), what the volume keeps (PropertyLines), and the condition with its reason; with a
// closer look, the condition it found, the reason with its details, the owner and an error,
// and with a check of its data the bytes that cannot be read, as quendel-cli info prints them.
std::vector<std::pair<std::string, std::string>> PropertyRows(const EntryProperties& entry,
                                                              const Explanation* why = nullptr,
                                                              const EntryReadCheck* data = nullptr);

} // namespace quendel::gui
