// The asynchronous queries (forwards to qxml::AsyncQueryRunner).
#include "core/interface_guard.h"
#include "server/media_library.h"

// Both methods hand their arguments unchanged to m_asyncQueries inside qxml::GuardedCall. The
// queryId given to AsyncQuery is the only handle a caller has for CancelAsyncQuery, so it must be
// kept.
HRESULT CMediaLibrary::AsyncQuery(ISQLQuery* query, DBLocation location, DBKind kind,
                                  const WCHAR* queryId, const WCHAR* tag) {
  return qxml::GuardedCall(u"AsyncQuery", [&] {
    return m_asyncQueries.AsyncQuery(query, location, kind, queryId, tag);
  });
}

HRESULT CMediaLibrary::CancelAsyncQuery(const WCHAR* queryId) {
  return qxml::GuardedCall(u"CancelAsyncQuery",
                           [&] { return m_asyncQueries.CancelAsyncQuery(queryId); });
}
