// The media library's public interface: the class and interface
// identifiers, the four interfaces of the library object, the host's
// callback and notification objects, the progress and change blocks they
// receive, and the value types that travel in the method signatures.
//
// A host compiles against include/ only, loads libqxml.so with dlopen, asks
// DllGetClassObject for the class factory of CLSID_MediaLibrary and creates
// the object for one of the IIDs below.
//
// Object model: apart from the three IUnknown slots, every method of these
// interfaces is an ordinary virtual member function, not a method in the
// COM calling standard, so only a caller built on the same object model
// (this header, the same compiler ABI) can use them. The slot order is part
// of the contract: do not reorder, insert or remove methods. Interface
// classes declare no virtual destructor (it would take slots); objects are
// destroyed by their last Release.
//
// IID_IMediaLibrary and IID_IAgent yield the same face (IAgent); every face
// shares one reference count.
#ifndef QXML_MEDIA_LIBRARY_H_
#define QXML_MEDIA_LIBRARY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qxml/base.h"
#include "qxml/record.h"
#include "qxml/result_codes.h"
#include "qxml/sql_query.h"

// ---------------------------------------------------------------------------
// Identifiers.

// {91F61065-CF82-43ED-8376-ACF6446371BB}
inline constexpr CLSID CLSID_MediaLibrary = {
    0x91F61065, 0xCF82, 0x43ED, {0x83, 0x76, 0xAC, 0xF6, 0x44, 0x63, 0x71, 0xBB}};
// {2E58AC44-516F-4186-9027-28946F39FF8C}: the IAgent face.
inline constexpr IID IID_IMediaLibrary = {
    0x2E58AC44, 0x516F, 0x4186, {0x90, 0x27, 0x28, 0x94, 0x6F, 0x39, 0xFF, 0x8C}};
// {30558313-61E1-4375-AE48-00C8B27AC57B}
inline constexpr IID IID_IMediaLibraryExtra = {
    0x30558313, 0x61E1, 0x4375, {0xAE, 0x48, 0x00, 0xC8, 0xB2, 0x7A, 0xC5, 0x7B}};
// {5DCA12F3-7CEA-4DAC-BEE5-E67A1811F32F}
inline constexpr IID IID_IDatabaseUpgrade = {
    0x5DCA12F3, 0x7CEA, 0x4DAC, {0xBE, 0xE5, 0xE6, 0x7A, 0x18, 0x11, 0xF3, 0x2F}};
// {B9C0984C-560D-4625-83C4-CF3E8D288012}
inline constexpr IID IID_IServerControl = {
    0xB9C0984C, 0x560D, 0x4625, {0x83, 0xC4, 0xCF, 0x3E, 0x8D, 0x28, 0x80, 0x12}};
// {0EA5081D-33CA-447C-8770-AAFBF6884059}
inline constexpr IID IID_IAgent = {
    0x0EA5081D, 0x33CA, 0x447C, {0x87, 0x70, 0xAA, 0xFB, 0xF6, 0x88, 0x40, 0x59}};

// ---------------------------------------------------------------------------
// Media types: the one-bit kind of a media file, decided by its extension.
enum MediaType : uint32_t {
  MEDIA_TYPE_NONE = 0,
  MEDIA_TYPE_PICTURE = 0x1,
  MEDIA_TYPE_MUSIC = 0x2,
  MEDIA_TYPE_VIDEO = 0x4,
  MEDIA_TYPE_PLAYLIST = 0x4000,
  MEDIA_TYPE_SHORTCUT = 0x8000,
};

// Kind argument of IAgent::GetExtensionList.
enum ExtensionListKind : int {
  EXTENSION_LIST_MUSIC = 0,
  EXTENSION_LIST_PHOTO = 1,
  EXTENSION_LIST_VIDEO = 2,
  EXTENSION_LIST_PLAYLIST = 3,
  EXTENSION_LIST_LINKFILE = 4,
};

// Kind argument of IAgent::GetThumbnailSize.
enum ThumbnailSizeKind : uint32_t {
  THUMBNAIL_SIZE_PIC_SMALL = 0x10,
  THUMBNAIL_SIZE_PIC_MEDIUM = 0x20,
  THUMBNAIL_SIZE_PIC_LARGE = 0x40,
  THUMBNAIL_SIZE_PIC_MINI = 0x80,
  THUMBNAIL_SIZE_VIDEO_MEDIUM = 0x4000,
  THUMBNAIL_SIZE_VIDEO_LARGE = 0x8000,
};

