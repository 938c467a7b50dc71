#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace quendel::gui {

// Makes sure one instance runs per user: the first instance listens on a local socket; a
// later one finds it there, asks it to come to the front and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket: $XDG_RUNTIME_DIR/quendel-instance when that folder is set, else a name
    // with the user's id.
    static QString ServerName();

    // True when another instance answered (it has been asked to show itself).
    bool NotifyRunningInstance();
    // Starts listening; false when that failed (the program then runs without the check).
    bool Listen();

signals:
    void ShowRequested();

private:
    QLocalServer* server_ = nullptr;
};

} // namespace quendel::gui
