/*
 * Sanitises names, encodes addresses and runs one panel download. PanelDownload asks
 * HSDownloadManager to write into a hidden part file beside the target. Progress and end states
 * are posted to the main thread, where a failure resumes only if the part file grew, and a
 * completion replaces the target in one step. finish() removes the part file, schedules its own
 * deletion and then reports the outcome once.
 */
#include "PanelDownload.h"

#include "AtomicFile.h"
#include "HSDownloadManager.h"
#include "MainThread.h"
#include "TextHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <cstdio>

namespace qn {

namespace {

// A cut-off transfer resumes this often at most, and only after it made
// progress, so a site that keeps failing ends the download.
constexpr int kMaxResumes = 5;

bool isHexDigit(QChar c)
{
    // Accepts only ASCII hex digits, in either case.
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    // A missing file counts as 0 bytes, so a first attempt starts its growth check from zero.
    return info.exists() ? info.size() : 0;
}

// One file name: no separators, no control characters, not "." or "..".
QString asFileName(const QString &name)
{
    QString out;
    for (const QChar c : name)
        out += (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(u'_') : c;
    out = out.trimmed();
    // An empty result makes callers fall back to another name.
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        return {};
    return out;
}

} // namespace

QString encodedDownloadAddress(const QString &address)
{
    // What a URL query allows as it is, besides letters and digits.
    static const QByteArray kAllowed = "!$&'()*+,-./:;=?@_~";
    // Works on UTF-8 bytes, so "é" becomes "%C3%A9" and a space becomes "%20".
    const QByteArray bytes = address.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           kAllowed.contains(c);
        // An escape that is already there stays one.
        const bool escape = c == '%' && i + 2 < bytes.size() && isHexDigit(QLatin1Char(bytes.at(i + 1))) &&
                            isHexDigit(QLatin1Char(bytes.at(i + 2)));
        if (plain || escape) {
            out += c;
        } else {
            out += '%';
            // uchar keeps bytes at or above 0x80 positive; padding and upper-casing turn byte 0x0a
            // into "%0A".
            out += QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        }
    }
    return QString::fromLatin1(out);
}

bool isDownloadableAddress(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString suggestedDownloadName(const QString &title, const QString &format, const QString &address)
{
    // "Report" with "PDF" gives "Report.pdf"; with a title the extension is appended without
    // checking how the title ends.
    const QString extension = asFileName(format.toLower());
    QString name = asFileName(title);
    if (!name.isEmpty())
        return extension.isEmpty() ? name : name + u'.' + extension;
    const QString path = QUrl(address).path(QUrl::FullyDecoded);
    name = asFileName(path.mid(path.lastIndexOf(u'/') + 1));
    // An address whose path ends in "/" falls back to "download".
    if (name.isEmpty())
        name = QStringLiteral("download");
    if (!extension.isEmpty() && !name.toLower().endsWith(u'.' + extension))
        name += u'.' + extension;
    return name;
}

// partial_ is computed from taskId_, which works because members are initialised in declaration
// order and taskId_ comes first.
PanelDownload::PanelDownload(const QString &address, const QString &target, Progress progress, Finished finished)
    : address_(address), target_(target), taskId_(uuidString()), partial_(partialPath(target, taskId_)),
      progress_(std::move(progress)), finished_(std::move(finished))
{
}

PanelDownload *PanelDownload::start(const QString &address, const QString &target, Progress progress,
                                    Finished finished)
{
    auto *download = new PanelDownload(address, target, std::move(progress), std::move(finished));
    // Any existing part file is removed, so the growth check counts only this download's bytes.
    QFile::remove(download->partial_);
    download->attempt();
    return download;
}

QString PanelDownload::partialPath(const QString &target, const QString &taskId)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' + taskId + QStringLiteral(".part");
}

void PanelDownload::attempt()
{
    // Recorded so that ended() can tell whether this attempt added bytes.
    sizeAtAttempt_ = fileSize(partial_);
    QPointer<PanelDownload> self(this);
    HSDownloadManager::sharedInstance().downloadWithUrlString(
        address_, taskId_, QFileInfo(target_).fileName(), partial_,
        [self](const QString &, qint64, double fraction) {
            // Work is posted to the main thread and self is checked again there, since the
            // download may have ended and been deleted in between.
            postToMain(self.data(), [self, fraction] {
                // The manager's fraction becomes a percentage; 0.25 reports 25.
                if (self && self->progress_)
                    self->progress_(fraction * 100);
            });
        },
        [self](int state) {
            // Only completion and failure end an attempt; other states are ignored.
            if (state != HSDownloadStateCompleted && state != HSDownloadStateFailed)
                return;
            postToMain(self.data(), [self, state] {
                if (self)
                    self->ended(state);
            });
        });
}

void PanelDownload::ended(int state)
{
    if (state == HSDownloadStateCompleted) {
        // One step: readers of the target see the old file or the new one.
        // A file replaced keeps its mode; a link at the target has the file
        // it leads to replaced, and stays.
        AtomicFile file;
        // If either step fails the download reports false; the part file is removed in finish()
        // either way.
        const bool moved = file.create(target_, kSystemFileMode, LinkAtTarget::Followed) && file.commitFile(partial_);
        finish(moved);
        return;
    }
    // A part that grew from 0 to 1000 bytes resumes; if the next failure leaves it at 1000, the
    // download ends. At most five resumes, so six attempts in all.
    if (fileSize(partial_) > sizeAtAttempt_ && resumes_ < kMaxResumes) {
        ++resumes_;
        attempt();
        return;
    }
    finish(false);
}

void PanelDownload::finish(bool completed)
{
    QFile::remove(partial_);
    // Moving the callback out means it runs at most once. deleteLater() defers destruction until
    // control returns to the event loop, so calling it afterwards is still within a live object.
    Finished finished = std::move(finished_);
    deleteLater();
    if (finished)
        finished(completed);
}

} // namespace qn
