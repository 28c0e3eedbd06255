#pragma once

#include "fixture_documents.h"

#include <QSizeF>
#include <QString>

namespace qn {
class MuDocumentController;
}

namespace qn::test {

// Documents of every format the window opens, written by the engine
// (the other formats' writers are in fixture_documents.h).
QString writeOpeningPdf(const QString &path, int pageCount, QSizeF size = QSizeF(600, 800));

// An online document's folder parent/code as an archive holds it: a ybs
// package of pageCount pages, "docSrc.xml" naming the document (p_name =
// name) and "pageSize.plist".
QString writeDocumentFolder(const QString &parent, const QString &code, const QString &name, int pageCount = 2);

// How many underlines the document's annotation store holds (its store
// must be in).
int underlinesOf(const MuDocumentController *document);

} // namespace qn::test
