#include "AppPaths.h"
#include "FileNames.h"
#include "SingleInstance.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool makeFile(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const bool written = write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    close(fd);
    return written;
}

QByteArray linkTarget(const QString &link)
{
    char buffer[PATH_MAX];
    const ssize_t size = readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
    return size < 0 ? QByteArray() : QByteArray(buffer, size);
}

} // namespace

// A name that is not UTF-8 reaches the reader as a link of ours that names
// the same file, stable from launch to launch; a name that is stays as it is.
TEST(FileNames, ANameThatIsNotUtf8IsNamedByALinkToItsBytes)
{
    const QByteArray folder = QFile::encodeName(qn::test::freshFolder("byte-names"));
    const QString links = qn::nameLinksFolder();
    const QByteArray longName = QByteArray(200, '\xe9') + ".pdf";
    const struct {
        QByteArray path;
        bool linked;
        QString linkName;
    } cases[] = {
        {folder + "/plain.pdf", false, {}},
        {folder + "/line\nfeed.pdf", false, {}},
        {folder + QString::fromUtf8("/文档.pdf").toUtf8(), false, {}},
        {folder + "/caf\xe9.pdf", true, QStringLiteral("caf\uFFFD.pdf")},
        {folder + "/caf\xe8.pdf", true, QStringLiteral("caf\uFFFD.pdf")},
        {folder + "/line\nfeed \xff.pdf", true, QStringLiteral("line\nfeed \uFFFD.pdf")},
        {folder + "/" + longName, true, QString((NAME_MAX - 4) / 3, QChar::ReplacementCharacter) + ".pdf"},
    };
    QStringList made;
    for (const auto &c : cases) {
        const std::string label = c.path.toPercentEncoding("/").toStdString();
        ASSERT_TRUE(makeFile(c.path, c.path)) << label;
        const QString path = qn::pathOfNameBytes(c.path);
        if (!c.linked) {
            EXPECT_EQ(path, QFile::decodeName(c.path)) << label;
            continue;
        }
        EXPECT_TRUE(path.startsWith(links + QLatin1Char('/'))) << label;
        EXPECT_EQ(QFileInfo(path).fileName(), c.linkName) << label;
        EXPECT_EQ(QFileInfo(path).suffix(), QStringLiteral("pdf")) << label;
        EXPECT_EQ(linkTarget(path), c.path) << label;
        EXPECT_EQ(qn::test::readFile(path), c.path) << label;
        EXPECT_FALSE(made.contains(path)) << label;
        made << path;
        // The same bytes, the same link, also once it led elsewhere.
        EXPECT_EQ(qn::pathOfNameBytes(c.path), path) << label;
        ASSERT_EQ(unlink(QFile::encodeName(path).constData()), 0);
        ASSERT_EQ(symlink("/elsewhere", QFile::encodeName(path).constData()), 0);
        EXPECT_EQ(qn::pathOfNameBytes(c.path), path) << label;
        EXPECT_EQ(linkTarget(path), c.path) << label;
    }

    // A relative name means the current folder's file.
    const QString current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFile::decodeName(folder)));
    const QString relative = qn::pathOfNameBytes("caf\xe9.pdf");
    QDir::setCurrent(current);
    EXPECT_EQ(relative, made.first());

    // A name handed over as a "file:" address of its bytes arrives as the link.
    EXPECT_EQ(qn::SingleInstance::requestOfWire(
                  QByteArrayLiteral("file://") + (folder + "/caf\xe9.pdf").toPercentEncoding("/") + '\n'),
              made.first());

    // Only the user may enter the links' folders.
    for (const QString &f : {links, QFileInfo(made.first()).path()}) {
        struct stat info {};
        ASSERT_EQ(stat(QFile::encodeName(f).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << f.toStdString();
    }
}
