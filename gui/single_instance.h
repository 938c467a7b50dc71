#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

class QLocalServer;
class QLockFile;

namespace quendel::gui {

// Makes sure one instance runs per user. The running instance holds a lock file and listens
// on a local socket beside it; a later start finds the lock taken, asks the running instance
// over the socket to come to the front (or to open an image file and come to the front), and
// ends.
//
// Only the user's own files are obeyed: when the runtime folder, the lock file or the socket
// belongs to another user (root started with this user's XDG_RUNTIME_DIR, say), the program
// runs without the check and leaves those files alone.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class StartResult : std::uint8_t {
        Running,    // this is the only instance, or the check cannot be made: go on
        HandedOver, // another instance runs and has come to the front: end without a word
        NoAnswer,   // another instance holds the lock but does not answer: say so, and end
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket and the lock, in the user's runtime folder ($XDG_RUNTIME_DIR, or the
    // private folder Qt makes in its place).
    static QString ServerName();
    static QString LockName();

    // Takes the lock and listens, or asks the instance that holds the lock to show itself and
    // waits a while for its answer. With an image path (absolute), the running instance is
    // asked to open that image instead.
    StartResult Start(const QString& openImage = {});

    // Whether the lock is held by this instance (false also when it runs without the check).
    bool Checking() const { return lock_ != nullptr; }

    // The text a start shows after NoAnswer: what runs, and what the user can do.
    QString NoAnswerText() const;

signals:
    void ShowRequested();
    // A later start asked to open an image file (its absolute path).
    void OpenRequested(const QString& path);

private:
    bool NotifyRunningInstance(const QByteArray& request);
    void Listen();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    qint64 holder_ = 0; // the process that holds the lock, as the lock file tells; 0: unknown
};

} // namespace quendel::gui
