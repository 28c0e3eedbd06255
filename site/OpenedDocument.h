#pragma once

#include "CatalogModel.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qn {

// What opening a document file gives back: the one result of the document's
// opening turn. The viewer's document session makes it and owns every
// engine object behind it; the site only hands it on and reads the outline.
class OpenedDocument {
public:
    virtual ~OpenedDocument() = default;
    // The outline rows; nothing when the document has none.
    virtual std::optional<QList<CatalogModel>> outlineRows() const = 0;
};

// Opens a document file in one turn of the engine queue; null when nothing
// opens it. Set on an opener by whoever shows the document.
using DocumentOpener = std::function<std::shared_ptr<OpenedDocument>(const QString &path)>;

} // namespace qn
