// The iTunes application's automation interfaces, as the library calls
// them: each interface lists its methods in their vtable slots (counted
// from 0; 7 is the first after IDispatch's). Slots the library does not
// call are placeholders (UnusedN, N the slot) that answer E_NOTIMPL, so an
// implementation overrides only what it serves. Numbers the type library
// declares as long are LONG (32 bits); enumerations are int.
#ifndef QXML_ITUNES_ITUNES_COM_H_
#define QXML_ITUNES_ITUNES_COM_H_

#include "platform/com_runtime.h"
#include "qxml/base.h"

// The application class and the interfaces asked for by id.
inline constexpr CLSID CLSID_iTunesApp = {
    0xDC0C2640, 0x1415, 0x4644, {0x87, 0x5C, 0x6F, 0x4D, 0x76, 0x98, 0x39, 0xBA}};
// Ids are compared over all 128 bits at run time, so a wrong digit still compiles and only shows
// as an interface the object does not offer.
inline constexpr IID IID_IiTunes = {
    0x9DD6680B, 0x3EDC, 0x40DB, {0xA7, 0x71, 0xE6, 0xFE, 0x48, 0x32, 0xE3, 0x4A}};
// The collections and CreatePlaylist hand out plain IITPlaylist pointers. QueryInterface with this
// id is the way on to slots 30 to 37; a cast would call past the end of the vtable when the object
// is not a user playlist.
inline constexpr IID IID_IITUserPlaylist = {
    0x0A504DED, 0xA0B5, 0x465A, {0x8A, 0x94, 0x50, 0xE2, 0x0D, 0x7D, 0xF6, 0x92}};
// The same step for tracks: get_Item gives an IITTrack, and get_Location and get_AlbumArtist need
// an object that answers this id. A track may refuse it, so test the result before use.
inline constexpr IID IID_IITFileOrCDTrack = {
    0x00D7FE99, 0x7868, 0x4CC7, {0xAD, 0x9E, 0xAC, 0xFD, 0x70, 0xD0, 0x95, 0x66}};

// Slots 3 to 6: GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke.
class IDispatch : public IUnknown {
 public:
  // Declaration order alone fixes a slot: IUnknown fills 0 to 2 and these four fill 3 to 6.
  // Dropping or adding one would move every later slot of every interface below. The placeholders
  // take no arguments, so they only keep places and are not for calling on the application's
  // objects.
  virtual HRESULT Unused3() { return E_NOTIMPL; }
  virtual HRESULT Unused4() { return E_NOTIMPL; }
  virtual HRESULT Unused5() { return E_NOTIMPL; }
  virtual HRESULT Unused6() { return E_NOTIMPL; }
 protected:
  // Protected, so that delete through an interface pointer does not compile: lifetime goes by
  // AddRef and Release. It is not declared virtual, since a virtual destructor takes vtable
  // entries of its own and would push the methods after it out of their slots.
  ~IDispatch() = default;
};

// get_Playlists and the two get_Item methods take pointers to types defined further down; for that
// the name is enough.
class IITPlaylist;
class IITTrack;
class IITPlaylistCollection;
class IITTrackCollection;

// What AddFile hands back; the library only releases it.
class IITOperationStatus : public IDispatch {
 protected:
  ~IITOperationStatus() = default;
};

// Slots 7 to 14: the base of playlists, tracks and sources.
class IITObject : public IDispatch {
 public:
  // Holds slot 7 so that get_Name falls on 8. The eight slots here end at 14, so derived
  // interfaces go on at 15. The pure getters must be supplied by an implementation of a source, a
  // playlist or a track alike.
  virtual HRESULT Unused7() { return E_NOTIMPL; }
  /* 8 */ virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT Unused9() { return E_NOTIMPL; }
  virtual HRESULT Unused10() { return E_NOTIMPL; }
  virtual HRESULT Unused11() { return E_NOTIMPL; }
  /* 12 */ virtual HRESULT get_PlaylistID(LONG* id) = 0;
  // Keeps the two id getters apart; without it get_TrackDatabaseID would call slot 13 of the real
  // object.
  virtual HRESULT Unused13() { return E_NOTIMPL; }
  /* 14 */ virtual HRESULT get_TrackDatabaseID(LONG* id) = 0;

 protected:
  ~IITObject() = default;
};

// The step from the application to its playlists. By COM's rule for out parameters, the collection
// returned is a reference the caller has to release.
class IITSource : public IITObject {
 public:
  virtual HRESULT Unused15() { return E_NOTIMPL; }
  virtual HRESULT Unused16() { return E_NOTIMPL; }
  virtual HRESULT Unused17() { return E_NOTIMPL; }
  /* 18 */ virtual HRESULT get_Playlists(IITPlaylistCollection** playlists) = 0;

 protected:
  ~IITSource() = default;
};