// ---------------------------------------------------------------------------
// Scan-item masks: which parts of a file a scan is to produce.
constexpr uint32_t QXML_SCANI_ITEM_PIC_BASEDATA = 0x00001;
constexpr uint32_t QXML_SCANI_ITEM_PIC_METADATA = 0x00002;  // includes the base fields
constexpr uint32_t QXML_SCANI_ITEM_PIC_THUMB_EXIF = 0x00004;
constexpr uint32_t QXML_SCANI_ITEM_PIC_THUMB_FAST = 0x00008;
constexpr uint32_t QXML_SCANI_ITEM_PIC_THUMB_SMALL = 0x00010;
constexpr uint32_t QXML_SCANI_ITEM_PIC_THUMB_MEDIUM = 0x00020;
constexpr uint32_t QXML_SCANI_ITEM_PIC_THUMB_LARGE = 0x00040;
constexpr uint32_t QXML_SCANI_ITEM_PIC_THUMB_MINI = 0x00080;
constexpr uint32_t QXML_SCANI_ITEM_MUSIC_BASEDATA = 0x00100;
constexpr uint32_t QXML_SCANI_ITEM_MUSIC_METADATA = 0x00200;  // includes the base fields
constexpr uint32_t QXML_SCANI_ITEM_MUSIC_ALBUMART_SMALL = 0x00400;
constexpr uint32_t QXML_SCANI_ITEM_MUSIC_ALBUMART_LARGE = 0x00800;  // accepted, never acted on
constexpr uint32_t QXML_SCANI_ITEM_VIDEO_BASEDATA = 0x01000;
constexpr uint32_t QXML_SCANI_ITEM_VIDEO_METADATA = 0x02000;  // includes the base fields
constexpr uint32_t QXML_SCANI_ITEM_VIDEO_THUMB_MEDIUM = 0x04000;
constexpr uint32_t QXML_SCANI_ITEM_VIDEO_THUMB_LARGE = 0x08000;
constexpr uint32_t QXML_SCANI_ITEM_VIDEO_SCENE = 0x10000;
// Internal: set only by the picture lookup, never parsed from text.
constexpr uint32_t QXML_SCANI_ITEM_PIC_RECHECK_RESOLUTION = 0x20000;

// Control values of a queued work item's flags (in place of a mask).
enum ScanItemControlFlags : uint32_t {
  SCAN_ITEM_INFO_GROUP_BEGIN = 0x40000000,   // path: the group's folder
  SCAN_ITEM_INFO_GROUP_END = 0x80000000,     // path: the group's folder
  SCAN_ITEM_THUMB_GROUP_BEGIN = 0x01000000,  // location -1, path empty
  SCAN_ITEM_THUMB_GROUP_END = 0x02000000,    // location -1, path empty
  // Group requests; may be combined with mask bits.
  SCAN_ITEM_GROUP_ALBUM = 0x00100000,            // path: an album name
  SCAN_ITEM_GROUP_ARTIST = 0x00200000,           // path: an artist name
  SCAN_ITEM_GROUP_GENRE = 0x00400000,            // path: a genre name
  SCAN_ITEM_GROUP_ITUNES_PLAYLIST = 0x00800000,  // path: an iTunes playlist id
  SCAN_ITEM_GROUP_MASK = 0x00F00000,
};

// The request argument of IAgent::ScanInterestItems.
enum ScanRequestFlags : uint32_t {
  SCAN_REQUEST_INFO_LISTS = 0x00001000,     // without it: the thumbnail lists
  SCAN_REQUEST_PRIORITY_LIST = 0x10000000,  // without it: the normal list
  SCAN_REQUEST_NORMAL_LIST = 0x20000000,
  SCAN_REQUEST_INSERT_FRONT = 0x00100000,   // thumbnail lists only
  SCAN_REQUEST_APPEND = 0x00200000,         // thumbnail lists only
};

// The host's work item for IAgent::ScanInterestItems. The library reads
// flags, location and path; the reserved bytes are not read. On a 64-bit
// build the path is a full pointer: 48 bytes, path at offset 8.
struct ScanInterestItem {
  uint32_t flags;    // scan-item mask or control value
  int32_t location;  // DBLocation of the records
  const WCHAR* path; // NULL is taken as empty
  uint8_t reserved[32];
};
static_assert(offsetof(ScanInterestItem, flags) == 0 && offsetof(ScanInterestItem, location) == 4 &&
                  offsetof(ScanInterestItem, path) == 8,
              "ScanInterestItem layout");
static_assert(sizeof(void*) != 8 || sizeof(ScanInterestItem) == 48, "ScanInterestItem layout");

