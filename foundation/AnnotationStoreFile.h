#pragma once

#include <QString>

namespace qn {

// The file in a document folder that holds the document's annotations.
inline const QString kAnnotationStoreName = QStringLiteral("docSrc.xml.xdm");

// Whether the store file at path holds at least one section, that is one
// annotation, read the way the store's reader reads lines: a bracketed
// header line counts, and reading stops at a line too long for the reader.
// A missing or unreadable file holds none.
bool annotationStoreHasSections(const QString &path);

// The rule an archive's unpacker follows for files that already stand in
// the document folder: an annotation store that holds annotations is the
// user's and is kept; every other file, an empty store included, takes the
// archive's copy. Safe to call from any thread.
bool keepsExistingAnnotations(const QString &path);

} // namespace qn
