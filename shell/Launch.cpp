/*
 * Launch plumbing for the reader, covering the command line, later launches, the session bus and
 * the first frame. Arguments become open requests, and later launches' requests are forwarded to
 * the delegate. Bus reachability is tested; when no bus can be reached, BusAutolaunchHold
 * overwrites the process's bus address and installs an xdg-open handler that carries the saved
 * original environment. afterFirstFrame schedules work through an application-wide event filter
 * that removes and deletes itself. launchImages lists the artwork to preload for that frame.
 */
#include "Launch.h"

#include "AppDelegate.h"
#include "FileNames.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <memory>
#include <utility>

namespace qn {

QStringList openRequestsFromArguments(int argc, char **argv)
{
    QStringList requests;
    for (int i = 1; i < argc; ++i) {
        // Decoded here only for the address test; a file name goes on as the raw argv bytes.
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // A file's name may be bytes that are not UTF-8; an address is text.
        requests << (SingleInstance::isAddress(argument) ? argument : pathOfNameBytes(argv[i]));
    }
    return requests;
}

void routeLaterLaunches(SingleInstance &instance, AppDelegate &delegate)
{
    // With &delegate as the context object, Qt drops the connection when the delegate is
    // destroyed, so the captured reference is never used after that.
    QObject::connect(&instance, &SingleInstance::requestReceived, &delegate,
                     [&delegate](const QString &request) { delegate.openRequest(request); });
}

namespace {
constexpr char kBusAddress[] = "DBUS_SESSION_BUS_ADDRESS";
} // namespace

bool sessionBusReachable(const QString &busAddress, const QString &runtimeFolder)
{
    // Any non-blank address counts as reachable without being checked; an address of only
    // whitespace counts as unset.
    if (!busAddress.trimmed().isEmpty())
        return true;
    if (runtimeFolder.isEmpty())
        return false;
    struct stat info {};
    // Only a socket counts: for a folder "/tmp/r" this stats "/tmp/r/bus", and a missing path or a
    // regular file there gives false.
    return stat(QFile::encodeName(runtimeFolder + QStringLiteral("/bus")).constData(), &info) == 0 &&
           S_ISSOCK(info.st_mode);
}

bool sessionBusReachable()
{
    return sessionBusReachable(qEnvironmentVariable(kBusAddress), qEnvironmentVariable("XDG_RUNTIME_DIR"));
}

namespace {

// The destructor unsets handlers for this same list, so every handler the constructor sets is
// removed.
const QStringList kOpenedSchemes = {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};

// Opens what the desktop is asked to open with xdg-open, started with the
// environment the reader was given.
class GivenEnvironmentOpener : public QObject {
    Q_OBJECT
public:
    explicit GivenEnvironmentOpener(QProcessEnvironment environment) : environment_(std::move(environment)) {}

public slots:
    // Reached through QDesktopServices after setUrlHandler registers this object with the slot
    // name "open".
    void open(const QUrl &url)
    {
        QProcess process;
        process.setProgram(QStringLiteral("xdg-open"));
        process.setArguments({url.toString(QUrl::FullyEncoded)});
        process.setProcessEnvironment(environment_);
        process.setStandardInputFile(QProcess::nullDevice());
        if (process.startDetached())
            return;
        // Without xdg-open, Qt's own launcher, in the reader's environment.
        QDesktopServices::unsetUrlHandler(url.scheme());
        QDesktopServices::openUrl(url);
        // Put back so later opens try xdg-open again.
        QDesktopServices::setUrlHandler(url.scheme(), this, "open");
    }

private:
    const QProcessEnvironment environment_;
};

} // namespace

BusAutolaunchHold::BusAutolaunchHold()
{
    if (sessionBusReachable())
        return;
    // Both presence and value are kept, because childEnvironment must tell an unset variable from
    // one set to an empty value.
    wasSet_ = qEnvironmentVariableIsSet(kBusAddress);
    given_ = qgetenv(kBusAddress);
    holding_ = qputenv(kBusAddress, "disabled:");
    // If the write failed, no opener is made, and the destructor then has nothing to undo.
    if (!holding_)
        return;
    // Must follow the assignment to holding_: childEnvironment returns the live environment, which
    // now holds "disabled:", unless holding_ is already true.
    auto *opener = new GivenEnvironmentOpener(childEnvironment());
    // QDesktopServices keeps only a raw pointer, so the destructor unsets the handlers before this
    // member releases the opener.
    opener_.reset(opener);
    for (const QString &scheme : kOpenedSchemes)
        QDesktopServices::setUrlHandler(scheme, opener, "open");
}

BusAutolaunchHold::~BusAutolaunchHold()
{
    // The environment stays as it is: threads may still read it.
    if (opener_)
        for (const QString &scheme : kOpenedSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
}

QProcessEnvironment BusAutolaunchHold::childEnvironment() const
{
    // While holding, this environment carries "disabled:", and the branch below restores what was
    // given.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!holding_)
        return environment;
    if (wasSet_)
        environment.insert(QString::fromLatin1(kBusAddress), QString::fromLocal8Bit(given_));
    else
        environment.remove(QString::fromLatin1(kBusAddress));
    return environment;
}

namespace {

// Watches every event until the first paint, then lets go.
class FirstFrameWatch : public QObject {
public:
    // Parented to the application, so it is freed with it even if nothing ever paints.
    explicit FirstFrameWatch(std::function<void()> fn) : QObject(qApp), fn_(std::move(fn))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && fn_) {
            qApp->removeEventFilter(this);
            // Posted: the frame's other widgets are painted and it is
            // flushed before the loop turns.
            QTimer::singleShot(0, this, [this] {
                // fn is moved to a local before deleteLater; the object is deleted only after this
                // lambda returns to the loop.
                const std::function<void()> fn = std::exchange(fn_, nullptr);
                deleteLater();
                fn();
            });
        }
        // Never consumes the event, so painting goes on as usual.
        return false;
    }

private:
    std::function<void()> fn_;
};

} // namespace

