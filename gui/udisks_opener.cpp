#include "udisks_opener.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFileInfo>
#include <QVariantMap>
#include <cstring>

#include "disk/sector_source.h"

namespace quendel::gui {

namespace {

constexpr char kService[] = "org.freedesktop.UDisks2";
constexpr char kManagerPath[] = "/org/freedesktop/UDisks2/Manager";
constexpr char kManagerInterface[] = "org.freedesktop.UDisks2.Manager";
constexpr char kBlockInterface[] = "org.freedesktop.UDisks2.Block";
constexpr char kBlockDevicesPath[] = "/org/freedesktop/UDisks2/block_devices/";

// How a bus error reads as an outcome.
UdisksOpener::Outcome OutcomeOf(const QDBusError& error)
{
    const QString name = error.name();
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::NoServer: return UdisksOpener::Outcome::NoService;
    default: break;
    }
    if (name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return UdisksOpener::Outcome::NoService;
    if (name.startsWith(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized")) ||
        name == QStringLiteral("org.freedesktop.UDisks2.Error.Cancelled"))
        return UdisksOpener::Outcome::Declined;
    return UdisksOpener::Outcome::Failed;
}

// udisks2's own object path for a kernel name: every byte that is no letter or digit (an
// underscore too) is written as _XX.
QString BlockObjectPath(const QString& devicePath)
{
    QString path = QString::fromLatin1(kBlockDevicesPath);
    for (const char byte : QFileInfo(devicePath).canonicalFilePath().section(u'/', -1).toUtf8()) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        path += plain ? QString(QChar::fromLatin1(byte))
                      : QStringLiteral("_%1").arg(static_cast<int>(static_cast<unsigned char>(byte)), 2, 16, QChar(u'0'));
    }
    return path;
}

} // namespace

UdisksOpener::UdisksOpener(QObject* parent) : QObject(parent) {}

// A watcher still open goes with the opener, and with it the call of done.
UdisksOpener::~UdisksOpener() = default;

bool UdisksOpener::Open(const QString& devicePath, Done done, int timeoutMs)
{
    if (Busy())
        return false;
    devicePath_ = devicePath;
    done_ = std::move(done);
    timeoutMs_ = timeoutMs;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        // Answered later all the same, so that the caller meets one order of events.
        const QString detail = bus.lastError().message();
        QMetaObject::invokeMethod(
            this, [this, detail] { Finish({Outcome::NoService, nullptr, detail}); }, Qt::QueuedConnection);
        return true;
    }
    // The device's object, as udisks2 resolves the path (a link such as /dev/disk/by-id/...
    // included); udisks2 before 2.7.3 has no ResolveDevice, and its objects are named after
    // the kernel's device names.
    QDBusMessage resolve =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, QStringLiteral("ResolveDevice"));
    resolve << QVariantMap{{QStringLiteral("path"), devicePath}} << QVariantMap{};
    watcher_ = new QDBusPendingCallWatcher(bus.asyncCall(resolve, timeoutMs_), this);
    connect(watcher_, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        watcher_ = nullptr;
        const QDBusPendingReply<QList<QDBusObjectPath>> reply = *call;
        if (reply.isError() && OutcomeOf(reply.error()) == Outcome::NoService) {
            Finish({Outcome::NoService, nullptr, reply.error().message()});
            return;
        }
        if (reply.isError() && reply.error().type() != QDBusError::UnknownMethod) {
            Finish({OutcomeOf(reply.error()), nullptr, reply.error().message()});
            return;
        }
        const QList<QDBusObjectPath> objects = reply.isError() ? QList<QDBusObjectPath>{} : reply.value();
        OpenObject(objects.isEmpty() ? BlockObjectPath(devicePath_) : objects.front().path());
    });
    return true;
}

void UdisksOpener::OpenObject(const QString& objectPath)
{
    QDBusMessage open = QDBusMessage::createMethodCall(kService, objectPath, kBlockInterface, QStringLiteral("OpenDevice"));
    // Read-only, and polkit may ask the user.
    open << QStringLiteral("r")
         << QVariantMap{{QStringLiteral("auth.no_user_interaction"), QVariant::fromValue(false)}};
    open.setInteractiveAuthorizationAllowed(true);
    watcher_ = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(open, timeoutMs_), this);
    connect(watcher_, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        watcher_ = nullptr;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
        if (reply.isError()) {
            Finish({OutcomeOf(reply.error()), nullptr, reply.error().message()});
            return;
        }
        // The reply's descriptor closes with it; the source keeps a copy of its own, once it
        // has checked that the descriptor reads the device asked for and nothing else.
        const QDBusUnixFileDescriptor descriptor = reply.value();
        int error = 0;
        std::shared_ptr<FileSource> source =
            FileSource::FromDescriptor(descriptor.fileDescriptor(), devicePath_.toStdString(), error);
        if (!source) {
            Finish({Outcome::Failed, nullptr,
                    QStringLiteral("udisks2 handed over a descriptor that does not read the device (%1)")
                        .arg(QString::fromLocal8Bit(std::strerror(error)))});
            return;
        }
        Finish({Outcome::Opened, std::move(source), {}});
    });
}

void UdisksOpener::Finish(Result result)
{
    Done done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(result);
}

QString UdisksOutcomeText(const UdisksOpener::Result& result)
{
    switch (result.outcome) {
    case UdisksOpener::Outcome::Opened: return {};
    case UdisksOpener::Outcome::NoService:
        return QStringLiteral("udisks2, through which Quendel can read a device after asking for your password, "
                              "is not running.");
    case UdisksOpener::Outcome::Declined: return QStringLiteral("Reading it through udisks2 was not authorised.");
    case UdisksOpener::Outcome::Failed: break;
    }
    QString text = QStringLiteral("Reading it through udisks2 failed: %1").arg(result.detail);
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

} // namespace quendel::gui
