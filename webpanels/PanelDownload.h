#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace qn {

// The membership panel's form of a download address: every character
// outside those a URL query allows is percent-encoded; an escape that is
// already there ("%" and two hex digits) stays as it is, so an encoded
// address is not encoded twice.
QString encodedDownloadAddress(const QString &address);

// Only http and https addresses with a host are downloaded.
bool isDownloadableAddress(const QString &address);

// The name the save dialog proposes: "title.format" (format in lower
// case); without a title, the last component of the address's path, else
// "download", with ".format" added when it does not end so already. Always
// one file name: separators and control characters become "_".
QString suggestedDownloadName(const QString &title, const QString &format, const QString &address);

// One download of a panel into the file the user chose. The bytes go to a
// hidden temporary file beside the target, which replaces the target only
// once the whole file is there: a failed download leaves an existing file
// as it was. A transfer cut off after it made progress resumes from where
// it stopped, a few times at most.
//
// Reports run on the main thread: `progress` with the percentage done,
// then `finished` once with the outcome. The download runs on when its
// panel is gone (the panel's closures hold it weakly) and deletes itself
// when it has ended.
class PanelDownload : public QObject {
    Q_OBJECT

public:
    using Progress = std::function<void(double percent)>;
    using Finished = std::function<void(bool completed)>;

    static PanelDownload *start(const QString &address, const QString &target, Progress progress,
                                Finished finished);

    // The temporary file of a download beside its target.
    static QString partialPath(const QString &target, const QString &taskId);

private:
    PanelDownload(const QString &address, const QString &target, Progress progress, Finished finished);
    void attempt();
    void ended(int state);
    void finish(bool completed);

    const QString address_;
    const QString target_;
    const QString taskId_;
    const QString partial_;
    Progress progress_;
    Finished finished_;
    qint64 sizeAtAttempt_ = 0;
    int resumes_ = 0;
};

} // namespace qn
