/*
 * Helpers for cache-folder tests. They parse fixture information through the XML reader the opener
 * uses, list every entry under a folder with its size, and run the asynchronous folder build until
 * its callback answers.
 */
#include "support_cachefolder.h"

#include "FiledMessage.h"
#include "TestEnv.h"
#include "XmlDictionary.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <optional>

namespace qn::test {

QVariantMap parsedInfo(const QString &xml)
{
    const std::optional<QVariantMap> info = dictionaryWithXMLString(xml);
    EXPECT_TRUE(info.has_value()) << xml.toStdString();
    // A parse failure has already been reported above, and the empty map lets the caller go on and
    // fail its own checks.
    return info.value_or(QVariantMap{});
}

QVariantMap parsedInfo(const fx::DocInfo &info)
{
    return parsedInfo(fx::docInfoXml(info));
}

QMap<QString, qint64> treeOf(const QString &root)
{
    QMap<QString, qint64> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // Folders are recorded as -1, so an empty folder still shows up as something written.
        out.insert(base.relativeFilePath(fi.filePath()), fi.isDir() ? -1 : fi.size());
    }
    return out;
}

bool buildAndWait(const QVariantMap &info, const QString &requestedCode, const QString &folder)
{
    std::optional<bool> result;
    QObject context;
    FiledMessage::buildFolder(info, requestedCode, folder, &context, [&](bool accepted) { result = accepted; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    // If the wait times out, result stays empty and counts as not accepted.
    return result.value_or(false);
}

} // namespace qn::test
