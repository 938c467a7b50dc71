#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QProgressBar;

namespace quendel::gui {

// "Deletion process": follows a shredding, file by file and pass by pass. It cannot be closed
// while the shredding runs.
class TuDeleteProcess final : public QDialog {
    Q_OBJECT
public:
    explicit TuDeleteProcess(QWidget* parent = nullptr);

    void SetShredding(bool on) { shredding_ = on; }
    bool Shredding() const { return shredding_; }
    // The n-th of count files begins: "n / count", its name, the bar at 0.
    void ShowFile(std::size_t n, std::size_t count, const QString& name);
    // Pass 1..5 begins: the bar at 4 x pass.
    void ShowPass(int pass);
    void ShowBytes(std::uint64_t written, std::uint64_t length, int pass);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QProgressBar* prog = nullptr;
    QLabel* lblBytes = nullptr;

signals:
    void FileShown(const QString& counter);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool shredding_ = false;
};

} // namespace quendel::gui
