#pragma once

#include "FakeSite.h"

#include <QString>

#include <memory>

namespace qn::fakesite {

inline constexpr const char *kSearchPath = "/search/qpApi.do";

// A document the site's search knows.
struct SearchDocument {
    QString title;
    QString docformat;
    QString pagecount;
    QString pCode;
};

// The site's search suggestions: a POST with "q" answers a JSON array of
// the known documents whose title contains q (ignoring case), in the order
// they were added, each {"title", "docformat", "pagecount", "p_code"}; an
// empty q matches none. Faults and replies of any shape are scripted with
// site.script(kSearchPath, reply) and come first; a delayed one
// (Reply::after) lets a later request's reply overtake it.
class SearchApi {
public:
    explicit SearchApi(FakeSite &site);

    void addDocument(const SearchDocument &document);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qn::fakesite