// Items are counted from 1.
class IITPlaylistCollection : public IDispatch {
 public:
  /* 7 */ virtual HRESULT get_Count(LONG* count) = 0;
  /* 8 */ virtual HRESULT get_Item(LONG index, IITPlaylist** playlist) = 0;

 protected:
  ~IITPlaylistCollection() = default;
};

// Derives from IDispatch and not from IITObject, as the playlist collection does, so its own
// methods start at 7 and it has no get_Name.
class IITTrackCollection : public IDispatch {
 public:
  /* 7 */ virtual HRESULT get_Count(LONG* count) = 0;
  /* 8 */ virtual HRESULT get_Item(LONG index, IITTrack** track) = 0;

 protected:
  ~IITTrackCollection() = default;
};

// A playlist of any kind, in slots 15 to 29. Delete is a request about the playlist itself; it
// does not give up the caller's reference, which still needs its Release.
class IITPlaylist : public IITObject {
 public:
  /* 15 */ virtual HRESULT Delete() = 0;
  virtual HRESULT Unused16() { return E_NOTIMPL; }
  virtual HRESULT Unused17() { return E_NOTIMPL; }
  virtual HRESULT Unused18() { return E_NOTIMPL; }
  /* 19 */ virtual HRESULT get_Kind(int* kind) = 0;
  // Nine places, 20 to 28, which put get_Tracks on 29. That is the last slot here, so
  // IITUserPlaylist starts at 30.
  virtual HRESULT Unused20() { return E_NOTIMPL; }
  virtual HRESULT Unused21() { return E_NOTIMPL; }
  virtual HRESULT Unused22() { return E_NOTIMPL; }
  virtual HRESULT Unused23() { return E_NOTIMPL; }
  virtual HRESULT Unused24() { return E_NOTIMPL; }
  virtual HRESULT Unused25() { return E_NOTIMPL; }
  virtual HRESULT Unused26() { return E_NOTIMPL; }
  virtual HRESULT Unused27() { return E_NOTIMPL; }
  virtual HRESULT Unused28() { return E_NOTIMPL; }
  /* 29 */ virtual HRESULT get_Tracks(IITTrackCollection** tracks) = 0;

 protected:
  ~IITPlaylist() = default;
};

// AddFile takes a BSTR, which carries its length in front of the text, so a plain wide string
// pointer will not do. get_Smart fills a VARIANT_BOOL, whose true is -1: compare it with
// VARIANT_FALSE, as a test for 1 would miss it.
class IITUserPlaylist : public IITPlaylist {
 public:
  /* 30 */ virtual HRESULT AddFile(BSTR path, IITOperationStatus** status) = 0;
  virtual HRESULT Unused31() { return E_NOTIMPL; }
  virtual HRESULT Unused32() { return E_NOTIMPL; }
  virtual HRESULT Unused33() { return E_NOTIMPL; }
  virtual HRESULT Unused34() { return E_NOTIMPL; }
  virtual HRESULT Unused35() { return E_NOTIMPL; }
  /* 36 */ virtual HRESULT get_Smart(VARIANT_BOOL* smart) = 0;
  /* 37 */ virtual HRESULT get_SpecialKind(int* kind) = 0;

 protected:
  ~IITUserPlaylist() = default;
};

// What any track offers, in slots 15 to 38. A BSTR filled by a getter belongs to the caller, who
// frees it with SysFreeString; the LONG values need no such care.
class IITTrack : public IITObject {
 public:
  virtual HRESULT Unused15() { return E_NOTIMPL; }
  virtual HRESULT Unused16() { return E_NOTIMPL; }
  virtual HRESULT Unused17() { return E_NOTIMPL; }
  virtual HRESULT Unused18() { return E_NOTIMPL; }
  virtual HRESULT Unused19() { return E_NOTIMPL; }
  /* 20 */ virtual HRESULT get_Album(BSTR* album) = 0;
  virtual HRESULT Unused21() { return E_NOTIMPL; }
  /* 22 */ virtual HRESULT get_Artist(BSTR* artist) = 0;
  // Fifteen places, 23 to 37. With one left out get_Duration would call slot 37: it would still
  // compile, but reach another method of the real object.
  virtual HRESULT Unused23() { return E_NOTIMPL; }
  virtual HRESULT Unused24() { return E_NOTIMPL; }
  virtual HRESULT Unused25() { return E_NOTIMPL; }
  virtual HRESULT Unused26() { return E_NOTIMPL; }
  virtual HRESULT Unused27() { return E_NOTIMPL; }
  virtual HRESULT Unused28() { return E_NOTIMPL; }
  virtual HRESULT Unused29() { return E_NOTIMPL; }
  virtual HRESULT Unused30() { return E_NOTIMPL; }
  virtual HRESULT Unused31() { return E_NOTIMPL; }
  virtual HRESULT Unused32() { return E_NOTIMPL; }
  virtual HRESULT Unused33() { return E_NOTIMPL; }
  virtual HRESULT Unused34() { return E_NOTIMPL; }
  virtual HRESULT Unused35() { return E_NOTIMPL; }
  virtual HRESULT Unused36() { return E_NOTIMPL; }
  virtual HRESULT Unused37() { return E_NOTIMPL; }
  /* 38 */ virtual HRESULT get_Duration(LONG* seconds) = 0;

