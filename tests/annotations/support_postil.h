#pragma once

// Records and store files for the annotation tests.
#include "MuPostilParserTool.h"
#include "MuPostilSectionModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>

namespace qn::test {

// A store change as its user sees it land: taken by the list (taken, the
// change's result) and then in the file, or put back when the file did
// not take it.
inline bool saved(const PostilManager &manager, bool taken)
{
    const bool written = MuPostilParserTool::flush(manager);
    return taken && written;
}

// A record of the given type with the given values over the defaults.
inline PostilSection postilRecord(const QString &type,
                                  std::initializer_list<std::pair<const char *, QString>> values = {})
{
    MuPostilSectionModel::Dictionary dic{{QStringLiteral("type"), type}};
    for (const auto &[key, value] : values)
        dic.insert(QString::fromLatin1(key), value);
    return MuPostilSectionModel::initContentWithDic(dic);
}

inline QStringList typesOf(const QList<PostilSection> &sections)
{
    QStringList out;
    for (const PostilSection &s : sections)
        out << s->sectionName;
    return out;
}

// An underline over one line of text, as the markup actions make it.
inline PostilSection underlineRecord(const QString &id = QStringLiteral("1700000000000"),
                                     const QString &page = QStringLiteral("2"))
{
    const QString rect = QStringLiteral("12.500000 30.000000 100.000000 20.000000");
    return postilRecord(QStringLiteral("underline"), {{"id", id},
                                                      {"page", page},
                                                      {"rect", rect},
                                                      {"color", QStringLiteral("#FF6565")},
                                                      {"maxrect", rect},
                                                      {"selectcontent", QStringLiteral("Hello")}});
}

// The eleven lines the store holds for underlineRecord().
inline QByteArray underlineBlock(const QByteArray &id = "1700000000000", const QByteArray &page = "2")
{
    return "[underline]\n"
           "id = " + id + "\n"
           "page = " + page + "\n"
           "rect = 12.500000 30.000000 100.000000 20.000000\n"
           "color = #FF6565\n"
           "width = 1.0\n"
           "opacity = 1.0\n"
           "maxrect = 12.500000 30.000000 100.000000 20.000000\n"
           "postiltext = \n"
           "selectcontent = Hello\n"
           "points = 0 0\n";
}

} // namespace qn::test