// ---------------------------------------------------------------------------
// Progress and change blocks. A block lives on its sender's stack and is
// valid only during the call that receives it; its entries array belongs to
// the sender.

// One changed row.
struct MediaChangeEntry {
  uint32_t type;              // TableFlag of the row
  int32_t id;                 // the row's _id; -1 none; 0 other tables
  WCHAR mediaFullPath[512];   // the row's path; album name for album art
  int64_t mediaDate;          // -1 when none
  WCHAR text[512];            // albumAndArtist key for album art, else empty
  int32_t mediaRating;        // -1 when none
  uint32_t watchBits;         // 1 picture, 2 music, 4 video
};
static_assert(offsetof(MediaChangeEntry, type) == 0, "MediaChangeEntry layout");
static_assert(offsetof(MediaChangeEntry, id) == 4, "MediaChangeEntry layout");
static_assert(offsetof(MediaChangeEntry, mediaFullPath) == 8, "MediaChangeEntry layout");
static_assert(offsetof(MediaChangeEntry, mediaDate) == 1032, "MediaChangeEntry layout");
static_assert(offsetof(MediaChangeEntry, text) == 1040, "MediaChangeEntry layout");
static_assert(offsetof(MediaChangeEntry, mediaRating) == 2064, "MediaChangeEntry layout");
static_assert(offsetof(MediaChangeEntry, watchBits) == 2068, "MediaChangeEntry layout");
static_assert(sizeof(MediaChangeEntry) == 2072, "MediaChangeEntry layout");

// What a ScanNotifyInfo block reports.
enum ScanNotifyKind : uint32_t {
  SCAN_NOTIFY_FILE_LIST_START = 0,       // file-list scan starts (progress 0.0)
  SCAN_NOTIFY_FINISHED = 1,              // file list, pass or whole background scan done
  SCAN_NOTIFY_FILE_LIST_FILE_DONE = 2,   // progress and path of the file
  SCAN_NOTIFY_RECORDS_INSERTED = 3,      // count, entries, location
  SCAN_NOTIFY_VIDEO_SCENE_STORED = 4,    // count 1, location, no entries
  SCAN_NOTIFY_RECORDS_UPDATED = 5,       // count, entries, location
  SCAN_NOTIFY_RECORDS_DELETED = 6,       // count, entries, location
  SCAN_NOTIFY_INFO_GROUP_BEGIN_PRIORITY = 0xa,
  SCAN_NOTIFY_INFO_GROUP_BEGIN_NORMAL = 0xb,
  SCAN_NOTIFY_INFO_GROUP_END_PRIORITY = 0xc,
  SCAN_NOTIFY_INFO_GROUP_END_NORMAL = 0xd,
  SCAN_NOTIFY_THUMB_GROUP_BEGIN = 0xe,
  SCAN_NOTIFY_THUMB_GROUP_END = 0xf,
  SCAN_NOTIFY_PASS_START = 18,           // a background pass starts (progress 0.0)
};

// The progress and change block. Natural alignment; the entries pointer is
// pointer-sized, which on a 64-bit build gives the offsets asserted below
// (count 1040, entries 1048, location 1056, 1064 bytes).
struct ScanNotifyInfo {
  uint32_t kind;              // ScanNotifyKind
  double progress;            // 0.0 to 1.0 for the progress kinds
  WCHAR path[512];            // zero-terminated, for the kinds that carry one
  uint32_t count;             // number of entries
  MediaChangeEntry* entries;  // count entries, owned by the sender
  int32_t location;           // DBLocation of the records
};
static_assert(offsetof(ScanNotifyInfo, kind) == 0, "ScanNotifyInfo layout");
static_assert(offsetof(ScanNotifyInfo, progress) == 8, "ScanNotifyInfo layout");
static_assert(offsetof(ScanNotifyInfo, path) == 16, "ScanNotifyInfo layout");
static_assert(offsetof(ScanNotifyInfo, count) == 1040, "ScanNotifyInfo layout");
static_assert(sizeof(void*) != 8 || offsetof(ScanNotifyInfo, entries) == 1048,
              "ScanNotifyInfo layout");
static_assert(sizeof(void*) != 8 || offsetof(ScanNotifyInfo, location) == 1056,
              "ScanNotifyInfo layout");
static_assert(sizeof(void*) != 8 || sizeof(ScanNotifyInfo) == 1064, "ScanNotifyInfo layout");

// ---------------------------------------------------------------------------
// The host's callback and notification objects. The library takes no
// reference on them; the host keeps each alive while it is registered. They
// are called from the library's worker threads (and, for the service sink,
// from the callback-pipe receiver), possibly at the same time; results are
// ignored. A callback is never called once IAgent::Uninitialize has
// returned.

