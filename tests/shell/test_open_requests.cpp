/*
 * Tests how open requests are routed and how the launch helpers behave. Most tests are tables of
 * cases: each input goes through a routing, argument or bus helper, and the result is compared
 * with the expected value. The delegate test drives a shell fixture and reads the opener calls its
 * controller recorded. The environment test puts a fake xdg-open on PATH and restores every
 * variable it changes when it ends. The last two tests check that the first-frame callback runs
 * once after a paint, and that each launch image name resolves to a named image.
 */
#include "Launch.h"
#include "NamedImages.h"
#include "OpenChecks.h"
#include "OpenRequest.h"
#include "TestEnv.h"
#include "support_shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "DocBase64.h"

using qn::OpenRoute;

namespace {

// Shorthands for expected routes: pid wraps a code taken from a link, and file wraps a path handed
// to the file opener.
OpenRoute pid(const QString &code)
{
    return {OpenRoute::Pid, code};
}
OpenRoute file(const QString &path)
{
    return {OpenRoute::FilePath, path};
}
// nothing is a value-initialised route, expected when a request carries nothing at all; noDocument
// has an empty value and marks a link that names no document.
const OpenRoute nothing{};
const OpenRoute noDocument{OpenRoute::NoDocument, {}};

// describe picks r.kind's name by position in kinds, so that array's order must follow OpenRoute's
// kinds; it is used only in failure messages.
std::string describe(const OpenRoute &r)
{
    const char *kinds[] = {"nothing", "pid", "file", "no document"};
    return std::string(kinds[r.kind]) + ":" + r.value.toStdString();
}

} // namespace

// Worked case: in "p-12-p-34.html" the last "p-" before the first ".html" starts at "p-34", giving
// "34". In "a.html/p-5.html" no "p-" comes before the first ".html", so there is no code. The
// "../../etc" case shows this step returns any text it finds; the digit check happens only in
// routing.
TEST(OpenRequest, CodeLiesBetweenTheLastPBeforeTheFirstHtmlAndThatHtml)
{
    const struct {
        const char *address;
        std::optional<QString> code;
    } cases[] = {
        {"https://www.site.example/p-1234.html", QStringLiteral("1234")},
        {"https://www.site.example/p-1234.html?a=b", QStringLiteral("1234")},
        {"https://www.site.example/p-12-p-34.html", QStringLiteral("34")},
        {"p-1234.html", QStringLiteral("1234")},
        // No ".html", or the only "p-" after it: no code.
        {"https://www.site.example/p-1234", std::nullopt},
        {"https://www.site.example/x.html/p-1234", std::nullopt},
        // The second ".html" ends nothing: the scan stops at the first.
        {"a.html/p-5.html", std::nullopt},
        {"p-.html", std::nullopt},
        {"", std::nullopt},
        // A "p-" too close to the end to start a five-character window.
        {"x.htmlp-", std::nullopt},
        {"p-../../etc.html", QStringLiteral("../../etc")},
    };
    // Each case streams its address, so a failure names the input that broke.
    for (const auto &c : cases)
        EXPECT_EQ(qn::codeBetweenPAndHtml(QString::fromUtf8(c.address)), c.code) << c.address;
}

// Only the first item of a list or URL list is routed; the rest are dropped.
TEST(OpenRequest, FilesAndUrlsGoToTheFileOpenerFirstItemOnly)
{
    const struct {
        std::optional<QStringList> paths;
        std::optional<QList<QUrl>> urls;
        std::optional<QString> filename;
        OpenRoute route;
    } cases[] = {
        {QStringList{"/tmp/a.pdf", "/tmp/b.pdf", "/tmp/c.pdf"}, std::nullopt, std::nullopt, file("/tmp/a.pdf")},
        {std::nullopt, QList<QUrl>{QUrl("file:///tmp/a%20b.pdf"), QUrl("file:///tmp/c.pdf")}, std::nullopt,
         file("/tmp/a b.pdf")},
        {std::nullopt, std::nullopt, QStringLiteral("/tmp/one.epub"), file("/tmp/one.epub")},
        // Paths win over URLs, URLs over the single path.
        {QStringList{"/tmp/p.pdf"}, QList<QUrl>{QUrl("file:///tmp/u.pdf")}, QStringLiteral("/tmp/f.pdf"),
         file("/tmp/p.pdf")},
        {std::nullopt, QList<QUrl>{QUrl("file:///tmp/u.pdf")}, QStringLiteral("/tmp/f.pdf"), file("/tmp/u.pdf")},
        // A path that merely contains "file:" stays the path it is.
        {QStringList{"/tmp/file:v2.pdf"}, std::nullopt, std::nullopt, file("/tmp/file:v2.pdf")},
        // Another kind of URL reaches the file opener, which refuses it.
        {std::nullopt, QList<QUrl>{QUrl("https://www.site.example/x.pdf")}, std::nullopt,
         file("https://www.site.example/x.pdf")},
        {std::nullopt, std::nullopt, std::nullopt, nothing},
        {QStringList{}, std::nullopt, std::nullopt, nothing},
    };
    for (const auto &c : cases) {
        // The route is compared as a whole, kind and value, and describe prints both sides when
        // they differ.
        const OpenRoute got = qn::routeOpenRequest(c.paths, c.urls, c.filename);
        EXPECT_EQ(got, c.route) << describe(got) << " wanted " << describe(c.route);
    }
}

