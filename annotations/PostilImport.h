#pragma once

#include "MuPostilParserManager.h"
#include "MuPostilSectionModel.h"
#include "PostilStoreFormat.h"

#include <QList>
#include <QString>

namespace qn::postil {

// The largest annotation file an import reads: a store of the largest
// size the store reads, in the site codec's text (four symbols per three
// bytes).
inline constexpr qint64 kMaxImportBytes = (kMaxStoreBytes + 2) / 3 * 4;

// Brings the annotations of an exported file (a store file in the site
// codec's text) into a document's store. The decoded text goes through the
// store reader; each record of a known kind on one of the document's
// pageCount pages that the store would write gets a fresh id and is added
// through the store (written, and reported for site documents). A file
// that is missing, too large, not UTF-8 or not in the codec adds nothing.
// Answers the records added, in file order.
QList<PostilSection> importNotesFromFile(const QString &path, const PostilManager &manager, int pageCount);

} // namespace qn::postil