// Codes of the HostCallback.
enum HostCallbackCode : uint32_t {
  // payload: ScanNotifyInfo*; arg 0 unless the sender says otherwise.
  HOST_CALLBACK_SCAN_PROGRESS = 1,
  // payload: the IQueryResult face of a one-row list (released by the library
  // after the call), NULL with the end notice; arg 16 a row, 17 the end
  // notice, 18 the end notice of a query cut short (its catalogue file was
  // closed, deleted or replaced before its last row); context: the address of the query's identity block
  // (WCHAR queryId[512] followed by WCHAR tag[128]).
  HOST_CALLBACK_ASYNC_QUERY = 2,
  // payload: ScanNotifyInfo*; arg 0.
  HOST_CALLBACK_FILE_LIST_PROGRESS = 3,
};
constexpr uint32_t HOST_CALLBACK_ASYNC_ROW = 16;
constexpr uint32_t HOST_CALLBACK_ASYNC_END = 17;
constexpr uint32_t HOST_CALLBACK_ASYNC_CUT_SHORT = 18;

// u32 fn(u32 code, void* payload, u32 arg, void* context).
typedef uint32_t (*HostCallback)(uint32_t code, void* payload, uint32_t arg, void* context);

// The library calls only the first virtual method, with
// (1, block, arg, 0); arg is 0 except for the video-scene notice.
class ScanItemSink {
 public:
  virtual HRESULT OnScanItemNotify(uint32_t code, ScanNotifyInfo* info, uint32_t arg,
                                   uint32_t reserved) = 0;

 protected:
  ~ScanItemSink() = default;
};

// The library calls only the second virtual method, with (code, wParam, p1,
// data). p1 and data may carry pointers and are pointer-sized: for the
// search-result event (code 4, phase 1 in wParam) p1 is the address of the
// search's WCHAR tag[128] and data the IQueryResult* of the rows (NULL for
// none), valid during the call; for the other codes p1 is a number and data
// points to the event's payload or is NULL. The service library's change
// notices (code 1), progress callbacks (code 2, the HostCallback's code 1)
// and file-list progress (code 3) carry its ScanNotifyInfo in a flat form:
// the fields at their offsets up to count (kind 0, progress 8, path 16,
// count 1040), location at 1044 and the count MediaChangeEntry records
// from 1048.
class ServiceEventSink {
 public:
  // Never called by the library; present so the event method is slot 1.
  virtual void ReservedSlot0() {}
  virtual HRESULT OnServiceEvent(uint32_t code, uint32_t wParam, uintptr_t p1, void* data) = 0;

 protected:
  ~ServiceEventSink() = default;
};

// ---------------------------------------------------------------------------
// Records of the iTunes methods and the host-supplied rows.

// One iTunes playlist (2072 bytes).
struct ITunesPlaylistInfo {
  uint32_t playlistID;
  uint32_t trackCount;
  uint32_t index;
  WCHAR name[1024];      // cut to 1023 units
  uint32_t kind;         // 0 to 5
  uint32_t specialKind;  // user playlist special kind + 1, else 0
  uint32_t isSmart;      // 1 for a smart user playlist
};
static_assert(offsetof(ITunesPlaylistInfo, name) == 12, "ITunesPlaylistInfo layout");
static_assert(offsetof(ITunesPlaylistInfo, kind) == 2060, "ITunesPlaylistInfo layout");
static_assert(offsetof(ITunesPlaylistInfo, isSmart) == 2068, "ITunesPlaylistInfo layout");
static_assert(sizeof(ITunesPlaylistInfo) == 2072, "ITunesPlaylistInfo layout");

// One iTunes track of a playlist (14376 bytes). Texts are cut to 1023
// units. A new entry holds -1 in the numbers, empty texts and hr E_FAIL.
struct ITunesTrackInfo {
  ITunesPlaylistInfo playlist;  // the track methods set playlistID and trackCount
  uint32_t trackIndex;
  uint32_t trackDatabaseID;
  uint32_t duration;
  WCHAR name[1024];
  WCHAR location[1024];     // the file path
  WCHAR album[1024];
  WCHAR artist[1024];
  WCHAR albumArtist[1024];
  WCHAR persistentID[1024];
  HRESULT hr;               // S_OK when the entry was filled

