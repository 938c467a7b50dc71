#include "run_command.h"

#include <QFile>
#include <QRegularExpression>

#include "running_operations.h"

// The carried tool lives in a resource of this static library; it has to be brought in by name.
static void InitWipeTool() { Q_INIT_RESOURCE(wipe_tool); }

namespace quendel::gui {

TRunComm::TRunComm(QString mode, QStringList arguments, RunningOperations* operations, QObject* parent)
    : QObject(parent), mode_(std::move(mode)), arguments_(std::move(arguments)), operations_(operations),
      tool_(DefaultTool())
{
    InitWipeTool();
}

TRunComm::~TRunComm()
{
    if (process_) {
        disconnect(process_, nullptr, this, nullptr);
        Stop();
    }
}

QString TRunComm::SuccessText(const QString& mode)
{
    if (mode == QLatin1String("freespace"))
        return QStringLiteral("Free space cleaned on");
    if (mode == QLatin1String("filedel"))
        return QStringLiteral("..deleted.");
    return {};
}

QString TRunComm::DefaultTool() { return QStringLiteral(":/quendel/quendel-wipe"); }

QString TRunComm::OperationName() const { return QStringLiteral("quendel-wipe ") + arguments_.join(QLatin1Char(' ')); }

bool TRunComm::Start()
{
    if (process_)
        return false;
    status_ = QStringLiteral("starting");
    lines_.clear();
    pending_.clear();
    progress_ = 0;
    folder_ = std::make_unique<QTemporaryDir>();
    QFile source(tool_);
    if (!folder_->isValid() || !source.open(QIODevice::ReadOnly)) {
        status_ = QStringLiteral("error");
        lines_.append(tr("The wiping tool cannot be written out: %1").arg(source.errorString()));
        folder_.reset();
        return false;
    }
    // QTemporaryDir makes its folder with mode 0700: only this user reaches the tool.
    toolPath_ = folder_->filePath(QStringLiteral("quendel-wipe"));
    QFile target(toolPath_);
    if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) < 0 || !target.flush() ||
        !target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        status_ = QStringLiteral("error");
        lines_.append(tr("The wiping tool cannot be written out: %1").arg(target.errorString()));
        target.close();
        toolPath_.clear();
        folder_.reset();
        return false;
    }
    target.close();

    process_ = new QProcess(this);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    connect(process_, &QProcess::readyRead, this, [this] { ReadOutput(false); });
    connect(process_, &QProcess::finished, this, [this] { Ended(); });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            lines_.append(tr("The wiping tool cannot be started: %1").arg(process_->errorString()));
            Ended();
        }
    });
    if (operations_)
        operations_->Add(OperationName());
    process_->start(toolPath_, arguments_);
    return true;
}

void TRunComm::Stop()
{
    if (!process_)
        return;
    process_->terminate();
    if (!process_->waitForFinished(60000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    if (process_)
        Ended();
}

void TRunComm::ReadOutput(bool all)
{
    if (!process_)
        return;
    pending_ += process_->readAll();
    static const QRegularExpression passLine(QStringLiteral("^Pass (\\d+)/(\\d+): (\\d+)%"));
    for (;;) {
        qsizetype end = pending_.indexOf('\n');
        if (end < 0) {
            if (!all || pending_.isEmpty())
                return;
            end = pending_.size();
        }
        const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
        pending_.remove(0, std::min(end + 1, pending_.size()));
        lines_.append(line);
        const QRegularExpressionMatch match = passLine.match(line);
        if (match.hasMatch()) {
            const int pass = match.captured(1).toInt();
            const int passes = std::max(1, match.captured(2).toInt());
            const int percent = std::clamp(match.captured(3).toInt(), 0, 100);
            const int overall = ((pass - 1) * 100 + percent) / passes;
            if (overall != progress_) {
                progress_ = std::clamp(overall, 0, 100);
                emit ProgressChanged(progress_);
            }
        }
        emit LineAdded(line);
    }
}

void TRunComm::Ended()
{
    if (!process_)
        return;
    ReadOutput(true);
    QProcess* process = process_;
    process_ = nullptr;
    disconnect(process, nullptr, this, nullptr);
    process->deleteLater();
    const QString success = SuccessText(mode_);
    status_ = !success.isEmpty() && lines_.join(QLatin1Char('\n')).contains(success) ? QStringLiteral("done")
                                                                                      : QStringLiteral("error");
    QFile::remove(toolPath_);
    toolPath_.clear();
    folder_.reset();
    if (operations_)
        operations_->Remove(OperationName());
    emit Finished(status_);
}

} // namespace quendel::gui
