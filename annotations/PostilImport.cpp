#include "PostilImport.h"

#include "AtomicFile.h"
#include "DocBase64.h"
#include "MuPostilParserTool.h"
#include "OwnFiles.h"
#include "PostilStoreFormat.h"

#include <QFile>
#include <QStringDecoder>

namespace qn::postil {
namespace {

// The page a record names, only when it is a plain whole number.
std::optional<int> pageOf(const MuPostilSectionModel &section)
{
    bool ok = false;
    const int page = section.value(QStringLiteral("page")).trimmed().toInt(&ok);
    return ok ? std::optional<int>(page) : std::nullopt;
}

std::optional<QString> readCodecText(const QString &path)
{
    QFile file;
    if (openOwnFile(file, path) != OwnFileOpen::Opened)
        return std::nullopt;
    const QByteArray bytes = readUpToBound(file, kMaxImportBytes);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxImportBytes)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QList<PostilSection> importNotesFromFile(const QString &path, const PostilManager &manager, int pageCount)
{
    QList<PostilSection> added;
    if (!manager || pageCount <= 0)
        return added;
    const std::optional<QString> text = readCodecText(path);
    if (!text)
        return added;
    const std::optional<QString> decoded = DocBase64::textFromBase64String(*text);
    if (!decoded || decoded->isEmpty())
        return added;

    // Lines the reader skips go unreported: an import adds what it can.
    const QList<PostilSection> sections = readStore(decoded->toUtf8(), path).sections;
    for (const PostilSection &section : sections) {
        const std::optional<int> page = pageOf(*section);
        if (!isKnownKind(section->sectionName) || !page || *page < 0 || *page >= pageCount ||
            !passesWriteTest(*section))
            continue;
        // Ids name records towards the site; an imported one is new here.
        section->dictionary.insert(QStringLiteral("id"), QString::number(nowMilliseconds()));
        added.append(section);
    }
    if (!MuPostilParserTool::addSections(added, manager, true))
        added.clear();
    return added;
}

} // namespace qn::postil
