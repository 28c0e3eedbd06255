#pragma once

#include <QString>

namespace qn {

// One row of a document outline: the entry's title after 4 spaces per
// nesting level (at most 8 levels), and the 0-based page it goes to. A row
// with no page (negative) only tells something about the outline (that it
// was cut short) and goes nowhere.
struct CatalogModel {
    QString title;
    int page = 0;

    bool operator==(const CatalogModel &) const = default;
};

} // namespace qn
