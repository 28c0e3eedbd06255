#pragma once

#include "fixture_documents.h"
#include "pdf_fixture.h"

#include <QString>

#include <vector>

namespace qn::test {

// Fixture documents written through the engine on its queue. Each returns
// the path written, or fails the calling test.
QString writePdf(const QString &path, int pageCount = 1, const qn_fx_outline *outline = nullptr,
                 int outlineCount = 0);
QString writeEncryptedPdf(const QString &path, const char *userPassword, const char *ownerPassword);

// Points the destination of every outline entry titled `title` at a named
// destination the document does not have.
void pointOutlineEntryAtMissingName(const QString &path, const char *title);

// Engine page count of an open document, run on the engine queue; -1 on
// an engine error.
int countPagesOnQueue(struct fz_document *doc);

} // namespace qn::test
