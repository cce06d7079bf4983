/*
 * Serves a test's model of playlists and tracks as COM objects. Create makes the application
 * object, and callers go from there to the library source, the playlist collection, a playlist,
 * its track collection and a track. Each of these is a new object whose single reference belongs
 * to the caller, and the shared live count shows any that were not released. Playlist objects
 * share the model's entry, so deletions and added files can be read from the model afterwards.
 * Calls that serve data first look up their own name in the failing set, which lets a test break
 * one step of the path.
 */
#include "itunes/fake_itunes.h"

namespace qxml_test {
namespace {

// Reference counting and the live-object count of every fake object.
template <typename Base>
class Obj : public Base {
 public:
  // The object keeps a plain pointer to the fake and uses it again in the destructor, so the fake
  // must outlive every object it hands out.
  explicit Obj(FakeITunes* f) : f_(f) { f_->live++; }
  virtual ~Obj() { f_->live--; }
  ULONG AddRef() override { return ++ref_; }
  // The new count is kept in a local because ref_ is gone once the object has deleted itself.
  ULONG Release() override {
    const ULONG n = --ref_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    void* p = Query(riid);
    // A refused interface leaves the caller's pointer null and the count unchanged; a reference is
    // added only for a pointer really handed out.
    if (p == nullptr) return E_NOINTERFACE;
    AddRef();
    *ppv = p;
    return S_OK;
  }

 protected:
  // Derived classes answer for their own interface and fall back to this. The result travels as
  // void* and is cast straight to the interface, so the interface must stay the first base.
  virtual void* Query(REFIID riid) { return riid == IID_IUnknown ? this : nullptr; }
  FakeITunes* f_;

 private:
  // Starts at 1 for the creator, so a fresh object can be handed out without AddRef.
  std::atomic<ULONG> ref_{1};
};

// Failure and a NULL string are separate cases: a failing call leaves out unwritten, while null
// gives S_OK with no string. Otherwise the caller owns the new string and must free it.
HRESULT Text(FakeITunes* f, const char* call, const std::u16string& s, bool null, BSTR* out) {
  if (f->Fails(call)) return E_FAIL;
  *out = null ? nullptr : SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
  return S_OK;
}

class Track final : public Obj<IITFileOrCDTrack> {
 public:
  Track(FakeITunes* f, const FakeTrack& t) : Obj(f), t_(t) {}
  HRESULT get_Name(BSTR* s) override { return Text(f_, "track.get_Name", t_.name, t_.nullName, s); }
  HRESULT get_PlaylistID(LONG*) override { return E_NOTIMPL; }
  HRESULT get_TrackDatabaseID(LONG* id) override {
    if (f_->Fails("track.get_TrackDatabaseID")) return E_FAIL;
    *id = t_.databaseId;
    return S_OK;
  }
  HRESULT get_Album(BSTR* s) override { return Text(f_, "track.get_Album", t_.album, false, s); }
  HRESULT get_Artist(BSTR* s) override { return Text(f_, "track.get_Artist", t_.artist, false, s); }
  HRESULT get_Duration(LONG* d) override {
    if (f_->Fails("track.get_Duration")) return E_FAIL;
    *d = t_.duration;
    return S_OK;
  }
  HRESULT get_Location(BSTR* s) override { return Text(f_, "track.get_Location", t_.location, false, s); }
  HRESULT get_AlbumArtist(BSTR* s) override {
    return Text(f_, "track.get_AlbumArtist", t_.albumArtist, false, s);
  }

 protected:
  void* Query(REFIID riid) override {
    // A track that is not a file, or a failing "track.QI", refuses this interface only; name,
    // album, artist and duration stay readable through the pointer from get_Item.
    if (riid == IID_IITFileOrCDTrack) return t_.file && !f_->Fails("track.QI") ? this : nullptr;
    return Obj::Query(riid);
  }

 private:
  // A copy, so later changes to the model do not reach a track already handed out.
  FakeTrack t_;
};

class Tracks final : public Obj<IITTrackCollection> {
 public:
  // Sharing ownership keeps the playlist valid even if the test replaces the fake's list
  // meanwhile.
  Tracks(FakeITunes* f, std::shared_ptr<FakePlaylist> p) : Obj(f), p_(std::move(p)) {}
  HRESULT get_Count(LONG* n) override {
    if (f_->Fails("tracks.get_Count")) return E_FAIL;
    *n = static_cast<LONG>(p_->tracks.size());
    return S_OK;
  }
  HRESULT get_Item(LONG i, IITTrack** t) override {
    *t = nullptr;
    // Positions count from 1: with four tracks, 1 and 4 read elements 0 and 3, while 0 and 5 fail.
    if (f_->Fails("tracks.get_Item") || i < 1 || i > static_cast<LONG>(p_->tracks.size())) return E_FAIL;
    *t = new Track(f_, p_->tracks[static_cast<size_t>(i - 1)]);
    return S_OK;
  }

