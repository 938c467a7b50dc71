#pragma once

#include <QDialog>

class QTextBrowser;

namespace quendel::gui {

// Help > Contents: how to get deleted files back with this program, in one page.
class TfrmHelp final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmHelp(QWidget* parent = nullptr);

    QTextBrowser* Browser = nullptr;
};

// The page the Help window shows.
QString HelpText();

} // namespace quendel::gui
