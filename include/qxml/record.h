// Records and record lists: the objects in which rows travel between the
// library and its host.
//
// A record (IMediaLibraryRecord) holds the values of one row, or of a row to
// be written, keyed by FieldId, in four kinds: 32-bit, 64-bit, text (UTF-16)
// and blob. A query result (IQueryResult, base IRecordList) is a read-only
// list of records. Both are reference-counted objects of the library; apart
// from the three IUnknown slots their methods are ordinary virtual member
// functions, so a caller must be built on the same object model (this
// header). Slot order is part of the contract: do not reorder.
#ifndef QXML_RECORD_H_
#define QXML_RECORD_H_

#include <cstdint>
#include <vector>

#include "qxml/base.h"

// Address of one database file: -3 the iTunes set, -1 the main set, 0 to 25
// the sets of drives A to Z.
typedef int32_t DBLocation;
// Kind of database file within a set, 0 to 6 (info, small, medium, large,
// album art, video scenes, mini).
typedef uint32_t DBKind;

// One bit per table. A table mask is an OR of these; 0x8000 and the bits
// above 0x200000 name no table.
enum TableFlag : uint32_t {
  TF_PictureInfo = 0x1,
  TF_MusicInfo = 0x2,
  TF_VideoInfo = 0x4,
  TF_PlaylistInfo = 0x8,
  TF_MediaThumbnail = 0x10,
  TF_VideoScene = 0x20,
  TF_MediaPlayListInfo = 0x4000,
  TF_ChannelInfo = 0x40,
  TF_Schedule = 0x80,
  TF_EPGChannelInfo = 0x100,
  TF_EPGOriginalChannelMapping = 0x200,
  TF_EPGCustomizedChannelMapping = 0x400,
  TF_EPGProgram = 0x800,
  TF_EPGConnectInfo = 0x1000,
  TF_EPGLocalProvider = 0x2000,
  TF_ThumbnailAlbumArt = 0x10000,
  TF_ThumbnailSmall = 0x20000,
  TF_ThumbnailMedium = 0x40000,
  TF_ThumbnailLarge = 0x80000,
  TF_ThumbnailMini = 0x100000,
  TF_WatchingList = 0x200000,
};

// Outcome of the last database operation on a record.
enum RecordState : int32_t {
  RS_NEW = -1,      // made, never written
  RS_DELETED = 0,   // deleted
  RS_INSERTED = 1,  // inserted
  RS_UPDATED = 2,   // updated
  RS_QUERIED = 3,   // read from the database by a query
  RS_FAILED = -100  // the last insert, update or delete failed
};