 private:
  std::shared_ptr<FakePlaylist> p_;
};

class Status final : public Obj<IITOperationStatus> {
 public:
  explicit Status(FakeITunes* f) : Obj(f) {}
};

class Playlist final : public Obj<IITUserPlaylist> {
 public:
  Playlist(FakeITunes* f, std::shared_ptr<FakePlaylist> p) : Obj(f), p_(std::move(p)) {}
  HRESULT get_Name(BSTR* s) override { return Text(f_, "playlist.get_Name", p_->name, p_->nullName, s); }
  HRESULT get_PlaylistID(LONG* id) override {
    if (f_->Fails("playlist.get_PlaylistID")) return E_FAIL;
    *id = p_->id;
    return S_OK;
  }
  HRESULT get_TrackDatabaseID(LONG*) override { return E_NOTIMPL; }
  HRESULT Delete() override {
    if (f_->Fails("playlist.Delete")) return E_FAIL;
    // The entry is only marked and stays in the list, so other playlists keep their positions and
    // the test can inspect it.
    p_->deleted = true;
    return S_OK;
  }
  HRESULT get_Kind(int* k) override {
    if (f_->Fails("playlist.get_Kind")) return E_FAIL;
    *k = p_->kind;
    return S_OK;
  }
  HRESULT get_Tracks(IITTrackCollection** t) override {
    *t = nullptr;
    if (f_->Fails("playlist.get_Tracks")) return E_FAIL;
    *t = new Tracks(f_, p_);
    return S_OK;
  }
  HRESULT AddFile(BSTR path, IITOperationStatus** status) override {
    *status = nullptr;
    if (f_->Fails("playlist.AddFile")) return E_FAIL;
    // The path is copied by its stored length, since the caller may free the string after the
    // call.
    p_->addedFiles.emplace_back(path, SysStringLen(path));
    *status = new Status(f_);
    return S_OK;
  }
  HRESULT get_Smart(VARIANT_BOOL* s) override {
    if (f_->Fails("playlist.get_Smart")) return E_FAIL;
    *s = p_->smart ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_SpecialKind(int* k) override {
    if (f_->Fails("playlist.get_SpecialKind")) return E_FAIL;
    *k = p_->specialKind;
    return S_OK;
  }

 protected:
  void* Query(REFIID riid) override {
    // The model's user flag decides this, so the library playlist can be listed but offers no
    // AddFile, smart flag or special kind.
    if (riid == IID_IITUserPlaylist) return p_->user ? this : nullptr;
    return Obj::Query(riid);
  }

 private:
  std::shared_ptr<FakePlaylist> p_;
};

class Playlists final : public Obj<IITPlaylistCollection> {
 public:
  explicit Playlists(FakeITunes* f) : Obj(f) {}
  HRESULT get_Count(LONG* n) override {
    if (f_->Fails("playlists.get_Count")) return E_FAIL;
    *n = static_cast<LONG>(f_->playlists.size());
    return S_OK;
  }
  HRESULT get_Item(LONG i, IITPlaylist** p) override {
    *p = nullptr;
    if (f_->Fails("playlists.get_Item")) return E_FAIL;
    if (i < 1 || i > static_cast<LONG>(f_->playlists.size())) return E_FAIL;
    // Success with a null playlist: the caller has to check the pointer as well as the result.
    if (f_->Fails("playlists.get_Item.null")) return S_OK;
    *p = new Playlist(f_, f_->playlists[static_cast<size_t>(i - 1)]);
    return S_OK;
  }
};

class Source final : public Obj<IITSource> {
 public:
  explicit Source(FakeITunes* f) : Obj(f) {}
  HRESULT get_Name(BSTR* s) override { return Text(f_, "source.get_Name", u"Library", false, s); }
  HRESULT get_PlaylistID(LONG*) override { return E_NOTIMPL; }
  HRESULT get_TrackDatabaseID(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Playlists(IITPlaylistCollection** p) override {
    *p = nullptr;
    if (f_->Fails("source.get_Playlists")) return E_FAIL;
    *p = new Playlists(f_);
    return S_OK;
  }
};

class App final : public Obj<IiTunes> {
 public:
  explicit App(FakeITunes* f) : Obj(f) {}
  HRESULT CreatePlaylist(BSTR name, IITPlaylist** p) override {
    *p = nullptr;
    if (f_->Fails("app.CreatePlaylist")) return E_FAIL;
    if (f_->createReturnsNull) return S_OK;
    auto pl = std::make_shared<FakePlaylist>();
    // The size is taken before the new entry is added: with three playlists present the id is
    // 9003.
    pl->id = 9000 + static_cast<LONG>(f_->playlists.size());
    pl->name.assign(name, SysStringLen(name));
    // A non-user playlist is created successfully but later refuses the user playlist interface
    // needed for adding files.
    pl->user = !f_->createNonUser;
    f_->playlists.push_back(pl);
    *p = new Playlist(f_, pl);
    return S_OK;
  }
  HRESULT get_LibrarySource(IITSource** s) override {
    *s = nullptr;
    if (f_->Fails("app.get_LibrarySource")) return E_FAIL;
    *s = new Source(f_);
    return S_OK;
  }

 protected:
  void* Query(REFIID riid) override { return riid == IID_IiTunes ? this : Obj::Query(riid); }
};

}  // namespace

HRESULT FakeITunes::Create(IUnknown*, REFIID riid, void** ppv, void* context) {
  auto* f = static_cast<FakeITunes*>(context);
  if (f->Fails("CoCreateInstance")) return E_FAIL;
  App* app = new App(f);
  f->created++;
  const HRESULT hr = app->QueryInterface(riid, ppv);
  // QueryInterface took its own reference, so the count goes 1, 2, 1 and the caller holds the last
  // one. If it was refused, this release deletes the object.
  app->Release();
  return hr;
}

}  // namespace qxml_test