void afterFirstFrame(std::function<void()> fn)
{
    new FirstFrameWatch(std::move(fn));
}

const QStringList &launchImages()
{
    // A function-local static is initialised once even when first reached from another thread, so
    // the decoding thread can call this first.
    static const QStringList names = {
        // The header and the tab bar.
        QStringLiteral("icon_add.png"),
        QStringLiteral("icon_open_file_normal.png"),
        QStringLiteral("icon_cloud_normal.png"),
        QStringLiteral("icon_user_normal.png"),
        QStringLiteral("icon_search_normal.png"),
        QStringLiteral("icon_close.png"),
        QStringLiteral("icon.png"),
        // A document tab's tool bar and search bar.
        QStringLiteral("icon_print_file_normal.png"),
        QStringLiteral("icon_save_normal.png"),
        QStringLiteral("icon_prev_page_normal.png"),
        QStringLiteral("icon_next_page_normal.png"),
        QStringLiteral("icon_single_page_normal.png"),
        QStringLiteral("icon_single_page_select.png"),
        QStringLiteral("icon_double_page_normal.png"),
        QStringLiteral("icon_adapt_width_normal.png"),
        QStringLiteral("icon_adapt_page_normal.png"),
        QStringLiteral("icon_zoom_out_normal.png"),
        QStringLiteral("icon_zoom_in_normal.png"),
        QStringLiteral("icon_collect_normal.png"),
        QStringLiteral("icon_note_normal.png"),
        QStringLiteral("icon_download_normal.png"),
        QStringLiteral("icon_search_prev_normal.png"),
        QStringLiteral("icon_search_prev_select.png"),
        QStringLiteral("icon_search_next_normal.png"),
        QStringLiteral("icon_search_next_select.png"),
        QStringLiteral("icon_search_close_normal.png"),
        QStringLiteral("icon_search_prev_disable.png"),
        QStringLiteral("icon_search_next_disable.png"),
    };
    return names;
}

} // namespace qn

#include "Launch.moc"