// Global column numbers, unique across all tables. FID_COUNT is the
// pseudo-column of aggregate results ("COUNT"), readable on every record.
// The number, not the position in its table, identifies a column.
enum FieldId : uint32_t {
  FID_COUNT = 1,
  // PictureInfo
  FID_PictureInfo_id = 2,
  FID_PictureInfo_mediaType = 3,
  FID_PictureInfo_mediaName = 4,
  FID_PictureInfo_title = 5,
  FID_PictureInfo_ByTitle = 317,
  FID_PictureInfo_folderPath = 6,
  FID_PictureInfo_mediaFullPath = 7,
  FID_PictureInfo_mediaSize = 8,
  FID_PictureInfo_mediaFormat = 9,
  FID_PictureInfo_mediaRating = 10,
  FID_PictureInfo_mediaDate = 11,
  FID_PictureInfo_mediaAccessDate = 12,
  FID_PictureInfo_mediaModifyDate = 13,
  FID_PictureInfo_modifyYear = 14,
  FID_PictureInfo_modifyMonth = 15,
  FID_PictureInfo_actor = 16,
  FID_PictureInfo_mediaTag = 17,
  FID_PictureInfo_mediaYear = 18,
  FID_PictureInfo_mediaMonth = 19,
  FID_PictureInfo_mediaCategory = 20,
  FID_PictureInfo_isShare = 21,
  FID_PictureInfo_album = 22,
  FID_PictureInfo_cachePath = 23,
  FID_PictureInfo_applyEffect = 24,
  FID_PictureInfo_redoEffect = 25,
  FID_PictureInfo_comment = 26,
  FID_PictureInfo_ResolutionX = 27,
  FID_PictureInfo_ResolutionY = 28,
  FID_PictureInfo_mediaDuration = 29,
  FID_PictureInfo_exifDate = 30,
  FID_PictureInfo_orientation = 31,
  FID_PictureInfo_hasSmallThumbnail = 32,
  FID_PictureInfo_hasLargeThumbnail = 33,
  FID_PictureInfo_isCompleteRecord = 34,
  FID_PictureInfo_isValidPic = 35,
  FID_PictureInfo_CameraInfo = 36,
  FID_PictureInfo_folderName = 37,
  FID_PictureInfo_inWatchingList = 38,
  // MusicInfo
  FID_MusicInfo_id = 39,
  FID_MusicInfo_mediaName = 40,
  FID_MusicInfo_title = 41,
  FID_MusicInfo_byTitle = 42,
  FID_MusicInfo_folderPath = 43,
  FID_MusicInfo_mediaFullPath = 44,
  FID_MusicInfo_mediaSize = 45,
  FID_MusicInfo_mediaFormat = 46,
  FID_MusicInfo_mediaDuration = 47,
  FID_MusicInfo_byDuration = 48,
  FID_MusicInfo_mediaRating = 49,
  FID_MusicInfo_mediaDate = 50,
  FID_MusicInfo_mediaAccessDate = 51,
  FID_MusicInfo_mediaModifyDate = 52,
  FID_MusicInfo_modifyYear = 53,
  FID_MusicInfo_modifyMonth = 54,
  FID_MusicInfo_genre = 55,
  FID_MusicInfo_byGenre = 56,
  FID_MusicInfo_artist = 57,
  FID_MusicInfo_byArtist = 58,
  FID_MusicInfo_mediaComposer = 59,
  FID_MusicInfo_producer = 60,
  FID_MusicInfo_album = 61,
  FID_MusicInfo_byAlbum = 62,
  FID_MusicInfo_mediaAlbumArtist = 63,
  FID_MusicInfo_mediaTag = 64,
  FID_MusicInfo_trackNumber = 65,
  FID_MusicInfo_mediaYear = 66,
  FID_MusicInfo_isShare = 67,
  FID_MusicInfo_isDRMProtected = 68,
  FID_MusicInfo_isCompleteRecord = 69,
  FID_MusicInfo_iTunesDBID = 70,
  FID_MusicInfo_folderName = 71,
  FID_MusicInfo_inWatchingList = 72,
  FID_MusicInfo_albumID = 73,
  FID_MusicInfo_artistID = 74,
  FID_MusicInfo_genreID = 75,
  FID_MusicInfo_rightFlags = 76,
  FID_MusicInfo_persistentID = 77,
  // VideoInfo
  FID_VideoInfo_id = 78,
  FID_VideoInfo_mediaName = 79,
  FID_VideoInfo_title = 80,
  FID_VideoInfo_byTitle = 318,
  FID_VideoInfo_folderPath = 81,
  FID_VideoInfo_mediaFullPath = 82,
  FID_VideoInfo_mediaSize = 83,
  FID_VideoInfo_mediaFormat = 84,
  FID_VideoInfo_mediaDuration = 85,
  FID_VideoInfo_mediaRating = 86,
  FID_VideoInfo_mediaDate = 87,
  FID_VideoInfo_mediaAccessDate = 88,
  FID_VideoInfo_mediaModifyDate = 89,
  FID_VideoInfo_modifyYear = 90,
  FID_VideoInfo_modifyMonth = 91,
  FID_VideoInfo_genre = 92,
  FID_VideoInfo_actor = 93,
  FID_VideoInfo_author = 94,
  FID_VideoInfo_producer = 95,
  FID_VideoInfo_director = 96,
  FID_VideoInfo_mediaTag = 97,
  FID_VideoInfo_mediaYear = 98,
  FID_VideoInfo_mediaMonth = 99,
  FID_VideoInfo_channelName = 100,
  FID_VideoInfo_mediaProgramName = 101,
  FID_VideoInfo_mediaProgramRating = 102,
  FID_VideoInfo_mediaCategory = 103,
  FID_VideoInfo_album = 104,
  FID_VideoInfo_width = 106,
  FID_VideoInfo_height = 107,
  FID_VideoInfo_aspectRatioX = 108,
  FID_VideoInfo_aspectRatioY = 109,
  FID_VideoInfo_orientation = 110,
  FID_VideoInfo_comment = 111,
  FID_VideoInfo_isShare = 105,
  FID_VideoInfo_isMovie = 112,
  FID_VideoInfo_isRecordedTV = 113,
  FID_VideoInfo_isCompleteRecord = 114,
  FID_VideoInfo_folderName = 115,
  FID_VideoInfo_inWatchingList = 116,
  // PlaylistInfo
  FID_PlaylistInfo_id = 133,
  FID_PlaylistInfo_Type = 134,
  FID_PlaylistInfo_mediaName = 135,
  FID_PlaylistInfo_mediaCount = 136,
  FID_PlaylistInfo_mediaEntry = 137,
  FID_PlaylistInfo_isShare = 138,
  FID_PlaylistInfo_mediaDate = 139,
  FID_PlaylistInfo_mediaModifyDate = 140,
  FID_PlaylistInfo_mediaSize = 141,
  FID_PlaylistInfo_MediaThumbnailPath = 142,
  // MediaPlayListInfo
  FID_MediaPlayListInfo_id = 117,
  FID_MediaPlayListInfo_mediaName = 118,
  FID_MediaPlayListInfo_folderPath = 119,
  FID_MediaPlayListInfo_mediaFullPath = 120,
  FID_MediaPlayListInfo_mediaCount = 121,
  FID_MediaPlayListInfo_mediaModifyDate = 122,
  FID_MediaPlayListInfo_photoCount = 123,
  FID_MediaPlayListInfo_musicCount = 124,
  FID_MediaPlayListInfo_videoCount = 125,
  FID_MediaPlayListInfo_othersCount = 126,
  FID_MediaPlayListInfo_IsQXPlaylist = 127,
  FID_MediaPlayListInfo_title = 128,
  FID_MediaPlayListInfo_byTitle = 129,
  FID_MediaPlayListInfo_inPictureWatchingList = 130,
  FID_MediaPlayListInfo_inMusicWatchingList = 131,
  FID_MediaPlayListInfo_inVideoWatchingList = 132,
  // MediaThumbnail
  FID_MediaThumbnail_ThumbnailID = 143,
  FID_MediaThumbnail_mediaFullPath = 144,
  FID_MediaThumbnail_resolution = 145,
  FID_MediaThumbnail_thumbnail = 146,
  FID_MediaThumbnail_largeThumbnail = 147,
  // VideoScene
  FID_VideoScene_id = 148,
  FID_VideoScene_mediaFullPath = 149,
  FID_VideoScene_resolution = 150,
  FID_VideoScene_scenePTS = 151,
  FID_VideoScene_tag = 152,
  FID_VideoScene_thumbnail = 153,
  FID_VideoScene_mediaModifyDate = 154,
  FID_VideoScene_recordTimeStamp = 155,
  // ChannelInfo
  FID_ChannelInfo_ID = 156,
  FID_ChannelInfo_ComposedID = 157,
  FID_ChannelInfo_ClassType = 158,
  FID_ChannelInfo_VideoDev = 159,
  FID_ChannelInfo_ChannelName = 160,
  FID_ChannelInfo_ChannelNum = 161,
  FID_ChannelInfo_CNICode0 = 162,
  FID_ChannelInfo_CNICode1 = 163,
  FID_ChannelInfo_CNICode2 = 164,
  FID_ChannelInfo_CNICode3 = 165,
  FID_ChannelInfo_ServiceID = 166,
  FID_ChannelInfo_TSID = 167,
  FID_ChannelInfo_OriNetworkID = 168,
  FID_ChannelInfo_PhysicalCh = 169,
  FID_ChannelInfo_MajorCh = 170,
  FID_ChannelInfo_MinorCh = 171,
  // Schedule
  FID_Schedule_ID = 172,
  FID_Schedule_ScheduleType = 173,
  FID_Schedule_StartTime = 174,
  FID_Schedule_EndTime = 175,
  FID_Schedule_RepeatMode = 176,
  FID_Schedule_Priority = 177,
  FID_Schedule_Enable = 178,
  FID_Schedule_Status = 179,
  FID_Schedule_VideoDev = 180,
  FID_Schedule_AudioDev = 181,
  FID_Schedule_CountryCode = 182,
  FID_Schedule_TuningSpace = 183,
  FID_Schedule_Channel = 184,
  FID_Schedule_AnalogInputType = 185,
  FID_Schedule_AnalogCrossBarInputTypeIndex = 186,
  FID_Schedule_TVFormat = 187,
  FID_Schedule_AnalogAudioModeIndex = 188,
  FID_Schedule_Quality = 189,
  FID_Schedule_FilePath = 190,
  FID_Schedule_ChannelName = 191,
  FID_Schedule_SubTitle = 192,
  FID_Schedule_ProgramName = 193,
  FID_Schedule_EPGStartTime = 194,
  FID_Schedule_EPGEndTime = 195,
  FID_Schedule_EPGSource = 196,
  FID_Schedule_EPGQXMLID = 197,
  FID_Schedule_EPGSignalType = 198,
  FID_Schedule_EPGSignal = 199,
  FID_Schedule_EPGProvider = 200,
  FID_Schedule_SeriesNum = 201,
  FID_Schedule_SerialID = 202,
  // EPGChannelInfo
  FID_EPGChannelInfo_ID = 203,
  FID_EPGChannelInfo_Provider = 204,
  FID_EPGChannelInfo_SignalType = 205,
  FID_EPGChannelInfo_ChannelName = 206,
  FID_EPGChannelInfo_ChannelNum = 207,
  FID_EPGChannelInfo_CNICode0 = 208,
  FID_EPGChannelInfo_CNICode1 = 209,
  FID_EPGChannelInfo_CNICode2 = 210,
  FID_EPGChannelInfo_CNICode3 = 211,
  // EPGOriginalChannelMapping
  FID_EPGOriginalChannelMapping_ID = 212,
  FID_EPGOriginalChannelMapping_Provider = 213,
  FID_EPGOriginalChannelMapping_SignalType = 214,
  FID_EPGOriginalChannelMapping_ChannelName = 215,
  FID_EPGOriginalChannelMapping_ChannelNum = 216,
  // EPGCustomizedChannelMapping
  FID_EPGCustomizedChannelMapping_ID = 217,
  FID_EPGCustomizedChannelMapping_Provider = 218,
  FID_EPGCustomizedChannelMapping_SignalType = 219,
  FID_EPGCustomizedChannelMapping_ChannelName = 220,
  FID_EPGCustomizedChannelMapping_ChannelNum = 221,
  // EPGProgram
  FID_EPGProgram_ID = 222,
  FID_EPGProgram_ComposedID = 223,
  FID_EPGProgram_ClassType = 224,
  FID_EPGProgram_ChannelName = 225,
  FID_EPGProgram_ChannelNum = 226,
  FID_EPGProgram_StartTime = 227,
  FID_EPGProgram_EndTime = 228,
  FID_EPGProgram_Title = 229,
  FID_EPGProgram_Category = 230,
  FID_EPGProgram_Genre = 231,
  FID_EPGProgram_LastUpdateTime = 232,
  FID_EPGProgram_EpisodeTitle = 233,
  FID_EPGProgram_EpisodeNum = 234,
  FID_EPGProgram_StartRating = 235,
  FID_EPGProgram_TVRating = 236,
  FID_EPGProgram_Topic = 237,
  FID_EPGProgram_AudioMode = 238,
  FID_EPGProgram_Country = 239,
  FID_EPGProgram_Year = 240,
  FID_EPGProgram_Presenter = 241,
  FID_EPGProgram_StudioGuest = 242,
  FID_EPGProgram_Director = 243,
  FID_EPGProgram_Actor = 244,
  FID_EPGProgram_LongInfo = 245,
  FID_EPGProgram_ShortInfo = 246,
  FID_EPGProgram_ImagePath = 247,
  FID_EPGProgram_Is_Episode = 248,
  FID_EPGProgram_Is_PrimeTime = 249,
  FID_EPGProgram_Is_Monochrone = 250,
  FID_EPGProgram_Is_Bilingual = 251,
  FID_EPGProgram_Is_Subtitle = 252,
  FID_EPGProgram_Is_Encrypted = 253,
  FID_EPGProgram_Is_BlindProgram = 254,
  FID_EPGProgram_Is_Recommendation = 255,
  FID_EPGProgram_Is_LiveProgram = 256,
  FID_EPGProgram_Is_Dolby = 257,
  FID_EPGProgram_Is_WideScreen = 258,
  FID_EPGProgram_Is_RepeatProgram = 259,
  // EPGConnectInfo
  FID_EPGConnectInfo_ID = 260,
  FID_EPGConnectInfo_ExpiryTime = 261,
  FID_EPGConnectInfo_Country = 262,
  FID_EPGConnectInfo_Package = 263,
  FID_EPGConnectInfo_KeyType = 264,
  FID_EPGConnectInfo_LogoPath1 = 265,
  FID_EPGConnectInfo_LogoPath2 = 266,
  // EPGLocalProvider
  FID_EPGLocalProvider_ID = 267,
  FID_EPGLocalProvider_LocalProviderID = 268,
  FID_EPGLocalProvider_City = 269,
  FID_EPGLocalProvider_ServiceType = 270,
  FID_EPGLocalProvider_LongInfo = 271,
  FID_EPGLocalProvider_Provider = 272,
  // ThumbnailAlbumArt
  FID_ThumbnailAlbumArt_ThumbnailID = 273,
  FID_ThumbnailAlbumArt_mediaType = 274,
  FID_ThumbnailAlbumArt_albumName = 275,
  FID_ThumbnailAlbumArt_resolution = 276,
  FID_ThumbnailAlbumArt_mediaModifyDate = 277,
  FID_ThumbnailAlbumArt_thumbnail = 278,
  FID_ThumbnailAlbumArt_recordTimeStamp = 279,
  FID_ThumbnailAlbumArt_albumAndArtist = 280,
  // ThumbnailSmall
  FID_ThumbnailSmall_ThumbnailID = 281,
  FID_ThumbnailSmall_mediaType = 282,
  FID_ThumbnailSmall_mediaFullPath = 283,
  FID_ThumbnailSmall_resolution = 284,
  FID_ThumbnailSmall_mediaModifyDate = 285,
  FID_ThumbnailSmall_thumbnail = 286,
  FID_ThumbnailSmall_recordTimeStamp = 287,
  FID_ThumbnailSmall_isExif = 288,
  // ThumbnailMedium
  FID_ThumbnailMedium_ThumbnailID = 289,
  FID_ThumbnailMedium_mediaType = 290,
  FID_ThumbnailMedium_mediaFullPath = 291,
  FID_ThumbnailMedium_resolution = 292,
  FID_ThumbnailMedium_mediaModifyDate = 293,
  FID_ThumbnailMedium_thumbnail = 294,
  FID_ThumbnailMedium_recordTimeStamp = 295,
  // ThumbnailLarge
  FID_ThumbnailLarge_ThumbnailID = 296,
  FID_ThumbnailLarge_mediaType = 297,
  FID_ThumbnailLarge_mediaFullPath = 298,
  FID_ThumbnailLarge_resolution = 299,
  FID_ThumbnailLarge_mediaModifyDate = 300,
  FID_ThumbnailLarge_thumbnail = 301,
  FID_ThumbnailLarge_recordTimeStamp = 302,
  // ThumbnailMini
  FID_ThumbnailMini_ThumbnailID = 303,
  FID_ThumbnailMini_mediaType = 304,
  FID_ThumbnailMini_mediaFullPath = 305,
  FID_ThumbnailMini_resolution = 306,
  FID_ThumbnailMini_mediaModifyDate = 307,
  FID_ThumbnailMini_thumbnail = 308,
  FID_ThumbnailMini_recordTimeStamp = 309,
  // WatchingList
  FID_WatchingList_id = 310,
  FID_WatchingList_mediaType = 311,
  FID_WatchingList_folderPath = 312,
  FID_WatchingList_AlreadyScanned = 313,
  FID_WatchingList_IsDefault = 314,
  FID_WatchingList_IsWin7 = 315,
  FID_WatchingList_IsCustom = 316,
};

