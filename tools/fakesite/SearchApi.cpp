/*
 * Registers a POST handler on the search path that answers a compact JSON array of matching
 * documents, and lets tests append documents from their own thread. The handler and addDocument
 * share one State through a shared pointer, so both sides see the same list under the same mutex.
 */
#include "SearchApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace qn::fakesite {

// Handlers run on the site's thread; tests add documents on theirs.
struct SearchApi::State {
    std::mutex mutex;
    QList<SearchDocument> documents;
};

SearchApi::SearchApi(FakeSite &site) : state_(std::make_shared<State>())
{
    // The lambda captures a copy of the shared pointer rather than this, so the state stays alive
    // as long as the site keeps the handler, even after the SearchApi object is gone.
    std::shared_ptr<State> state = state_;
    site.on(QLatin1String(kSearchPath), [state](const Request &request) {
        if (request.method != "POST")
            return Reply::withStatus(405);
        const QString q = request.value(QStringLiteral("q"));
        QJsonArray found;
        std::lock_guard<std::mutex> lock(state->mutex);
        for (const SearchDocument &document : std::as_const(state->documents)) {
            // An empty q skips every document, so it answers "[]"; otherwise q "rust" matches a
            // title "Rust Basics", as the match ignores case.
            if (q.isEmpty() || !document.title.contains(q, Qt::CaseInsensitive))
                continue;
            found.append(QJsonObject{{"title", document.title},
                                     {"docformat", document.docformat},
                                     {"pagecount", document.pagecount},
                                     {"p_code", document.pCode}});
        }
        Reply reply = Reply::text(QJsonDocument(found).toJson(QJsonDocument::Compact));
        reply.contentType = "application/json";
        return reply;
    });
}

void SearchApi::addDocument(const SearchDocument &document)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->documents.append(document);
}

} // namespace qn::fakesite