TEST(OpenRequest, LinksGiveADigitCodeOrNoDocument)
{
    // A link is the pelkin scheme followed by the base64 of an address, built with the same codec
    // that routing decodes with.
    auto link = [](const char *address) {
        return QStringLiteral("pelkin://") + qn::DocBase64::base64StringFromText(QString::fromUtf8(address));
    };
    const struct {
        QString request;
        OpenRoute route;
    } cases[] = {
        {link("https://www.site.example/p-1234.html"), pid("1234")},
        {link("https://www.site.example/p-1234.html?a=b"), pid("1234")},
        {link("https://www.site.example/p-12-p-34.html"), pid("34")},
        // Without a code a link opens no document: it never names a local file.
        {link("/tmp/a.pdf"), noDocument},
        {link("https://www.site.example/p-1234"), noDocument},
        {link("https://www.site.example/x.html/p-1234"), noDocument},
        // Codes name cache folders: anything but ASCII digits is refused.
        {link("https://www.site.example/p-../../etc.html"), noDocument},
        {link("https://www.site.example/p-12a.html"), noDocument},
        {link("https://www.site.example/p-١٢٣.html"), noDocument},
        {link("https://www.site.example/p-.html"), noDocument},
        {QStringLiteral("pelkin://@@@@not-codec-text!!"), noDocument},
        {QStringLiteral("pelkin://"), noDocument},
    };
    // Each link goes in as a one-item path list, the same way a file path arrives, so routing
    // itself must tell links from paths.
    for (const auto &c : cases) {
        const OpenRoute got = qn::routeOpenRequest(QStringList{c.request}, std::nullopt, std::nullopt);
        EXPECT_EQ(got, c.route) << c.request.toStdString() << " gave " << describe(got);
    }
}

// The delegate hands each routed request to the window's opener once.
TEST(OpenRequest, DelegateCallsTheOpenerOfTheRoute)
{
    qn::test::setLaunchedBefore(true);
    qn::test::ShellFixture f;
    // Launching is finished before any request is sent; the controller's calls list then records
    // each opener call as kind:value.
    f.delegate->applicationDidFinishLaunching();
    auto *c = f.controller();

    f.delegate->openRequest(QStringLiteral("/tmp/x.pdf"));
    f.delegate->openRequest(QStringLiteral("file:///tmp/a%20b.pdf"));
    // Three paths give one call, for /tmp/1.pdf only, which matches the first-item rule tested
    // above.
    f.delegate->openFiles(QStringList{"/tmp/1.pdf", "/tmp/2.pdf", "/tmp/3.pdf"}, std::nullopt, std::nullopt);
    f.delegate->openRequest(QStringLiteral("pelkin://@@@@"));
    // The empty request adds no call and raises no notice.
    f.delegate->openRequest(QString()); // a later launch with nothing to open
    EXPECT_EQ(c->calls, (QStringList{"file:/tmp/x.pdf", "file:/tmp/a b.pdf", "file:/tmp/1.pdf"}));
    // The link without a code opened nothing and said so, once.
    QStringList notices;
    // Each message box under the window is read and closed, so none stays open for later tests;
    // exactly one notice is expected, from the undecodable link.
    for (QMessageBox *box : c->window()->findChildren<QMessageBox *>()) {
        notices << box->informativeText();
        box->close();
    }
    EXPECT_EQ(notices, QStringList{QStringLiteral("此文档不存在。")});
    f.delegate->openRequest(QStringLiteral("pelkin://") +
                            qn::DocBase64::base64StringFromText(QStringLiteral("https://www.site.example/p-77.html")));
    // Once a valid link is decoded, its code 77 reaches the opener as a pid route.
    EXPECT_EQ(c->calls.last(), QStringLiteral("pid:77"));
}