  ITunesTrackInfo() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    playlist.playlistID = 0xFFFFFFFFu;
    playlist.trackCount = 0xFFFFFFFFu;
    playlist.index = 0xFFFFFFFFu;
    trackIndex = 0xFFFFFFFFu;
    trackDatabaseID = 0xFFFFFFFFu;
    duration = 0xFFFFFFFFu;
    hr = E_FAIL;
  }
};
static_assert(offsetof(ITunesTrackInfo, trackIndex) == 2072, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, trackDatabaseID) == 2076, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, duration) == 2080, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, name) == 2084, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, location) == 4132, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, album) == 6180, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, artist) == 8228, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, albumArtist) == 10276, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, persistentID) == 12324, "ITunesTrackInfo layout");
static_assert(offsetof(ITunesTrackInfo, hr) == 14372, "ITunesTrackInfo layout");
static_assert(sizeof(ITunesTrackInfo) == 14376, "ITunesTrackInfo layout");

// One entry of IAgent::AddOrUpdateMediaPlayLists.
struct AddedPlayListInfo {
  WCHAR mediaName[1024];      // written when not empty
  WCHAR title[1024];          // title and its sort key, when not empty
  WCHAR mediaFullPath[1024];  // the key of the row (upper-cased)
  int32_t musicCount;         // written when greater than -1
};
static_assert(offsetof(AddedPlayListInfo, musicCount) == 6144, "AddedPlayListInfo layout");
static_assert(sizeof(AddedPlayListInfo) == 6148, "AddedPlayListInfo layout");

// One entry of IAgent::AddOrUpdateMusicTracks. Each text is written only
// when it is not empty.
struct AddedTrackInfo {
  WCHAR mediaName[1024];
  WCHAR title[1024];
  WCHAR album[1024];
  WCHAR genre[1024];
  WCHAR artist[1024];
  WCHAR mediaAlbumArtist[1024];
  WCHAR albumID[1024];
  WCHAR artistID[1024];
  WCHAR genreID[1024];
  WCHAR mediaFullPath[1024];  // the key of the row (upper-cased)
  int32_t trackNumber;        // written when greater than -1
  int64_t mediaDuration;      // 100-ns units, written when not negative
  uint32_t rightFlags;        // always written
};
static_assert(offsetof(AddedTrackInfo, trackNumber) == 20480, "AddedTrackInfo layout");
static_assert(offsetof(AddedTrackInfo, mediaDuration) == 20488, "AddedTrackInfo layout");
static_assert(offsetof(AddedTrackInfo, rightFlags) == 20496, "AddedTrackInfo layout");
static_assert(sizeof(AddedTrackInfo) == 20504, "AddedTrackInfo layout");

// Size of one item of IMediaLibraryExtra::GetExtraItem.
constexpr size_t kExtraItemSize = 2064;

// ---------------------------------------------------------------------------
// Interfaces. Slot numbers count the three IUnknown slots.

class IMediaLibraryExtra : public IUnknown {
 public:
  /* 3 */ virtual HRESULT Reserved3(uint32_t) = 0;
  /* 4 */ virtual HRESULT GetExtraItem(int index, void* item) = 0;
  /* 5 */ virtual HRESULT Reserved5(uint32_t, uint32_t) = 0;
  /* 6 */ virtual HRESULT UpdateMediaByFileChange(const WCHAR* newPath, const WCHAR* oldPath,
                                                  uint32_t* type, uint32_t* id, uint32_t* rating,
                                                  uint32_t* year, uint32_t* month, int64_t* date,
                                                  int* action, uint32_t scanMask, BOOL commitNow,
                                                  int location) = 0;
  /* 7 */ virtual HRESULT Reserved7() = 0;
  /* 8 */ virtual HRESULT GetDatabaseLastWriteTime(FILETIME* out) = 0;
  /* 9 */ virtual HRESULT Reserved9(uint32_t, uint32_t, uint32_t, uint32_t) = 0;

 protected:
  ~IMediaLibraryExtra() = default;
};

class IDatabaseUpgrade : public IUnknown {
 public:
  /* 3 */ virtual HRESULT StartExportDatabase(const WCHAR* target) = 0;
  /* 4 */ virtual HRESULT GetUpgradeProgress(int* percent) = 0;
  /* 5 */ virtual HRESULT StartImportDatabase(const WCHAR* source) = 0;
  /* 6 */ virtual bool Reserved6(uint32_t, uint32_t) = 0;
  /* 7 */ virtual HRESULT Reserved7() = 0;

 protected:
  ~IDatabaseUpgrade() = default;
};

class IServerControl : public IUnknown {
 public:
  /* 3 */ virtual HRESULT InitConnection(uint32_t reserved, int tries) = 0;
  /* 4 */ virtual HRESULT CloseConnection() = 0;
  /* 5 */ virtual HRESULT SetServerCallbackSink(ServiceEventSink* sink) = 0;
  /* 6 */ virtual HRESULT SetModulePriority(uint32_t priority) = 0;