 protected:
  ~IITTrack() = default;
};

// Goes on from IITTrack at slot 39. Placeholder numbers must not repeat along one line of
// inheritance: a second Unused37 here would override IITTrack's instead of adding a slot, and
// get_Location would slip from 72 to 71.
class IITFileOrCDTrack : public IITTrack {
 public:
  virtual HRESULT Unused39() { return E_NOTIMPL; }
  virtual HRESULT Unused40() { return E_NOTIMPL; }
  virtual HRESULT Unused41() { return E_NOTIMPL; }
  virtual HRESULT Unused42() { return E_NOTIMPL; }
  virtual HRESULT Unused43() { return E_NOTIMPL; }
  virtual HRESULT Unused44() { return E_NOTIMPL; }
  virtual HRESULT Unused45() { return E_NOTIMPL; }
  virtual HRESULT Unused46() { return E_NOTIMPL; }
  virtual HRESULT Unused47() { return E_NOTIMPL; }
  virtual HRESULT Unused48() { return E_NOTIMPL; }
  virtual HRESULT Unused49() { return E_NOTIMPL; }
  virtual HRESULT Unused50() { return E_NOTIMPL; }
  virtual HRESULT Unused51() { return E_NOTIMPL; }
  virtual HRESULT Unused52() { return E_NOTIMPL; }
  virtual HRESULT Unused53() { return E_NOTIMPL; }
  virtual HRESULT Unused54() { return E_NOTIMPL; }
  virtual HRESULT Unused55() { return E_NOTIMPL; }
  virtual HRESULT Unused56() { return E_NOTIMPL; }
  virtual HRESULT Unused57() { return E_NOTIMPL; }
  virtual HRESULT Unused58() { return E_NOTIMPL; }
  virtual HRESULT Unused59() { return E_NOTIMPL; }
  virtual HRESULT Unused60() { return E_NOTIMPL; }
  virtual HRESULT Unused61() { return E_NOTIMPL; }
  virtual HRESULT Unused62() { return E_NOTIMPL; }
  virtual HRESULT Unused63() { return E_NOTIMPL; }
  virtual HRESULT Unused64() { return E_NOTIMPL; }
  virtual HRESULT Unused65() { return E_NOTIMPL; }
  virtual HRESULT Unused66() { return E_NOTIMPL; }
  virtual HRESULT Unused67() { return E_NOTIMPL; }
  virtual HRESULT Unused68() { return E_NOTIMPL; }
  virtual HRESULT Unused69() { return E_NOTIMPL; }
  virtual HRESULT Unused70() { return E_NOTIMPL; }
  virtual HRESULT Unused71() { return E_NOTIMPL; }
  /* 72 */ virtual HRESULT get_Location(BSTR* path) = 0;
  // 25 places, 73 to 97, before get_AlbumArtist. Slots after 98 need no placeholder, because a
  // later slot never moves an earlier one.
  virtual HRESULT Unused73() { return E_NOTIMPL; }
  virtual HRESULT Unused74() { return E_NOTIMPL; }
  virtual HRESULT Unused75() { return E_NOTIMPL; }
  virtual HRESULT Unused76() { return E_NOTIMPL; }
  virtual HRESULT Unused77() { return E_NOTIMPL; }
  virtual HRESULT Unused78() { return E_NOTIMPL; }
  virtual HRESULT Unused79() { return E_NOTIMPL; }
  virtual HRESULT Unused80() { return E_NOTIMPL; }
  virtual HRESULT Unused81() { return E_NOTIMPL; }
  virtual HRESULT Unused82() { return E_NOTIMPL; }
  virtual HRESULT Unused83() { return E_NOTIMPL; }
  virtual HRESULT Unused84() { return E_NOTIMPL; }
  virtual HRESULT Unused85() { return E_NOTIMPL; }
  virtual HRESULT Unused86() { return E_NOTIMPL; }
  virtual HRESULT Unused87() { return E_NOTIMPL; }
  virtual HRESULT Unused88() { return E_NOTIMPL; }
  virtual HRESULT Unused89() { return E_NOTIMPL; }
  virtual HRESULT Unused90() { return E_NOTIMPL; }
  virtual HRESULT Unused91() { return E_NOTIMPL; }
  virtual HRESULT Unused92() { return E_NOTIMPL; }
  virtual HRESULT Unused93() { return E_NOTIMPL; }
  virtual HRESULT Unused94() { return E_NOTIMPL; }
  virtual HRESULT Unused95() { return E_NOTIMPL; }
  virtual HRESULT Unused96() { return E_NOTIMPL; }
  virtual HRESULT Unused97() { return E_NOTIMPL; }
  /* 98 */ virtual HRESULT get_AlbumArtist(BSTR* albumArtist) = 0;

