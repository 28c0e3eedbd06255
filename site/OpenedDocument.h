#pragma once

#include "CatalogModel.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qn {

// Why a document file gave nothing to show.
enum class OpenFailure {
    None,
    Damaged,   // the engine would not open it, or it has no pages
    Encrypted, // it needs a password
    NoInformation, // a site document's information could not be had from the site
    OverLimit, // past one of the engine's bounds; notice() says which
};

// What opening a document file gives back: the one result of the document's
// opening turn. The viewer's document session makes it and owns every
// engine object behind it; the site only hands it on and reads the outline.
class OpenedDocument {
public:
    virtual ~OpenedDocument() = default;
    // The outline rows; nothing when the document has none.
    virtual std::optional<QList<CatalogModel>> outlineRows() const = 0;
    // None when the document opened with pages to show.
    virtual OpenFailure failure() const { return OpenFailure::None; }
    // What to tell the user of an OverLimit failure.
    virtual QString notice() const { return {}; }
};

// A file that gave nothing to show, handed on like an opened one so that
// whoever shows documents can say why instead of waiting for ever.
class FailedOpening : public OpenedDocument {
public:
    explicit FailedOpening(OpenFailure why) : why_(why) {}
    std::optional<QList<CatalogModel>> outlineRows() const override { return std::nullopt; }
    OpenFailure failure() const override { return why_; }

private:
    const OpenFailure why_;
};

// What an opener hands back: a FailedOpening when the file gives nothing to
// show, null only without a file or an engine.
using OpenedBlock = std::function<void(const std::shared_ptr<OpenedDocument> &opened)>;
// Opens a document file in one turn of the engine queue without waiting for
// it: done runs later on the main thread, and not at all once context has
// gone. Set on an opener by whoever shows the document.
using DocumentOpener = std::function<void(const QString &path, QObject *context, OpenedBlock done)>;

} // namespace qn
