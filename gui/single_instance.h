#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

namespace quendel::gui {

// Makes sure one instance runs per user. The running instance holds a lock file and listens
// on a local socket beside it; a later start finds the lock taken, asks the running instance
// over the socket to come to the front, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket and the lock, in the user's runtime folder ($XDG_RUNTIME_DIR, or the
    // private folder Qt makes in its place).
    static QString ServerName();
    static QString LockName();

    // True when this is the only instance: the lock is held and the socket listens. False
    // when another instance holds the lock; it has been asked to show itself (when it
    // answers at all) and this one must end.
    bool Start();

signals:
    void ShowRequested();

private:
    void NotifyRunningInstance();
    void Listen();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace quendel::gui