// A bus is reachable only through an address given or the socket in the
// user's runtime folder; anything else there is no bus.
// A file's name may be any bytes: the launch asks for a path that opens that
// file, and two files whose names differ only in such bytes stay two
// documents, each with its own key.
TEST(Launch, ArgumentsNameTheirFilesWhateverTheirBytes)
{
    const QString folder = qn::test::freshFolder("argument-bytes");
    const QByteArray base = QFile::encodeName(folder);
    // e9 and e8 each end in a single byte that is not valid UTF-8, while plain holds the UTF-8
    // encoding of é.
    QByteArray e9 = base + "/caf\xe9.pdf", e8 = base + "/caf\xe8.pdf", plain = base + "/caf\xc3\xa9.pdf";
    for (const QByteArray &path : {e9, e8, plain}) {
        // Each file's content is its own path, so reading a request back shows which file it
        // actually opens.
        FILE *file = fopen(path.constData(), "w");
        ASSERT_TRUE(file);
        fputs(path.constData(), file);
        fclose(file);
    }
    QByteArray address = "pelkin://abc";
    char program[] = "quillnest";
    char *argv[] = {program, e9.data(), e8.data(), plain.data(), address.data()};
    // argc counts the program name, which yields no request, so five arguments give four requests.
    const QStringList requests = qn::openRequestsFromArguments(5, argv);
    ASSERT_EQ(requests.size(), 4);
    // Only the valid UTF-8 name decodes to a readable é.
    EXPECT_EQ(requests[2], folder + QString::fromUtf8("/caf\u00e9.pdf"));
    EXPECT_EQ(requests[3], QStringLiteral("pelkin://abc"));
    EXPECT_NE(requests[0], requests[1]);
    const QByteArray bytes[] = {e9, e8};
    for (int i = 0; i < 2; ++i) {
        // Both invalid bytes show as U+FFFD, so the two names look the same; the checks below
        // prove each request still opens its own file and is already canonical.
        EXPECT_EQ(QFileInfo(requests[i]).fileName(), QStringLiteral("caf\uFFFD.pdf"));
        EXPECT_EQ(qn::test::readFile(requests[i]), bytes[i]);
        EXPECT_EQ(qn::canonicalPathForm(requests[i]), requests[i]);
        EXPECT_EQ(qn::localFileKind(requests[i]), qn::LocalFileKind::Document);
    }
    const QString cache = qn::test::freshFolder("argument-bytes-cache");
    // The two look-alike paths get different keys, and the same path gets the same key each time.
    EXPECT_NE(qn::localDocumentKey(requests[0], cache, {}), qn::localDocumentKey(requests[1], cache, {}));
    EXPECT_EQ(qn::localDocumentKey(requests[0], cache, {}), qn::localDocumentKey(requests[0], cache, {}));
}