 protected:
  ~IITFileOrCDTrack() = default;
};

// The root of the object tree: get_LibrarySource, then get_Playlists, get_Item, get_Tracks and
// get_Item again lead down to a single track. Each step returns a new reference, to be released on
// its own.
class IiTunes : public IDispatch {
 public:
  virtual HRESULT Unused7() { return E_NOTIMPL; }
  virtual HRESULT Unused8() { return E_NOTIMPL; }
  virtual HRESULT Unused9() { return E_NOTIMPL; }
  virtual HRESULT Unused10() { return E_NOTIMPL; }
  virtual HRESULT Unused11() { return E_NOTIMPL; }
  virtual HRESULT Unused12() { return E_NOTIMPL; }
  virtual HRESULT Unused13() { return E_NOTIMPL; }
  virtual HRESULT Unused14() { return E_NOTIMPL; }
  virtual HRESULT Unused15() { return E_NOTIMPL; }
  virtual HRESULT Unused16() { return E_NOTIMPL; }
  virtual HRESULT Unused17() { return E_NOTIMPL; }
  virtual HRESULT Unused18() { return E_NOTIMPL; }
  virtual HRESULT Unused19() { return E_NOTIMPL; }
  virtual HRESULT Unused20() { return E_NOTIMPL; }
  virtual HRESULT Unused21() { return E_NOTIMPL; }
  virtual HRESULT Unused22() { return E_NOTIMPL; }
  virtual HRESULT Unused23() { return E_NOTIMPL; }
  /* 24 */ virtual HRESULT CreatePlaylist(BSTR name, IITPlaylist** playlist) = 0;
  // 35 places, 25 to 59, between CreatePlaylist on 24 and get_LibrarySource on 60.
  virtual HRESULT Unused25() { return E_NOTIMPL; }
  virtual HRESULT Unused26() { return E_NOTIMPL; }
  virtual HRESULT Unused27() { return E_NOTIMPL; }
  virtual HRESULT Unused28() { return E_NOTIMPL; }
  virtual HRESULT Unused29() { return E_NOTIMPL; }
  virtual HRESULT Unused30() { return E_NOTIMPL; }
  virtual HRESULT Unused31() { return E_NOTIMPL; }
  virtual HRESULT Unused32() { return E_NOTIMPL; }
  virtual HRESULT Unused33() { return E_NOTIMPL; }
  virtual HRESULT Unused34() { return E_NOTIMPL; }
  virtual HRESULT Unused35() { return E_NOTIMPL; }
  virtual HRESULT Unused36() { return E_NOTIMPL; }
  virtual HRESULT Unused37() { return E_NOTIMPL; }
  virtual HRESULT Unused38() { return E_NOTIMPL; }
  virtual HRESULT Unused39() { return E_NOTIMPL; }
  virtual HRESULT Unused40() { return E_NOTIMPL; }
  virtual HRESULT Unused41() { return E_NOTIMPL; }
  virtual HRESULT Unused42() { return E_NOTIMPL; }
  virtual HRESULT Unused43() { return E_NOTIMPL; }
  virtual HRESULT Unused44() { return E_NOTIMPL; }
  virtual HRESULT Unused45() { return E_NOTIMPL; }
  virtual HRESULT Unused46() { return E_NOTIMPL; }
  virtual HRESULT Unused47() { return E_NOTIMPL; }
  virtual HRESULT Unused48() { return E_NOTIMPL; }
  virtual HRESULT Unused49() { return E_NOTIMPL; }
  virtual HRESULT Unused50() { return E_NOTIMPL; }
  virtual HRESULT Unused51() { return E_NOTIMPL; }
  virtual HRESULT Unused52() { return E_NOTIMPL; }
  virtual HRESULT Unused53() { return E_NOTIMPL; }
  virtual HRESULT Unused54() { return E_NOTIMPL; }
  virtual HRESULT Unused55() { return E_NOTIMPL; }
  virtual HRESULT Unused56() { return E_NOTIMPL; }
  virtual HRESULT Unused57() { return E_NOTIMPL; }
  virtual HRESULT Unused58() { return E_NOTIMPL; }
  virtual HRESULT Unused59() { return E_NOTIMPL; }
  /* 60 */ virtual HRESULT get_LibrarySource(IITSource** source) = 0;

 protected:
  ~IiTunes() = default;
};

#endif  // QXML_ITUNES_ITUNES_COM_H_
