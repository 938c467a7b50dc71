#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace quendel::gui {

class RunningOperations;

// Runs the free-space wiper the program carries (quendel-wipe, a resource of the program):
// writes it for each run into a private temporary folder, starts it with an argument vector
// (no shell), gathers its standard output and error line by line, and judges the run by the
// mode's success text in them. While it runs it is listed in the running operations; at its
// end it leaves that list, and the tool and its folder are deleted.
class TRunComm final : public QObject {
    Q_OBJECT
public:
    // mode: "freespace" or "filedel"; arguments: the tool's own ("-p", "5", "-c", FOLDER).
    TRunComm(QString mode, QStringList arguments, RunningOperations* operations, QObject* parent = nullptr);
    ~TRunComm() override; // stops a run under way and waits for it

    // The text whose presence in the output marks success for a mode; empty for other modes.
    static QString SuccessText(const QString& mode);
    // The carried tool; tests put another file in its place.
    static QString DefaultTool();
    void SetTool(const QString& path) { tool_ = path; }

    // Writes the tool out and starts it; status "starting". False (status "error", the
    // reason in the output lines) when it cannot be written or started.
    bool Start();
    // Ends the tool (SIGTERM: the wiper removes its fill files) and waits for it.
    void Stop();

    bool Running() const { return process_ != nullptr; }
    QString Status() const { return status_; }
    QString Mode() const { return mode_; }
    QStringList Arguments() const { return arguments_; }
    QStringList OutputLines() const { return lines_; }
    // The path of the written tool while it runs, empty otherwise.
    QString ToolPath() const { return toolPath_; }
    // The operation's name in the running operations.
    QString OperationName() const;
    // Overall progress from the tool's "Pass P/N: X%" lines, 0 to 100.
    int Progress() const { return progress_; }

signals:
    void LineAdded(const QString& line);
    void ProgressChanged(int percent);
    void Finished(const QString& status);

private:
    void ReadOutput(bool all);
    void Ended();

    QString mode_;
    QStringList arguments_;
    RunningOperations* operations_;
    QString tool_;
    QString status_;
    QStringList lines_;
    QByteArray pending_;
    int progress_ = 0;
    std::unique_ptr<QTemporaryDir> folder_;
    QString toolPath_;
    QProcess* process_ = nullptr;
};

} // namespace quendel::gui
