#include "single_instance.h"

#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quendel::gui {

namespace {

// Requests are lines: "show", or "open " and the image's path in base64 (a path may hold
// any byte but NUL, a line break too).
constexpr char kShowMessage[] = "show\n";
constexpr char kOpenPrefix[] = "open ";
constexpr char kShownAnswer[] = "shown\n";
// How long a start waits for the running instance to answer.
constexpr int kAnswerTimeoutMs = 3000;

enum class Ownership { Missing, Own, Foreign };

// Whether the path is this user's own, seen without following a link: a folder (or, for
// a file, anything but a folder) owned by the effective user. A link is never one's own.
Ownership OwnershipOf(const QString& path, bool folder)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? Ownership::Missing : Ownership::Foreign;
    const bool kindFits = folder ? S_ISDIR(info.st_mode) : !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
    return kindFits && info.st_uid == ::geteuid() ? Ownership::Own : Ownership::Foreign;
}

// The folder for the lock and the socket; empty when there is none of this user's own.
QString RuntimeFolder()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        // Without XDG_RUNTIME_DIR Qt makes a folder only this user may enter.
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (folder.isEmpty() || OwnershipOf(folder, true) != Ownership::Own)
        return {};
    return folder;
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

SingleInstance::StartResult SingleInstance::Start(const QString& openImage)
{
    if (RuntimeFolder().isEmpty())
        return StartResult::Running; // nowhere of this user's own to keep the lock: run without the check
    // Another user's lock or socket is neither obeyed nor replaced.
    if (OwnershipOf(LockName(), false) == Ownership::Foreign || OwnershipOf(ServerName(), false) == Ownership::Foreign)
        return StartResult::Running;
    lock_ = std::make_unique<QLockFile>(LockName());
    // The lock is taken over only when the process that wrote it has gone, never for its age.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) {
            QString host, application;
            if (!lock_->getLockInfo(&holder_, &host, &application))
                holder_ = 0;
            lock_.reset();
            const QByteArray request =
                openImage.isEmpty() ? QByteArray(kShowMessage)
                                    : kOpenPrefix + QFile::encodeName(openImage).toBase64() + '\n';
            return NotifyRunningInstance(request) ? StartResult::HandedOver : StartResult::NoAnswer;
        }
        // The runtime folder cannot hold the lock: run without the check rather than not at all.
        lock_.reset();
        return StartResult::Running;
    }
    Listen();
    return StartResult::Running;
}

QString SingleInstance::NoAnswerText() const
{
    const QString process = holder_ > 0 ? QStringLiteral(" (process %1)").arg(holder_) : QString();
    return QStringLiteral("Quendel is already running%1, but it does not respond.\r"
                          "Switch to its window and wait until it responds. If it does not, end that process "
                          "(for instance in the system monitor), then start Quendel again.")
        .arg(process);
}

bool SingleInstance::NotifyRunningInstance(const QByteArray& request)
{
    // The answer is awaited in an event loop of its own, so that nothing else of this start
    // runs meanwhile while sockets still work.
    QLocalSocket socket;
    QEventLoop loop;
    QByteArray answer;
    bool answered = false;
    connect(&socket, &QLocalSocket::connected, &socket, [&socket, &request] { socket.write(request); });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        answer += socket.readAll();
        if (answer.contains(kShownAnswer)) {
            answered = true;
            loop.quit();
        }
    });
    connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(kAnswerTimeoutMs, &loop, &QEventLoop::quit);
    socket.connectToServer(ServerName());
    if (socket.state() != QLocalSocket::UnconnectedState)
        loop.exec(); // a socket that is not there fails at once
    socket.abort();
    return answered;
}

void SingleInstance::Listen()
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Whatever socket is there was left by an instance that ended without closing it: the
    // lock says no other instance runs.
    QLocalServer::removeServer(ServerName());
    if (!server_->listen(ServerName()))
        return; // no socket: a later start finds the lock, is not answered, and says so
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            // What has come of the current line so far; one per connection, freed with it.
            auto pending = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, pending] {
                *pending += socket->readAll();
                for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
                    const QByteArray line = pending->left(end);
                    pending->remove(0, end + 1);
                    if (line == "show") {
                        emit ShowRequested();
                    } else if (line.startsWith(kOpenPrefix)) {
                        const QByteArray path = QByteArray::fromBase64(line.mid(sizeof kOpenPrefix - 1));
                        if (path.isEmpty() || path.contains('\0'))
                            continue;
                        emit OpenRequested(QFile::decodeName(path));
                    } else {
                        continue;
                    }
                    socket->write(kShownAnswer);
                    socket->flush();
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace quendel::gui