TEST(Launch, SessionBusIsReachableOnlyThroughAnAddressOrItsSocket)
{
    // Three runtime folders: one holding a real socket, one holding a plain file named bus, and
    // one that is empty.
    const QString dir = qn::test::freshFolder("session-bus");
    const QString withSocket = dir + QStringLiteral("/with-socket");
    const QString withFile = dir + QStringLiteral("/with-file");
    const QString empty = dir + QStringLiteral("/empty");
    for (const QString &folder : {withSocket, withFile, empty})
        ASSERT_TRUE(QDir().mkpath(folder));
    QLocalServer bus;
    // Listening makes QLocalServer create a Unix socket at withSocket/bus.
    ASSERT_TRUE(bus.listen(withSocket + QStringLiteral("/bus")));
    QFile file(withFile + QStringLiteral("/bus"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const struct {
        const char *name;
        QString address, runtime;
        bool reachable;
    } cases[] = {
        {"address given", QStringLiteral("unix:path=/run/user/1000/bus"), QString(), true},
        {"address given beside an empty folder", QStringLiteral("unix:path=/x"), empty, true},
        {"socket in the runtime folder", QString(), withSocket, true},
        {"blank address, socket", QStringLiteral("  "), withSocket, true},
        {"a plain file named bus", QString(), withFile, false},
        {"runtime folder without it", QString(), empty, false},
        {"neither", QString(), QString(), false},
    };
    // From the cases: a non-blank address counts as reachable whatever the folder holds, a blank
    // address counts as absent, and only a socket counts, never a plain file of the same name.
    for (const auto &c : cases)
        EXPECT_EQ(qn::sessionBusReachable(c.address, c.runtime), c.reachable) << c.name;
}

// The hold changes the bus address only when no bus can be reached, and
// then for good: nothing puts it back while threads may read it, not even
// the hold's end. What the reader starts gets the environment as given:
// unset, empty, or a value, seen by a stand-in for xdg-open.
TEST(Launch, BusAutolaunchIsHeldForGoodAndWhatTheReaderStartsGetsTheGivenEnvironment)
{
    // The runtime folder is empty, so no bus socket is found; tools holds the fake xdg-open.
    const QString empty = qn::test::freshFolder("bus-hold");
    const QString tools = qn::test::freshFolder("bus-hold-tools");
    const QString seen = tools + "/seen";
    // The script writes the variable ("unset" when it is not set) and its first argument to a temp
    // file, then renames it, so the waiting test never reads a half-written file.
    ASSERT_TRUE(qn::test::writeFile(tools + "/xdg-open",
                                    "#!/bin/sh\n"
                                    "printf '%s|%s\\n' \"${DBUS_SESSION_BUS_ADDRESS-unset}\" \"$1\" > \"$0.tmp\"\n"
                                    "mv \"$0.tmp\" \"" + QFile::encodeName(seen) + "\"\n"));
    ASSERT_TRUE(QFile::setPermissions(tools + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Each SavedVariable records whether its variable was set and what it held, and restores it
    // when the test ends, including an early return from a failed ASSERT.
    struct SavedVariable {
        explicit SavedVariable(const char *name) : name(name), set(qEnvironmentVariableIsSet(name)), value(qgetenv(name)) {}
        ~SavedVariable()
        {
            if (set)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        const char *name;
        bool set;
        QByteArray value;
    } address("DBUS_SESSION_BUS_ADDRESS"), runtime("XDG_RUNTIME_DIR"), path("PATH");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(empty));
    // Putting tools first on PATH makes the fake xdg-open win over any installed one.
    qputenv("PATH", QFile::encodeName(tools) + ":" + path.value);

    const struct {
        const char *name;
        std::optional<QByteArray> given; // nullopt: unset
        bool held;
        const char *childSees;
    } cases[] = {
        {"unset", std::nullopt, true, "unset"},
        {"set but empty", QByteArray(), true, ""},
        {"blank", QByteArray("  "), true, "  "},
        {"an address", QByteArray("unix:path=/run/user/1000/bus"), false, "unix:path=/run/user/1000/bus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.given)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *c.given);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // While held, the variable reads "disabled:"; otherwise it keeps the given value, and an
        // unset value reads as empty.
        const QByteArray during = c.held ? QByteArray("disabled:") : c.given.value_or("");
        QFile::remove(seen);
        {
            qn::BusAutolaunchHold hold;
            EXPECT_EQ(hold.holding(), c.held);
            EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), during);
            // The child environment reflects the variable as it was given, so unset and empty stay
            // distinct there.
            const QProcessEnvironment child = hold.childEnvironment();
            EXPECT_EQ(child.contains("DBUS_SESSION_BUS_ADDRESS"), c.given.has_value());
            EXPECT_EQ(child.value("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(c.given.value_or("")));
            // Events are run to check that nothing queued on the loop puts the address back.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), during) << "kept while the loop runs";
            if (c.held) {
                const QUrl folder = QUrl::fromLocalFile(empty);
                ASSERT_TRUE(QDesktopServices::openUrl(folder));
                ASSERT_TRUE(qn::test::waitUntil([&] { return QFile::exists(seen); }));
                QFile file(seen);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), QByteArray(c.childSees) + "|" + folder.toEncoded() + "\n");
            }
        }
        // The value set by the hold survives the end of its scope.
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), during) << "kept after the hold";
        // The variable is set afterwards if the hold set it or if it was set before.
        EXPECT_EQ(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), c.held || c.given.has_value());
    }
}

TEST(Launch, AfterFirstFrameRunsOnceAfterAWidgetFirstPaints)
{
    // Probe only records that a paint happened.
    struct Probe : QWidget {
        bool painted = false;
        void paintEvent(QPaintEvent *) override { painted = true; }
    };
    // Whatever earlier tests left to paint is painted first.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    Probe probe;
    int runs = 0;
    bool paintedFirst = false;
    // The callback records whether probe had painted before it ran, and counts its runs.
    qn::afterFirstFrame([&] {
        ++runs;
        paintedFirst = probe.painted;
    });
    // Nothing is shown yet, so no paint has happened and the callback must not have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "nothing was painted";
    probe.resize(40, 40);
    probe.show();
    ASSERT_TRUE(qn::test::waitUntil([&] { return runs > 0; }));
    EXPECT_TRUE(paintedFirst);
    // A second widget's first paint must not run the callback again.
    Probe other;
    other.resize(40, 40);
    other.show();
    ASSERT_TRUE(qn::test::waitUntil([&] { return other.painted; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(Launch, EveryImageWarmedForTheFirstFrameIsOurArtwork)
{
    // An empty list would let the loop pass with no checks, so it is asserted non-empty first.
    ASSERT_FALSE(qn::launchImages().isEmpty());
    for (const QString &name : qn::launchImages())
        EXPECT_TRUE(qn::hasNamedImage(name)) << name.toStdString();
}
