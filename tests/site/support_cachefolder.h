#pragma once

#include "writer_docinfo.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

namespace qn::test {

// The information dictionary of a fixture, through the XML reader the
// opener uses.
QVariantMap parsedInfo(const fx::DocInfo &info);
QVariantMap parsedInfo(const QString &xml);

// Every file and folder under root (relative path -> size, -1 for a
// folder), to see that nothing at all was written.
QMap<QString, qint64> treeOf(const QString &root);

// Runs FiledMessage::buildFolder and waits for its completion; returns
// whether the information was accepted.
bool buildAndWait(const QVariantMap &info, const QString &requestedCode, const QString &folder);

} // namespace qn::test