 protected:
  ~IServerControl() = default;
};

// The face of IID_IMediaLibrary is the IAgent face; its methods are those of
// IAgent.
class IMediaLibrary : public IUnknown {
 protected:
  ~IMediaLibrary() = default;
};

class IAgent : public IMediaLibrary {
 public:
  /* 3 */ virtual HRESULT Initialize(uint32_t, uint32_t) = 0;
  /* 4 */ virtual HRESULT CreateRecord(uint32_t tableFlag, IMediaLibraryRecord** out) = 0;
  /* 5 */ virtual HRESULT InsertRecords(IMediaLibraryRecord** records, uint32_t count,
                                        HRESULT* results, uint32_t flag, DBLocation location,
                                        DBKind kind) = 0;
  /* 6 */ virtual HRESULT InsertRecordsNoResult(IMediaLibraryRecord** records, uint32_t count,
                                                uint32_t flag, DBLocation location,
                                                DBKind kind) = 0;
  /* 7 */ virtual HRESULT InsertRecord(IMediaLibraryRecord* record, DBLocation location,
                                       DBKind kind) = 0;
  /* 8 */ virtual HRESULT UpdateRecords(IMediaLibraryRecord** records, uint32_t count,
                                        HRESULT* results, uint32_t flag, DBLocation location,
                                        DBKind kind) = 0;
  /* 9 */ virtual HRESULT UpdateRecordsNoResult(IMediaLibraryRecord** records, uint32_t count,
                                                uint32_t flag, DBLocation location,
                                                DBKind kind) = 0;
  /* 10 */ virtual HRESULT UpdateRecord(IMediaLibraryRecord* record, DBLocation location,
                                        DBKind kind) = 0;
  /* 11 */ virtual HRESULT QuerySingleRecord(ISQLQuery* query, IMediaLibraryRecord** record,
                                             DBLocation location, DBKind kind) = 0;
  /* 12 */ virtual HRESULT Query(ISQLQuery* query, IQueryResult** result, DBLocation location,
                                 DBKind kind) = 0;
  /* 13 */ virtual HRESULT DeleteRecords(IMediaLibraryRecord** records, uint32_t count,
                                         HRESULT* results, uint32_t flag, DBLocation location,
                                         DBKind kind) = 0;
  /* 14 */ virtual HRESULT DeleteRecordsNoResult(IMediaLibraryRecord** records, uint32_t count,
                                                 uint32_t flag, DBLocation location,
                                                 DBKind kind) = 0;
  /* 15 */ virtual HRESULT DeleteRecord(IMediaLibraryRecord* record, DBLocation location,
                                        DBKind kind) = 0;
  /* 16 */ virtual HRESULT ExecSQL(ISQLQuery* query, DBLocation location, DBKind kind,
                                   uint32_t value) = 0;
  /* 17 */ virtual HRESULT ScanInterestItems(const ScanInterestItem* items, int32_t count,
                                             uint32_t request, uint32_t reserved) = 0;
  /* 18 */ virtual HRESULT ScanFolder(const WCHAR* folder, uint32_t reserved1, uint32_t reserved2,
                                      int32_t location) = 0;
  /* 19 */ virtual HRESULT Reserved19(uint32_t, uint32_t) = 0;
  // Returns QXML_E_NO_SCAN_RUNNING, 0, or 1460 (ERROR_TIMEOUT, a Windows
  // error number, not an HRESULT).
  /* 20 */ virtual uint32_t AbortBackgroundScan(uint32_t timeoutMs, uint32_t ignored) = 0;
  /* 21 */ virtual HRESULT RegisterMonitorFolder(const WCHAR* path, uint32_t a2, uint32_t a3) = 0;
  /* 22 */ virtual HRESULT UnRegisterMonitorFolder(const WCHAR* path) = 0;
  /* 23 */ virtual HRESULT ScanMediaEx(const WCHAR* path, IRecordList** out, BOOL commitNow,
                                       uint32_t scanMask, int32_t location) = 0;
  /* 24 */ virtual HRESULT ScanFileList(const WCHAR** files, int32_t count, BOOL videoScene,
                                        BOOL smallThumb, BOOL largeThumb, int32_t location) = 0;
  /* 25 */ virtual HRESULT SetNotificationSink(ScanItemSink* sink) = 0;
  /* 26 */ virtual HRESULT SetCallback(HostCallback fn, void* context) = 0;
  /* 27 */ virtual HRESULT Uninitialize() = 0;
  /* 28 */ virtual HRESULT GetExtensionList(int kind, WCHAR* dst, uint32_t len) = 0;
  /* 29 */ virtual BOOL QueryBackgroundScanStatus() = 0;
  /* 30 */ virtual HRESULT GetVideoDateTimeFormat(int* year, int* month, int* date) = 0;
  /* 31 */ virtual HRESULT ResumeThumbnailScan(uint32_t reserved) = 0;
  /* 32 */ virtual HRESULT PauseThumbnailScan(uint32_t reserved) = 0;
  /* 33 */ virtual HRESULT GetMediaArraysFromResult(IQueryResult* result, uint32_t table,
                                                    int32_t* ids,
                                                    std::vector<std::u16string>* paths,
                                                    int64_t* dates, int32_t* ratings,
                                                    uint32_t* count) = 0;
  /* 34 */ virtual HRESULT GetITunesPlaylistCount(int* count) = 0;
  /* 35 */ virtual HRESULT GetITunesPlaylistInfo(int index, ITunesPlaylistInfo* info) = 0;
  /* 36 */ virtual HRESULT GetITunesPlaylistTrackCount(uint32_t playlistID, int* count) = 0;
  /* 37 */ virtual HRESULT GetITunesTrackInfo(uint32_t playlistID, int index,
                                              ITunesTrackInfo* entry) = 0;
  /* 38 */ virtual HRESULT CreateITunesPlaylist(const WCHAR* name, const WCHAR** paths,
                                                int count) = 0;
  /* 39 */ virtual HRESULT DeleteITunesPlaylist(uint32_t playlistID) = 0;
  /* 40 */ virtual HRESULT LaunchITunes() = 0;
  /* 41 */ virtual int GetITunesStatus() = 0;
  // Returns the registry result (a Windows error number).
  /* 42 */ virtual LONG SetITunesStatus(int status) = 0;
  /* 43 */ virtual HRESULT GetITunesTrackInfos(uint32_t playlistID, int startIndex, int count,
                                               ITunesTrackInfo* entries) = 0;
  /* 44 */ virtual HRESULT StartSearchTask(ISQLQuery* query, DBLocation location,
                                           DBKind kind) = 0;
  /* 45 */ virtual HRESULT CancelSearchTask() = 0;
  /* 46 */ virtual HRESULT WatchingList_GetWatchingList(int mediaType, BOOL* watchAll,
                                                        WCHAR** paths, int* ioCount,
                                                        int maxChars, int* isDefault,
                                                        int* isWin7, int* isCustom) = 0;
  // The same method as IServerControl::SetModulePriority.
  /* 47 */ virtual HRESULT SetModulePriority(uint32_t priority) = 0;
  /* 48 */ virtual HRESULT ResetWatchingListEvent() = 0;
  /* 49 */ virtual HRESULT SetWatchingListEvent() = 0;
  /* 50 */ virtual HRESULT WatchingList_AddDisplayFolder(int mediaType, const WCHAR* path) = 0;
  /* 51 */ virtual HRESULT WatchingList_RemoveDisplayFolder(int mediaType, BOOL clearAll,
                                                            const WCHAR* path) = 0;
  /* 52 */ virtual HRESULT WatchingList_SetWatchingListEx(int mediaType, BOOL watchAll,
                                                          const WCHAR** folders, int count,
                                                          uint32_t isDefault, uint32_t isWin7,
                                                          uint32_t isCustom) = 0;
  /* 53 */ virtual HRESULT GetThumbnailSize(uint32_t kind, uint32_t* width, uint32_t* height) = 0;
  /* 54 */ virtual HRESULT UpdateVideoInfo(const WCHAR* path, int location, uint64_t duration,
                                           uint32_t width, uint32_t height,
                                           uint32_t aspectRatioX, uint32_t aspectRatioY) = 0;
  /* 55 */ virtual HRESULT SetVideoThumbnail(const WCHAR* path, int location, uint32_t flags,
                                             const uint8_t* data, int size, uint64_t modifyDate,
                                             uint32_t resolution) = 0;
  /* 56 */ virtual HRESULT ServiceQueryEx(ISQLQuery* query, const WCHAR* id,
                                          DBLocation location, DBKind kind) = 0;
  /* 57 */ virtual HRESULT ScanFolderEx(const WCHAR* folder, uint32_t reserved1,
                                        uint32_t reserved2, BOOL force, int32_t location) = 0;
  /* 58 */ virtual HRESULT GetLastBackgroundScanFolderSvc(WCHAR* buffer) = 0;
  /* 59 */ virtual uint32_t GetFilterPathCount() = 0;
  // The entry's text, owned by the object; "" past the end.
  /* 60 */ virtual const WCHAR* GetFilterPath(uint32_t index) = 0;
  /* 61 */ virtual HRESULT AddOrUpdateMediaPlayLists(AddedPlayListInfo* entries, int count,
                                                     int* ids) = 0;
  /* 62 */ virtual HRESULT DeleteAddedMediaPlayLists(uint32_t mode, const WCHAR* text) = 0;
  /* 63 */ virtual HRESULT AddOrUpdateMusicTracks(AddedTrackInfo* entries, int count,
                                                  int* ids) = 0;
  /* 64 */ virtual HRESULT DeleteAddedMusicTracks(uint32_t mode, const WCHAR* text) = 0;
  /* 65 */ virtual HRESULT IsITunesInstalled() = 0;
  /* 66 */ virtual BOOL GetSyncITunesXML() = 0;
  /* 67 */ virtual HRESULT SetSyncITunesXML(uint32_t value) = 0;
  /* 68 */ virtual HRESULT GetITunesPlstContentSvc(const WCHAR* playlistPersistentId,
                                                   int startIndex, uint32_t count,
                                                   ITunesTrackInfo* items) = 0;
  /* 69 */ virtual HRESULT BackgroundScan(uint32_t flags, uint32_t scanMask,
                                          uint32_t commitThreshold, uint32_t reserved) = 0;
  /* 70 */ virtual HRESULT SetScanFolders(const WCHAR** music, int nMusic, const WCHAR** picture,
                                          int nPicture, const WCHAR** video, int nVideo,
                                          const WCHAR** extra, int nExtra) = 0;
  /* 71 */ virtual HRESULT ResetScanProgress(const WCHAR** paths, int count) = 0;
  /* 72 */ virtual HRESULT GetLastBackgroundScanFolder(WCHAR* buffer) = 0;
  /* 73 */ virtual HRESULT SetScanningPriority(int priority) = 0;
  /* 74 */ virtual HRESULT PauseBackgroundScan(uint32_t ignored) = 0;
  /* 75 */ virtual HRESULT ResumeBackgroundScan(uint32_t ignored) = 0;
  /* 76 */ virtual int QueryBackgroundScanStatusEx() = 0;
  /* 77 */ virtual HRESULT KickBackgroundScan() = 0;
  /* 78 */ virtual void SetMediaTypeScanCompleted(int mediaType, BOOL value) = 0;
  /* 79 */ virtual HRESULT AsyncQuery(ISQLQuery* query, DBLocation location, DBKind kind,
                                      const WCHAR* queryId, const WCHAR* tag) = 0;
  /* 80 */ virtual HRESULT CancelAsyncQuery(const WCHAR* queryId) = 0;
  /* 81 */ virtual void SetLocalDatabaseMode(uint32_t on) = 0;
  /* 82 */ virtual HRESULT CommitAll() = 0;
  /* 83 */ virtual HRESULT DeleteDatabaseFile(DBLocation location, DBKind kind) = 0;
  /* 84 */ virtual void ResetAllDriveDB() = 0;
  /* 85 */ virtual HRESULT CheckAllTableInDB() = 0;
  /* 86 */ virtual HRESULT ResetAllDB() = 0;
  /* 87 */ virtual HRESULT CreateDatabaseFromTemplate(const WCHAR* destination,
                                                      BOOL overwrite) = 0;
  // buffer must hold 1024 units.
  /* 88 */ virtual HRESULT GetDatabaseFolder(WCHAR* buffer) = 0;
  /* 89 */ virtual BOOL IsPathInWatchingList(int mediaType, const WCHAR* path) = 0;
  /* 90 */ virtual BOOL IsDisplayFolder(int mediaType, const WCHAR* path) = 0;
  /* 91 */ virtual HRESULT ReloadWatchingList(int mediaType) = 0;
  /* 92 */ virtual HRESULT TriggerITunesSync(BOOL rebuild) = 0;
  /* 93 */ virtual HRESULT GetITunesPLSTContent(const WCHAR* playlistPersistentId,
                                                int startIndex, uint32_t count,
                                                ITunesTrackInfo* items) = 0;
  // A MediaType value; 0 for none.
  /* 94 */ virtual uint32_t GetMediaTypeOfFile(const WCHAR* path, BOOL useAdditional,
                                              BOOL checkTRA, BOOL checkM4P) = 0;

 protected:
  ~IAgent() = default;
};

#endif  // QXML_MEDIA_LIBRARY_H_