// {00797F83-19CD-4452-8E98-3607D95D44C9}
inline constexpr IID IID_IMediaLibraryRecord = {
    0x00797F83, 0x19CD, 0x4452, {0x8E, 0x98, 0x36, 0x07, 0xD9, 0x5D, 0x44, 0xC9}};
// {F4195E8A-150D-4B67-A30F-D81441454412}
inline constexpr IID IID_IQueryResult = {
    0xF4195E8A, 0x150D, 0x4B67, {0xA3, 0x0F, 0xD8, 0x14, 0x41, 0x45, 0x44, 0x12}};

// One row of one table (normally one TableFlag; rows read by a query carry
// the query's flag). Not thread-safe: one thread fills a record, then hands
// it over. Pointers handed out by the getters and enumerations point into
// the record and stay valid until that field is set again or the record is
// destroyed.
//
// Result codes: QXML_E_FIELD_NOT_ALLOWED (0x80320066) for a field that none
// of the record's tables has, or that a setter may not write (COUNT, the key
// columns, a null pointer); QXML_E_FIELD_NOT_SET (0x80320064) for a field the
// record holds no value of the getter's kind for; E_OUTOFMEMORY.
class IMediaLibraryRecord : public IUnknown {
 public:
  // 3: the table mask given at creation.
  virtual DWORD GetTableFlag() = 0;
  // 4-7: typed getters. The text getter hands out the record's buffer and its
  // length plus one (the NUL counted); the blob getter the record's buffer
  // and its byte count.
  virtual HRESULT GetFieldValue_DWORD(DWORD fieldId, DWORD* value) = 0;
  virtual HRESULT GetFieldValue_INT64(DWORD fieldId, uint64_t* value) = 0;
  virtual HRESULT GetFieldValue_WSTR(DWORD fieldId, const WCHAR** text, DWORD* cchWithNul) = 0;
  virtual HRESULT GetFieldValue_BLOB(DWORD fieldId, BYTE** data, DWORD* size) = 0;
  // 8-11: typed setters; they copy the value. COUNT and the key columns
  // (_id, ThumbnailID, ID) are refused. The text setter takes the text up to
  // its NUL and never reads more than cchWithNul units (the length plus one):
  // a text without a NUL among them is refused with E_INVALIDARG, never cut.
  // The blob setter accepts NULL data with size 0 (a zero-length blob). A
  // field whose table the record has is marked written even when a later
  // check refuses the value.
  virtual HRESULT SetFieldValue_DWORD(DWORD fieldId, DWORD value) = 0;
  virtual HRESULT SetFieldValue_INT64(DWORD fieldId, uint64_t value) = 0;
  virtual HRESULT SetFieldValue_WSTR(DWORD fieldId, const WCHAR* text, DWORD cchWithNul) = 0;
  virtual HRESULT SetFieldValue_BLOB(DWORD fieldId, const BYTE* data, DWORD size) = 0;
  // 12: a RecordState value.
  virtual int32_t GetRecordState() = 0;
  // 13-14: the kind of database file the record is meant for (0 until set).
  virtual DBKind GetDBKind() = 0;
  virtual HRESULT SetDBKind(DBKind kind) = 0;
  // 15-18: append every field of the kind, in ascending FieldId order, to the
  // caller's lists (never cleared by the record). Always S_OK.
  virtual HRESULT GetDWORDFields(std::vector<DWORD>* ids, std::vector<DWORD>* values) = 0;
  virtual HRESULT GetINT64Fields(std::vector<DWORD>* ids, std::vector<uint64_t>* values) = 0;
  virtual HRESULT GetStringFields(std::vector<DWORD>* ids, std::vector<const WCHAR*>* texts,
                                  std::vector<DWORD>* cchWithNul) = 0;
  virtual HRESULT GetBlobFields(std::vector<DWORD>* ids, std::vector<BYTE*>* data,
                                std::vector<DWORD>* sizes) = 0;
  // 19-22: byte total and count of the fields of a kind: 4 per 32-bit field,
  // 8 per 64-bit field, 2 x length + 2 per text, the sizes for blobs.
  virtual HRESULT GetDWORDFieldsSize(DWORD* bytes, DWORD* count) = 0;
  virtual HRESULT GetINT64FieldsSize(DWORD* bytes, DWORD* count) = 0;
  virtual HRESULT GetStringFieldsSize(DWORD* bytes, DWORD* count) = 0;
  virtual HRESULT GetBlobFieldsSize(DWORD* bytes, DWORD* count) = 0;
  // 23: sets a 32-bit value without the COUNT and key checks of slot 8.
  virtual HRESULT SetFieldValue_DWORD_Any(DWORD fieldId, DWORD value) = 0;
};

// A read-only list of records; it holds one reference on each.
class IRecordList : public IUnknown {
 public:
  // 3: S_OK and the number of records (0 when empty).
  virtual HRESULT GetCount(DWORD* count) = 0;
  // 4: S_OK and the record at index with a reference added for the caller;
  // E_FAIL (output untouched) when index is not below the count.
  virtual HRESULT GetItem(DWORD index, IMediaLibraryRecord** record) = 0;
};

// What a query hands back; same slots as IRecordList.
class IQueryResult : public IRecordList {};

#endif  // QXML_RECORD_H_
