#include "single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace quendel::gui {

namespace {

constexpr char kShowMessage[] = "show\n";

QString RuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    // Without XDG_RUNTIME_DIR Qt makes a folder only this user may enter.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    if (server_ != nullptr)
        server_->close();
}

QString SingleInstance::ServerName() { return QDir(RuntimeFolder()).filePath(QStringLiteral("quendel-instance")); }

QString SingleInstance::LockName() { return QDir(RuntimeFolder()).filePath(QStringLiteral("quendel-instance.lock")); }

bool SingleInstance::Start()
{
    if (RuntimeFolder().isEmpty())
        return true; // nowhere private to keep the lock: run without the check
    lock_ = std::make_unique<QLockFile>(LockName());
    // The lock is taken over only when the process that wrote it has gone, never for its age.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) {
            NotifyRunningInstance();
            return false;
        }
        // The runtime folder cannot hold the lock: run without the check rather than not at all.
        lock_.reset();
    }
    Listen();
    return true;
}

void SingleInstance::NotifyRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(1000))
        return; // it holds the lock but does not answer (still starting, or busy): end anyway
    socket.write(kShowMessage);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
}

void SingleInstance::Listen()
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Whatever socket is there was left by an instance that ended without closing it: the
    // lock says no other instance runs.
    QLocalServer::removeServer(ServerName());
    if (!server_->listen(ServerName()))
        return; // no socket: a later start still finds the lock and ends
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("show"))
                    emit ShowRequested();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace quendel::gui
