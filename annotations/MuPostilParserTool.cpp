#include "MuPostilParserTool.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "PostilReports.h"
#include "PostilStoreFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace qn {
namespace {

void printDiagnostic(const QByteArray &text)
{
    if (text.isEmpty())
        return;
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

void reportUnreadable(const QString &path)
{
    printDiagnostic("iniparser: cannot open " + path.toUtf8() + '\n');
}

void reportOversized(const QString &path)
{
    printDiagnostic("annotation store " + path.toUtf8() + " is larger than " +
                    QByteArray::number(postil::kMaxStoreBytes) + " bytes; it is left unchanged\n");
}

// The whole store file, or nothing when it exists but cannot be read or
// is over the bound. A missing file reads as empty.
std::optional<QByteArray> readStoreBytes(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return QByteArray();
    if (!file.open(QIODevice::ReadOnly)) {
        reportUnreadable(path);
        return std::nullopt;
    }
    const QByteArray bytes = file.read(postil::kMaxStoreBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        reportUnreadable(path);
        return std::nullopt;
    }
    if (bytes.size() > postil::kMaxStoreBytes) {
        reportOversized(path);
        return std::nullopt;
    }
    return bytes;
}

bool writeStore(const QString &path, const QByteArray &bytes)
{
    if (bytes.size() > postil::kMaxStoreBytes) {
        reportOversized(path);
        return false;
    }
    return writeFileAtomically(path, bytes);
}

// Open stores by path: a second document over the same store shares the
// first one's manager.
std::map<QString, std::weak_ptr<MuPostilParserManager>> &openStores()
{
    static auto *stores = new std::map<QString, std::weak_ptr<MuPostilParserManager>>;
    return *stores;
}

// A site "del" names a record by its id, so ids stay unique in a store: a
// record made in the same millisecond as another takes the next free one.
void makeIdUnique(MuPostilSectionModel &section, const MuPostilParserManager &manager)
{
    const QString idKey = QStringLiteral("id");
    auto taken = [&](const QString &id) {
        return std::any_of(manager.sections.cbegin(), manager.sections.cend(), [&](const PostilSection &other) {
            return other.get() != &section && other->value(idKey) == id;
        });
    };
    if (!taken(section.value(idKey)))
        return;
    bool numeric = false;
    qint64 id = section.value(idKey).toLongLong(&numeric);
    if (!numeric)
        return;
    do {
        ++id;
    } while (taken(QString::number(id)));
    section.dictionary.insert(idKey, QString::number(id));
}

// The whole file for the manager's list: every record that passes the
// write test, in list order.
QByteArray storeBytes(const MuPostilParserManager &manager)
{
    QByteArray bytes;
    for (const PostilSection &s : manager.sections) {
        if (postil::passesWriteTest(*s))
            bytes += postil::formatBlock(*s) + '\n';
    }
    return bytes;
}

} // namespace

QString MuPostilParserManager::documentKey() const
{
    if (filePath.isEmpty())
        return QString();
    return QFileInfo(filePath).dir().dirName();
}

QString MuPostilParserTool::storePathForKey(const QString &key)
{
    // The key names one folder of the cache folder and nothing else.
    if (key.isEmpty() || key == QLatin1String(".") || key == QLatin1String("..") || key.contains(QLatin1Char('/')) ||
        key.contains(QChar(0)))
        return QString();
    return cacheFolder() + QLatin1Char('/') + key + QLatin1Char('/') + QLatin1String(kStoreFileName);
}

PostilManager MuPostilParserTool::createFileWithFileNumber(const QString &key)
{
    auto manager = std::make_shared<MuPostilParserManager>();
    manager->filePath = storePathForKey(key);
    return manager;
}

PostilManager MuPostilParserTool::loadFileWithFileNumber(const QString &key, const QString &documentKind)
{
    const QString path = storePathForKey(key);
    if (path.isEmpty()) {
        auto manager = createFileWithFileNumber(key);
        manager->storeWritable = false;
        return manager;
    }
    const bool reports = postil::isSiteDocument(documentKind, key);
    if (PostilManager open = openStores()[path].lock()) {
        open->reportsToSite = open->reportsToSite || reports;
        return open;
    }

    const QString folder = QFileInfo(path).path();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    PostilManager manager;
    if (QFileInfo::exists(path))
        manager = loadFileWithPath(path);
    else if (writeFileAtomically(path, QByteArray()))
        manager = loadFileWithPath(path);
    else
        manager = createFileWithFileNumber(key);
    manager->reportsToSite = reports;
    openStores()[path] = manager;
    return manager;
}

PostilManager MuPostilParserTool::loadFileWithPath(const QString &path)
{
    auto manager = std::make_shared<MuPostilParserManager>();
    manager->filePath = path;
    QFile file(path);
    if (!file.exists()) {
        reportUnreadable(path);
        return manager;
    }
    const std::optional<QByteArray> bytes = readStoreBytes(path);
    if (!bytes) {
        // What it holds is not known, so it is never replaced.
        manager->storeWritable = false;
        return manager;
    }
    QByteArray diagnostics;
    manager->sections = postil::readStore(*bytes, path, &diagnostics);
    printDiagnostic(diagnostics);
    return manager;
}

void MuPostilParserTool::addSection(const PostilSection &section, const PostilManager &manager, bool isSynchronous)
{
    if (!section)
        return;
    addSections({section}, manager, isSynchronous);
}

void MuPostilParserTool::addSections(const QList<PostilSection> &sections, const PostilManager &manager,
                                     bool isSynchronous)
{
    if (!manager)
        return;
    QList<PostilSection> written;
    for (const PostilSection &section : sections) {
        if (!section)
            continue;
        makeIdUnique(*section, *manager);
        manager->sections.append(section);
        if (postil::passesWriteTest(*section))
            written.append(section);
    }
    if (written.isEmpty() || !manager->storeWritable)
        return;

    // The old bytes stay as they are, whatever their encoding.
    const std::optional<QByteArray> old = readStoreBytes(manager->filePath);
    if (!old) {
        manager->storeWritable = false;
        return;
    }
    QByteArray bytes = *old;
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes += '\n'; // a last line without its line feed must not run into the header
    for (const PostilSection &section : std::as_const(written))
        bytes += postil::formatBlock(*section) + "\n\n";
    if (!writeStore(manager->filePath, bytes))
        return;
    if (isSynchronous && manager->reportsToSite) {
        for (const PostilSection &section : std::as_const(written))
            postil::sendReport(postil::ReportAction::Add, *section, manager->documentKey());
    }
}

void MuPostilParserTool::delectSection(const PostilSection &section, const PostilManager &manager)
{
    if (!section || !manager)
        return;
    manager->sections.removeIf([&](const PostilSection &s) { return s.get() == section.get(); });
    if (manager->reportsToSite)
        postil::sendReport(postil::ReportAction::Delete, *section, manager->documentKey());
    if (!manager->storeWritable)
        return;
    writeStore(manager->filePath, storeBytes(*manager));
}

bool MuPostilParserTool::replaceSection(const PostilSection &section, const PostilSection &replacement,
                                        const PostilManager &manager)
{
    if (!section || !replacement || !manager)
        return false;
    // Unique against the old record too: the site tells them apart by id.
    makeIdUnique(*replacement, *manager);
    manager->sections.removeIf([&](const PostilSection &s) { return s.get() == section.get(); });
    manager->sections.append(replacement);
    if (!manager->storeWritable || !writeStore(manager->filePath, storeBytes(*manager)))
        return false;
    if (manager->reportsToSite) {
        postil::sendReport(postil::ReportAction::Delete, *section, manager->documentKey());
        if (postil::passesWriteTest(*replacement))
            postil::sendReport(postil::ReportAction::Add, *replacement, manager->documentKey());
    }
    return true;
}

QList<QList<PostilSection>> MuPostilParserTool::getPageArrayWithNumber(unsigned pageCount, const PostilManager &manager)
{
    QList<QList<PostilSection>> pages(pageCount);
    if (!manager)
        return pages;
    for (const PostilSection &s : manager->sections) {
        if (!postil::isKnownKind(s->sectionName))
            continue;
        const int page = postil::leadingInt(s->value(QStringLiteral("page")));
        if (page >= 0 && static_cast<unsigned>(page) < pageCount)
            pages[page].append(s);
    }
    return pages;
}

QList<PostilSection> MuPostilParserTool::getNotesManager(const PostilManager &manager)
{
    QList<PostilSection> notes;
    if (!manager)
        return notes;
    for (const PostilSection &s : manager->sections) {
        if (postil::isKnownKind(s->sectionName))
            notes.append(s);
    }
    std::stable_sort(notes.begin(), notes.end(), [](const PostilSection &a, const PostilSection &b) {
        return postil::leadingInt(a->value(QStringLiteral("page"))) > postil::leadingInt(b->value(QStringLiteral("page")));
    });
    return notes;
}

QList<QRectF> MuPostilParserTool::rectsWithString(const QString &text)
{
    return postil::rectsWithString(text);
}

QList<QPointF> MuPostilParserTool::pointsWithString(const QString &text)
{
    return postil::pointsWithString(text);
}

void MuPostilParserTool::pxm_sectionsWithManager(const PostilManager &manager,
                                                 std::function<void(const std::optional<QJsonValue> &)> backBlock)
{
    // Only site documents ask: a local file's name never goes to the site.
    if (!manager || !manager->reportsToSite) {
        if (backBlock)
            backBlock(std::nullopt);
        return;
    }
    postil::requestSiteAnnotations(manager->documentKey(), std::move(backBlock));
}

} // namespace qn
