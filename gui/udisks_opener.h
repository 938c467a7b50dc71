#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QDBusPendingCallWatcher;

namespace quendel {
class FileSource;
}

namespace quendel::gui {

// Opens a block device that the user may not open through udisks2 on the system bus: its
// OpenDevice hands over a read-only descriptor once polkit has authorised it (the desktop's
// agent asks for a password). The calls are asynchronous: the window stays responsive while
// the prompt is open, and the answer comes as a call of the done function on the GUI thread.
class UdisksOpener final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Opened,
        NoService, // no system bus, or udisks2 is not on it
        Declined,  // polkit said no, or the user dismissed the prompt
        Failed,    // anything else: an unknown device, no answer in time, a descriptor refused
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        std::shared_ptr<FileSource> source; // when opened: reads through the descriptor
        QString detail;                     // otherwise: what udisks2 or the bus said
    };
    using Done = std::function<void(const Result&)>;

    // Long enough for a user to read a password prompt and answer it.
    static constexpr int kDefaultTimeoutMs = 120000;

    explicit UdisksOpener(QObject* parent = nullptr);
    ~UdisksOpener() override;

    // Starts asking for the device (/dev/...). done is called once, later, unless the opener
    // is destroyed first. One request at a time: false, and nothing asked, while one is open.
    bool Open(const QString& devicePath, Done done, int timeoutMs = kDefaultTimeoutMs);
    bool Busy() const { return static_cast<bool>(done_); }

private:
    void OpenObject(const QString& objectPath);
    void Finish(Result result);

    QString devicePath_;
    Done done_;
    int timeoutMs_ = kDefaultTimeoutMs;
    QDBusPendingCallWatcher* watcher_ = nullptr;
};

// A sentence on why udisks2 could not open the device, for the end of the rights message;
// empty when it opened.
QString UdisksOutcomeText(const UdisksOpener::Result& result);

} // namespace quendel::gui
