// LibraryServiceHost: the library object as the service process's pipe
// service sees it (qxml::ServiceHost, service/): its interfaces, its
// database operations in local mode and the sync-iTunes-XML value it keeps
// in the registry.
#ifndef QXML_SERVER_SERVICE_HOST_H_
#define QXML_SERVER_SERVICE_HOST_H_

#include "platform/registry.h"
#include "server/media_library.h"
#include "service/pipe_service.h"

namespace qxml {

class LibraryServiceHost final : public ServiceHost {
 public:
  explicit LibraryServiceHost(CMediaLibrary* lib) : lib_(lib) {}
  IAgent* Agent() override { return lib_; }
  IMediaLibraryExtra* Extra() override { return static_cast<IMediaLibraryExtra*>(lib_); }
  HRESULT DatabaseOperation(int op, DBLocation location, DBKind kind, ISQLQuery* query,
                            IQueryResult** result, uint32_t maxRows,
                            IMediaLibraryRecord** records, HRESULT* results, uint32_t count,
                            uint32_t flag) override {
    return lib_->DatabaseOperation(static_cast<DBOperationCode>(op), location, kind, query,
                                   result, nullptr, maxRows, records, results, count, flag,
                                   nullptr);
  }
  HRESULT StreamQuery(ISQLQuery* query, QueryRowSink* sink, uint32_t maxRows,
                      DBLocation location, DBKind kind, size_t* rows) override {
    return lib_->StreamQuery(query, sink, maxRows, location, kind, rows);
  }
  HRESULT StoreSyncITunesXML(uint32_t value) override {
    RegKey key;
    if (lib_->OpenQXMLRegKey(&key, true, u"") != ERROR_SUCCESS) return E_FAIL;
    return key.SetDword(u"SyncITunesXML", value) == ERROR_SUCCESS ? S_OK : E_FAIL;
  }

 private:
  CMediaLibrary* lib_;
};

}  // namespace qxml

#endif  // QXML_SERVER_SERVICE_HOST_H_
