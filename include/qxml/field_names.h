// The names of the catalogue's tables and columns, for hosts that build
// records or print rows by name (a command line, a script binding). The
// library itself knows columns by FieldId and tables by TableFlag
// (qxml/record.h); this header adds their text names, the kind of value a
// column's record field holds and the kind of database file that keeps a
// table's rows. Constant data, header-only: nothing to link.
//
// Names are exact: case and trailing blanks count ("VideoDev " of
// Schedule). Each FieldId belongs to one table. FID_COUNT, the pseudo-column
// of aggregate results, is named "COUNT" and belongs to no table.
#ifndef QXML_FIELD_NAMES_H_
#define QXML_FIELD_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "qxml/record.h"

// The record field kind of a column: which getter and setter carry it.
enum class FieldKind : uint8_t { kDword, kInt64, kText, kBlob };

// One row of the per-table column arrays below. It is an aggregate filled by position, so the
// members must stay in the order id, name, kind; a new member belongs at the end, where the
// existing rows would leave it zero-initialised.
struct FieldNameInfo {
  // FindFieldById stops at the first equal id over all tables, so an id used in two rows would
  // make the later row unreachable by id.
  uint32_t fieldId;  // FieldId
  // Points to a string literal, so it lives as long as the program and is not freed. It must not
  // be NULL: FindFieldByName compares it with a string_view, which reads up to the terminating
  // zero.
  const char* name;
  // Set by hand for each row, and the compiler accepts any of the four kinds. When a column
  // changes its type, this value has to change with it, or hosts that choose a getter by it will
  // pick the wrong one.
  FieldKind kind;
};

// One row of kTableNames. It owns nothing: name and fields point to constant data of static
// lifetime, so a copy of the struct is cheap and its pointers stay valid.
struct TableNameInfo {
  // Exactly one bit, distinct for each table. kAllTableFlags ORs these values and FindTableByFlag
  // compares them whole, so a row holding two bits would be found only by that same pair.
  uint32_t flag;  // TableFlag
  const char* name;
  // Kind 0 is shared by six tables: PictureInfo, MusicInfo, VideoInfo, PlaylistInfo,
  // MediaPlayListInfo and WatchingList. Kinds 1 to 6 hold one table each, so a kind above 0
  // identifies a table but kind 0 does not. The type is signed for the sake of -1; test for it
  // before converting to DBKind.
  int32_t dbKind;               // the DBKind of the file that keeps the rows; -1 none
  // The array decays to a pointer here and loses its length, which is why fieldCount travels
  // beside it.
  const FieldNameInfo* fields;  // in the table's column order
  // Taken with std::size from the same array as fields, so adding a column row needs no edit here.
  // Pairing it with another array's size would make the lookups read past the end or miss the last
  // columns.
  size_t fieldCount;
};

// The lookups below do not know this name, because no row of kTableNames carries it. A host that
// accepts or prints aggregate columns has to compare with this constant, or with FID_COUNT, before
// it calls FindFieldByName or FindFieldById.
inline constexpr char kCountFieldName[] = "COUNT";

// Some spellings and kinds differ from the sibling tables. The sort title is "ByTitle" here but
// "byTitle" in MusicInfo and VideoInfo; ResolutionX and ResolutionY are text, while VideoInfo
// keeps width and height as numbers; exifDate is text, while the three media dates are 64-bit
// integers.
inline constexpr FieldNameInfo kPictureInfoFieldNames[] = {
    {FID_PictureInfo_id, "_id", FieldKind::kDword},
    {FID_PictureInfo_mediaType, "mediaType", FieldKind::kDword},
    {FID_PictureInfo_mediaName, "mediaName", FieldKind::kText},
    {FID_PictureInfo_title, "title", FieldKind::kText},
    {FID_PictureInfo_ByTitle, "ByTitle", FieldKind::kText},
    {FID_PictureInfo_folderPath, "folderPath", FieldKind::kText},
    {FID_PictureInfo_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_PictureInfo_mediaSize, "mediaSize", FieldKind::kInt64},
    {FID_PictureInfo_mediaFormat, "mediaFormat", FieldKind::kText},
    {FID_PictureInfo_mediaRating, "mediaRating", FieldKind::kDword},
    {FID_PictureInfo_mediaDate, "mediaDate", FieldKind::kInt64},
    {FID_PictureInfo_mediaAccessDate, "mediaAccessDate", FieldKind::kInt64},
    {FID_PictureInfo_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_PictureInfo_modifyYear, "modifyYear", FieldKind::kDword},
    {FID_PictureInfo_modifyMonth, "modifyMonth", FieldKind::kDword},
    {FID_PictureInfo_actor, "actor", FieldKind::kText},
    {FID_PictureInfo_mediaTag, "mediaTag", FieldKind::kText},
    {FID_PictureInfo_mediaYear, "mediaYear", FieldKind::kDword},
    {FID_PictureInfo_mediaMonth, "mediaMonth", FieldKind::kDword},
    {FID_PictureInfo_mediaCategory, "mediaCategory", FieldKind::kText},
    {FID_PictureInfo_isShare, "isShare", FieldKind::kDword},
    {FID_PictureInfo_album, "album", FieldKind::kText},
    {FID_PictureInfo_cachePath, "cachePath", FieldKind::kText},
    {FID_PictureInfo_applyEffect, "applyEffect", FieldKind::kDword},
    {FID_PictureInfo_redoEffect, "redoEffect", FieldKind::kDword},
    {FID_PictureInfo_comment, "comment", FieldKind::kText},
    {FID_PictureInfo_ResolutionX, "ResolutionX", FieldKind::kText},
    {FID_PictureInfo_ResolutionY, "ResolutionY", FieldKind::kText},
    {FID_PictureInfo_mediaDuration, "mediaDuration", FieldKind::kInt64},
    {FID_PictureInfo_exifDate, "exifDate", FieldKind::kText},
    {FID_PictureInfo_orientation, "orientation", FieldKind::kDword},
    {FID_PictureInfo_hasSmallThumbnail, "hasSmallThumbnail", FieldKind::kDword},
    {FID_PictureInfo_hasLargeThumbnail, "hasLargeThumbnail", FieldKind::kDword},
    {FID_PictureInfo_isCompleteRecord, "isCompleteRecord", FieldKind::kDword},
    {FID_PictureInfo_isValidPic, "isValidPic", FieldKind::kDword},
    {FID_PictureInfo_CameraInfo, "CameraInfo", FieldKind::kText},
    {FID_PictureInfo_folderName, "folderName", FieldKind::kText},
    {FID_PictureInfo_inWatchingList, "inWatchingList", FieldKind::kDword},
};
// The "by" columns follow the kind of the column they accompany: byTitle, byGenre, byArtist and
// byAlbum are text, but byDuration is a 64-bit integer like mediaDuration. An ID suffix does not
// imply a number: albumID, artistID, genreID and persistentID are text, whereas iTunesDBID is a
// dword. Unlike pictures and videos, music has no mediaMonth column.
inline constexpr FieldNameInfo kMusicInfoFieldNames[] = {
    {FID_MusicInfo_id, "_id", FieldKind::kDword},
    {FID_MusicInfo_mediaName, "mediaName", FieldKind::kText},
    {FID_MusicInfo_title, "title", FieldKind::kText},
    {FID_MusicInfo_byTitle, "byTitle", FieldKind::kText},
    {FID_MusicInfo_folderPath, "folderPath", FieldKind::kText},
    {FID_MusicInfo_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_MusicInfo_mediaSize, "mediaSize", FieldKind::kInt64},
    {FID_MusicInfo_mediaFormat, "mediaFormat", FieldKind::kText},
    {FID_MusicInfo_mediaDuration, "mediaDuration", FieldKind::kInt64},
    {FID_MusicInfo_byDuration, "byDuration", FieldKind::kInt64},
    {FID_MusicInfo_mediaRating, "mediaRating", FieldKind::kDword},
    {FID_MusicInfo_mediaDate, "mediaDate", FieldKind::kInt64},
    {FID_MusicInfo_mediaAccessDate, "mediaAccessDate", FieldKind::kInt64},
    {FID_MusicInfo_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_MusicInfo_modifyYear, "modifyYear", FieldKind::kDword},
    {FID_MusicInfo_modifyMonth, "modifyMonth", FieldKind::kDword},
    {FID_MusicInfo_genre, "genre", FieldKind::kText},
    {FID_MusicInfo_byGenre, "byGenre", FieldKind::kText},
    {FID_MusicInfo_artist, "artist", FieldKind::kText},
    {FID_MusicInfo_byArtist, "byArtist", FieldKind::kText},
    {FID_MusicInfo_mediaComposer, "mediaComposer", FieldKind::kText},
    {FID_MusicInfo_producer, "producer", FieldKind::kText},
    {FID_MusicInfo_album, "album", FieldKind::kText},
    {FID_MusicInfo_byAlbum, "byAlbum", FieldKind::kText},
    {FID_MusicInfo_mediaAlbumArtist, "mediaAlbumArtist", FieldKind::kText},
    {FID_MusicInfo_mediaTag, "mediaTag", FieldKind::kText},
    {FID_MusicInfo_trackNumber, "trackNumber", FieldKind::kDword},
    {FID_MusicInfo_mediaYear, "mediaYear", FieldKind::kDword},
    {FID_MusicInfo_isShare, "isShare", FieldKind::kDword},
    {FID_MusicInfo_isDRMProtected, "isDRMProtected", FieldKind::kDword},
    {FID_MusicInfo_isCompleteRecord, "isCompleteRecord", FieldKind::kDword},
    {FID_MusicInfo_iTunesDBID, "iTunesDBID", FieldKind::kDword},
    {FID_MusicInfo_folderName, "folderName", FieldKind::kText},
    {FID_MusicInfo_inWatchingList, "inWatchingList", FieldKind::kDword},
    {FID_MusicInfo_albumID, "albumID", FieldKind::kText},
    {FID_MusicInfo_artistID, "artistID", FieldKind::kText},
    {FID_MusicInfo_genreID, "genreID", FieldKind::kText},
    {FID_MusicInfo_rightFlags, "rightFlags", FieldKind::kDword},
    {FID_MusicInfo_persistentID, "persistentID", FieldKind::kText},
};
// Only the title has a "by" companion here, so names such as "byGenre" that work for MusicInfo
// give NULL for this table. The size, the duration and the three media dates are 64-bit; width,
// height and both aspect-ratio parts are dwords.
inline constexpr FieldNameInfo kVideoInfoFieldNames[] = {
    {FID_VideoInfo_id, "_id", FieldKind::kDword},
    {FID_VideoInfo_mediaName, "mediaName", FieldKind::kText},
    {FID_VideoInfo_title, "title", FieldKind::kText},
    {FID_VideoInfo_byTitle, "byTitle", FieldKind::kText},
    {FID_VideoInfo_folderPath, "folderPath", FieldKind::kText},
    {FID_VideoInfo_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_VideoInfo_mediaSize, "mediaSize", FieldKind::kInt64},
    {FID_VideoInfo_mediaFormat, "mediaFormat", FieldKind::kText},
    {FID_VideoInfo_mediaDuration, "mediaDuration", FieldKind::kInt64},
    {FID_VideoInfo_mediaRating, "mediaRating", FieldKind::kDword},
    {FID_VideoInfo_mediaDate, "mediaDate", FieldKind::kInt64},
    {FID_VideoInfo_mediaAccessDate, "mediaAccessDate", FieldKind::kInt64},
    {FID_VideoInfo_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_VideoInfo_modifyYear, "modifyYear", FieldKind::kDword},
    {FID_VideoInfo_modifyMonth, "modifyMonth", FieldKind::kDword},
    {FID_VideoInfo_genre, "genre", FieldKind::kText},
    {FID_VideoInfo_actor, "actor", FieldKind::kText},
    {FID_VideoInfo_author, "author", FieldKind::kText},
    {FID_VideoInfo_producer, "producer", FieldKind::kText},
    {FID_VideoInfo_director, "director", FieldKind::kText},
    {FID_VideoInfo_mediaTag, "mediaTag", FieldKind::kText},
    {FID_VideoInfo_mediaYear, "mediaYear", FieldKind::kDword},
    {FID_VideoInfo_mediaMonth, "mediaMonth", FieldKind::kDword},
    {FID_VideoInfo_channelName, "channelName", FieldKind::kText},
    {FID_VideoInfo_mediaProgramName, "mediaProgramName", FieldKind::kText},
    {FID_VideoInfo_mediaProgramRating, "mediaProgramRating", FieldKind::kDword},
    {FID_VideoInfo_mediaCategory, "mediaCategory", FieldKind::kText},
    {FID_VideoInfo_album, "album", FieldKind::kText},
    {FID_VideoInfo_width, "width", FieldKind::kDword},
    {FID_VideoInfo_height, "height", FieldKind::kDword},
    {FID_VideoInfo_aspectRatioX, "aspectRatioX", FieldKind::kDword},
    {FID_VideoInfo_aspectRatioY, "aspectRatioY", FieldKind::kDword},
    {FID_VideoInfo_orientation, "orientation", FieldKind::kDword},
    {FID_VideoInfo_comment, "comment", FieldKind::kText},
    {FID_VideoInfo_isShare, "isShare", FieldKind::kDword},
    {FID_VideoInfo_isMovie, "isMovie", FieldKind::kDword},
    {FID_VideoInfo_isRecordedTV, "isRecordedTV", FieldKind::kDword},
    {FID_VideoInfo_isCompleteRecord, "isCompleteRecord", FieldKind::kDword},
    {FID_VideoInfo_folderName, "folderName", FieldKind::kText},
    {FID_VideoInfo_inWatchingList, "inWatchingList", FieldKind::kDword},
};
// Not to be confused with MediaPlayListInfo, whose name has a capital L and whose columns differ.
// Capitals are mixed within this table too: "Type" and "MediaThumbnailPath" start with one, the
// other names do not.
inline constexpr FieldNameInfo kPlaylistInfoFieldNames[] = {
    {FID_PlaylistInfo_id, "_id", FieldKind::kDword},
    {FID_PlaylistInfo_Type, "Type", FieldKind::kDword},
    {FID_PlaylistInfo_mediaName, "mediaName", FieldKind::kText},
    {FID_PlaylistInfo_mediaCount, "mediaCount", FieldKind::kDword},
    {FID_PlaylistInfo_mediaEntry, "mediaEntry", FieldKind::kText},
    {FID_PlaylistInfo_isShare, "isShare", FieldKind::kDword},
    {FID_PlaylistInfo_mediaDate, "mediaDate", FieldKind::kInt64},
    {FID_PlaylistInfo_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_PlaylistInfo_mediaSize, "mediaSize", FieldKind::kInt64},
    {FID_PlaylistInfo_MediaThumbnailPath, "MediaThumbnailPath", FieldKind::kText},
};
// The only table with two blob columns, so code that looks for "the" blob of a thumbnail row must
// choose by name. Its dbKind is -1: it can be named and its columns looked up, but no database
// file kind goes with it.
inline constexpr FieldNameInfo kMediaThumbnailFieldNames[] = {
    {FID_MediaThumbnail_ThumbnailID, "ThumbnailID", FieldKind::kDword},
    {FID_MediaThumbnail_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_MediaThumbnail_resolution, "resolution", FieldKind::kDword},
    {FID_MediaThumbnail_thumbnail, "thumbnail", FieldKind::kBlob},
    {FID_MediaThumbnail_largeThumbnail, "largeThumbnail", FieldKind::kBlob},
};
// The one table that has an "_id" column yet lies outside kind 0; its rows belong to kind 5.
// scenePTS is 64-bit, like the two time columns at the end, so reading it as a dword would use the
// wrong getter.
inline constexpr FieldNameInfo kVideoSceneFieldNames[] = {
    {FID_VideoScene_id, "_id", FieldKind::kDword},
    {FID_VideoScene_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_VideoScene_resolution, "resolution", FieldKind::kDword},
    {FID_VideoScene_scenePTS, "scenePTS", FieldKind::kInt64},
    {FID_VideoScene_tag, "tag", FieldKind::kText},
    {FID_VideoScene_thumbnail, "thumbnail", FieldKind::kBlob},
    {FID_VideoScene_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_VideoScene_recordTimeStamp, "recordTimeStamp", FieldKind::kInt64},
};
// Where the picture, music and video tables have a single inWatchingList, this table has one flag
// for each of the three media types. Code that handles "inWatchingList" generically gets NULL from
// FindFieldByName here and needs the three longer names.
inline constexpr FieldNameInfo kMediaPlayListInfoFieldNames[] = {
    {FID_MediaPlayListInfo_id, "_id", FieldKind::kDword},
    {FID_MediaPlayListInfo_mediaName, "mediaName", FieldKind::kText},
    {FID_MediaPlayListInfo_folderPath, "folderPath", FieldKind::kText},
    {FID_MediaPlayListInfo_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_MediaPlayListInfo_mediaCount, "mediaCount", FieldKind::kDword},
    {FID_MediaPlayListInfo_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_MediaPlayListInfo_photoCount, "photoCount", FieldKind::kDword},
    {FID_MediaPlayListInfo_musicCount, "musicCount", FieldKind::kDword},
    {FID_MediaPlayListInfo_videoCount, "videoCount", FieldKind::kDword},
    {FID_MediaPlayListInfo_othersCount, "othersCount", FieldKind::kDword},
    {FID_MediaPlayListInfo_IsQXPlaylist, "IsQXPlaylist", FieldKind::kDword},
    {FID_MediaPlayListInfo_title, "title", FieldKind::kText},
    {FID_MediaPlayListInfo_byTitle, "byTitle", FieldKind::kText},
    {FID_MediaPlayListInfo_inPictureWatchingList, "inPictureWatchingList", FieldKind::kDword},
    {FID_MediaPlayListInfo_inMusicWatchingList, "inMusicWatchingList", FieldKind::kDword},
    {FID_MediaPlayListInfo_inVideoWatchingList, "inVideoWatchingList", FieldKind::kDword},
};
// From here on, several tables name their row number "ID" rather than "_id". The lookup is exact,
// so a host that assumes "_id" for each table finds nothing here. ComposedID is text, although ID
// itself is a dword.
inline constexpr FieldNameInfo kChannelInfoFieldNames[] = {
    {FID_ChannelInfo_ID, "ID", FieldKind::kDword},
    {FID_ChannelInfo_ComposedID, "ComposedID", FieldKind::kText},
    {FID_ChannelInfo_ClassType, "ClassType", FieldKind::kDword},
    {FID_ChannelInfo_VideoDev, "VideoDev", FieldKind::kText},
    {FID_ChannelInfo_ChannelName, "ChannelName", FieldKind::kText},
    {FID_ChannelInfo_ChannelNum, "ChannelNum", FieldKind::kDword},
    {FID_ChannelInfo_CNICode0, "CNICode0", FieldKind::kDword},
    {FID_ChannelInfo_CNICode1, "CNICode1", FieldKind::kDword},
    {FID_ChannelInfo_CNICode2, "CNICode2", FieldKind::kDword},
    {FID_ChannelInfo_CNICode3, "CNICode3", FieldKind::kDword},
    {FID_ChannelInfo_ServiceID, "ServiceID", FieldKind::kDword},
    {FID_ChannelInfo_TSID, "TSID", FieldKind::kDword},
    {FID_ChannelInfo_OriNetworkID, "OriNetworkID", FieldKind::kDword},
    {FID_ChannelInfo_PhysicalCh, "PhysicalCh", FieldKind::kDword},
    {FID_ChannelInfo_MajorCh, "MajorCh", FieldKind::kDword},
    {FID_ChannelInfo_MinorCh, "MinorCh", FieldKind::kDword},
};
// Two names end in a blank that is part of the name: "VideoDev " and "CountryCode ".
// FindFieldByName with "VideoDev" compares 8 characters with 9 and fails here, while the same text
// succeeds for ChannelInfo. Don't trim these literals, and don't trim user input before the lookup
// without allowing for them.
inline constexpr FieldNameInfo kScheduleFieldNames[] = {
    {FID_Schedule_ID, "ID", FieldKind::kDword},
    {FID_Schedule_ScheduleType, "ScheduleType", FieldKind::kDword},
    {FID_Schedule_StartTime, "StartTime", FieldKind::kInt64},
    {FID_Schedule_EndTime, "EndTime", FieldKind::kInt64},
    {FID_Schedule_RepeatMode, "RepeatMode", FieldKind::kDword},
    {FID_Schedule_Priority, "Priority", FieldKind::kDword},
    {FID_Schedule_Enable, "Enable", FieldKind::kDword},
    {FID_Schedule_Status, "Status", FieldKind::kDword},
    {FID_Schedule_VideoDev, "VideoDev ", FieldKind::kText},
    {FID_Schedule_AudioDev, "AudioDev", FieldKind::kText},
    {FID_Schedule_CountryCode, "CountryCode ", FieldKind::kDword},
    {FID_Schedule_TuningSpace, "TuningSpace", FieldKind::kDword},
    {FID_Schedule_Channel, "Channel", FieldKind::kDword},
    {FID_Schedule_AnalogInputType, "AnalogInputType", FieldKind::kDword},
    {FID_Schedule_AnalogCrossBarInputTypeIndex, "AnalogCrossBarInputTypeIndex", FieldKind::kDword},
    {FID_Schedule_TVFormat, "TVFormat", FieldKind::kDword},
    {FID_Schedule_AnalogAudioModeIndex, "AnalogAudioModeIndex", FieldKind::kDword},
    {FID_Schedule_Quality, "Quality", FieldKind::kDword},
    {FID_Schedule_FilePath, "FilePath", FieldKind::kText},
    {FID_Schedule_ChannelName, "ChannelName", FieldKind::kText},
    {FID_Schedule_SubTitle, "SubTitle", FieldKind::kText},
    {FID_Schedule_ProgramName, "ProgramName", FieldKind::kText},
    {FID_Schedule_EPGStartTime, "EPGStartTime", FieldKind::kInt64},
    {FID_Schedule_EPGEndTime, "EPGEndTime", FieldKind::kInt64},
    {FID_Schedule_EPGSource, "EPGSource", FieldKind::kDword},
    {FID_Schedule_EPGQXMLID, "EPGQXMLID", FieldKind::kDword},
    {FID_Schedule_EPGSignalType, "EPGSignalType", FieldKind::kDword},
    {FID_Schedule_EPGSignal, "EPGSignal", FieldKind::kDword},
    {FID_Schedule_EPGProvider, "EPGProvider", FieldKind::kText},
    {FID_Schedule_SeriesNum, "SeriesNum", FieldKind::kDword},
    {FID_Schedule_SerialID, "SerialID", FieldKind::kDword},
};
// Carries the same four CNICode columns as ChannelInfo but no ClassType or ComposedID; Provider
// (text) and SignalType (dword) take their place after the ID.
inline constexpr FieldNameInfo kEPGChannelInfoFieldNames[] = {
    {FID_EPGChannelInfo_ID, "ID", FieldKind::kDword},
    {FID_EPGChannelInfo_Provider, "Provider", FieldKind::kText},
    {FID_EPGChannelInfo_SignalType, "SignalType", FieldKind::kDword},
    {FID_EPGChannelInfo_ChannelName, "ChannelName", FieldKind::kText},
    {FID_EPGChannelInfo_ChannelNum, "ChannelNum", FieldKind::kDword},
    {FID_EPGChannelInfo_CNICode0, "CNICode0", FieldKind::kDword},
    {FID_EPGChannelInfo_CNICode1, "CNICode1", FieldKind::kDword},
    {FID_EPGChannelInfo_CNICode2, "CNICode2", FieldKind::kDword},
    {FID_EPGChannelInfo_CNICode3, "CNICode3", FieldKind::kDword},
};
// Names, kinds and order equal the first five rows of EPGChannelInfo. The ids are still separate,
// since FindFieldById must be able to tell from an id alone which table it belongs to.
inline constexpr FieldNameInfo kEPGOriginalChannelMappingFieldNames[] = {
    {FID_EPGOriginalChannelMapping_ID, "ID", FieldKind::kDword},
    {FID_EPGOriginalChannelMapping_Provider, "Provider", FieldKind::kText},
    {FID_EPGOriginalChannelMapping_SignalType, "SignalType", FieldKind::kDword},
    {FID_EPGOriginalChannelMapping_ChannelName, "ChannelName", FieldKind::kText},
    {FID_EPGOriginalChannelMapping_ChannelNum, "ChannelNum", FieldKind::kDword},
};
// Same names and kinds as the original mapping above, so the FID prefix and the table flag alone
// tell the two apart. A row copied from there without changing its prefix would compile, yet
// FindFieldById would answer with the original table.
inline constexpr FieldNameInfo kEPGCustomizedChannelMappingFieldNames[] = {
    {FID_EPGCustomizedChannelMapping_ID, "ID", FieldKind::kDword},
    {FID_EPGCustomizedChannelMapping_Provider, "Provider", FieldKind::kText},
    {FID_EPGCustomizedChannelMapping_SignalType, "SignalType", FieldKind::kDword},
    {FID_EPGCustomizedChannelMapping_ChannelName, "ChannelName", FieldKind::kText},
    {FID_EPGCustomizedChannelMapping_ChannelNum, "ChannelNum", FieldKind::kDword},
};
// The twelve "Is_" flags keep their underscore and are dwords, not a boolean kind. Names must be
// passed as spelt here, "Is_Monochrone" included. StartTime, EndTime and LastUpdateTime are the
// 64-bit columns; the other columns are dwords or text.
inline constexpr FieldNameInfo kEPGProgramFieldNames[] = {
    {FID_EPGProgram_ID, "ID", FieldKind::kDword},
    {FID_EPGProgram_ComposedID, "ComposedID", FieldKind::kText},
    {FID_EPGProgram_ClassType, "ClassType", FieldKind::kDword},
    {FID_EPGProgram_ChannelName, "ChannelName", FieldKind::kText},
    {FID_EPGProgram_ChannelNum, "ChannelNum", FieldKind::kDword},
    {FID_EPGProgram_StartTime, "StartTime", FieldKind::kInt64},
    {FID_EPGProgram_EndTime, "EndTime", FieldKind::kInt64},
    {FID_EPGProgram_Title, "Title", FieldKind::kText},
    {FID_EPGProgram_Category, "Category", FieldKind::kText},
    {FID_EPGProgram_Genre, "Genre", FieldKind::kText},
    {FID_EPGProgram_LastUpdateTime, "LastUpdateTime", FieldKind::kInt64},
    {FID_EPGProgram_EpisodeTitle, "EpisodeTitle", FieldKind::kText},
    {FID_EPGProgram_EpisodeNum, "EpisodeNum", FieldKind::kDword},
    {FID_EPGProgram_StartRating, "StartRating", FieldKind::kDword},
    {FID_EPGProgram_TVRating, "TVRating", FieldKind::kDword},
    {FID_EPGProgram_Topic, "Topic", FieldKind::kText},
    {FID_EPGProgram_AudioMode, "AudioMode", FieldKind::kDword},
    {FID_EPGProgram_Country, "Country", FieldKind::kText},
    {FID_EPGProgram_Year, "Year", FieldKind::kDword},
    {FID_EPGProgram_Presenter, "Presenter", FieldKind::kText},
    {FID_EPGProgram_StudioGuest, "StudioGuest", FieldKind::kText},
    {FID_EPGProgram_Director, "Director", FieldKind::kText},
    {FID_EPGProgram_Actor, "Actor", FieldKind::kText},
    {FID_EPGProgram_LongInfo, "LongInfo", FieldKind::kText},
    {FID_EPGProgram_ShortInfo, "ShortInfo", FieldKind::kText},
    {FID_EPGProgram_ImagePath, "ImagePath", FieldKind::kText},
    {FID_EPGProgram_Is_Episode, "Is_Episode", FieldKind::kDword},
    {FID_EPGProgram_Is_PrimeTime, "Is_PrimeTime", FieldKind::kDword},
    {FID_EPGProgram_Is_Monochrone, "Is_Monochrone", FieldKind::kDword},
    {FID_EPGProgram_Is_Bilingual, "Is_Bilingual", FieldKind::kDword},
    {FID_EPGProgram_Is_Subtitle, "Is_Subtitle", FieldKind::kDword},
    {FID_EPGProgram_Is_Encrypted, "Is_Encrypted", FieldKind::kDword},
    {FID_EPGProgram_Is_BlindProgram, "Is_BlindProgram", FieldKind::kDword},
    {FID_EPGProgram_Is_Recommendation, "Is_Recommendation", FieldKind::kDword},
    {FID_EPGProgram_Is_LiveProgram, "Is_LiveProgram", FieldKind::kDword},
    {FID_EPGProgram_Is_Dolby, "Is_Dolby", FieldKind::kDword},
    {FID_EPGProgram_Is_WideScreen, "Is_WideScreen", FieldKind::kDword},
    {FID_EPGProgram_Is_RepeatProgram, "Is_RepeatProgram", FieldKind::kDword},
};
// ExpiryTime is the only 64-bit column; KeyType is a dword, and the country, package and logo
// paths are text.
inline constexpr FieldNameInfo kEPGConnectInfoFieldNames[] = {
    {FID_EPGConnectInfo_ID, "ID", FieldKind::kDword},
    {FID_EPGConnectInfo_ExpiryTime, "ExpiryTime", FieldKind::kInt64},
    {FID_EPGConnectInfo_Country, "Country", FieldKind::kText},
    {FID_EPGConnectInfo_Package, "Package", FieldKind::kText},
    {FID_EPGConnectInfo_KeyType, "KeyType", FieldKind::kDword},
    {FID_EPGConnectInfo_LogoPath1, "LogoPath1", FieldKind::kText},
    {FID_EPGConnectInfo_LogoPath2, "LogoPath2", FieldKind::kText},
};
// ID and LocalProviderID are two separate dword columns; neither lookup treats one as an alias of
// the other. Provider is text, as in the other tables that have it.
inline constexpr FieldNameInfo kEPGLocalProviderFieldNames[] = {
    {FID_EPGLocalProvider_ID, "ID", FieldKind::kDword},
    {FID_EPGLocalProvider_LocalProviderID, "LocalProviderID", FieldKind::kDword},
    {FID_EPGLocalProvider_City, "City", FieldKind::kText},
    {FID_EPGLocalProvider_ServiceType, "ServiceType", FieldKind::kDword},
    {FID_EPGLocalProvider_LongInfo, "LongInfo", FieldKind::kText},
    {FID_EPGLocalProvider_Provider, "Provider", FieldKind::kText},
};
// Differs from the four size-named thumbnail tables below in having no mediaFullPath: an album-art
// row carries albumName and albumAndArtist instead. Code that handles the thumbnail tables alike
// therefore has to treat this one apart.
inline constexpr FieldNameInfo kThumbnailAlbumArtFieldNames[] = {
    {FID_ThumbnailAlbumArt_ThumbnailID, "ThumbnailID", FieldKind::kDword},
    {FID_ThumbnailAlbumArt_mediaType, "mediaType", FieldKind::kDword},
    {FID_ThumbnailAlbumArt_albumName, "albumName", FieldKind::kText},
    {FID_ThumbnailAlbumArt_resolution, "resolution", FieldKind::kDword},
    {FID_ThumbnailAlbumArt_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_ThumbnailAlbumArt_thumbnail, "thumbnail", FieldKind::kBlob},
    {FID_ThumbnailAlbumArt_recordTimeStamp, "recordTimeStamp", FieldKind::kInt64},
    {FID_ThumbnailAlbumArt_albumAndArtist, "albumAndArtist", FieldKind::kText},
};
// The first seven columns match the medium, large and mini tables by name, kind and order; isExif
// exists only here, so looking it up in one of the other three returns NULL.
inline constexpr FieldNameInfo kThumbnailSmallFieldNames[] = {
    {FID_ThumbnailSmall_ThumbnailID, "ThumbnailID", FieldKind::kDword},
    {FID_ThumbnailSmall_mediaType, "mediaType", FieldKind::kDword},
    {FID_ThumbnailSmall_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_ThumbnailSmall_resolution, "resolution", FieldKind::kDword},
    {FID_ThumbnailSmall_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_ThumbnailSmall_thumbnail, "thumbnail", FieldKind::kBlob},
    {FID_ThumbnailSmall_recordTimeStamp, "recordTimeStamp", FieldKind::kInt64},
    {FID_ThumbnailSmall_isExif, "isExif", FieldKind::kDword},
};
// Medium, large and mini have identical column names and kinds. Loops over the sizes can use the
// same names with FindFieldByName and a different table, but an id taken from one table must not
// be used for another.
inline constexpr FieldNameInfo kThumbnailMediumFieldNames[] = {
    {FID_ThumbnailMedium_ThumbnailID, "ThumbnailID", FieldKind::kDword},
    {FID_ThumbnailMedium_mediaType, "mediaType", FieldKind::kDword},
    {FID_ThumbnailMedium_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_ThumbnailMedium_resolution, "resolution", FieldKind::kDword},
    {FID_ThumbnailMedium_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_ThumbnailMedium_thumbnail, "thumbnail", FieldKind::kBlob},
    {FID_ThumbnailMedium_recordTimeStamp, "recordTimeStamp", FieldKind::kInt64},
};
// Rows belong to kind 3, so each thumbnail size has a file kind of its own. A column added to one
// size has to be added to the others by hand if generic code is to rely on it.
inline constexpr FieldNameInfo kThumbnailLargeFieldNames[] = {
    {FID_ThumbnailLarge_ThumbnailID, "ThumbnailID", FieldKind::kDword},
    {FID_ThumbnailLarge_mediaType, "mediaType", FieldKind::kDword},
    {FID_ThumbnailLarge_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_ThumbnailLarge_resolution, "resolution", FieldKind::kDword},
    {FID_ThumbnailLarge_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_ThumbnailLarge_thumbnail, "thumbnail", FieldKind::kBlob},
    {FID_ThumbnailLarge_recordTimeStamp, "recordTimeStamp", FieldKind::kInt64},
};
// The last of the sizes in this list but kept in kind 6, not 4, which is album art. Don't derive
// the kind from the position of the table; read dbKind.
inline constexpr FieldNameInfo kThumbnailMiniFieldNames[] = {
    {FID_ThumbnailMini_ThumbnailID, "ThumbnailID", FieldKind::kDword},
    {FID_ThumbnailMini_mediaType, "mediaType", FieldKind::kDword},
    {FID_ThumbnailMini_mediaFullPath, "mediaFullPath", FieldKind::kText},
    {FID_ThumbnailMini_resolution, "resolution", FieldKind::kDword},
    {FID_ThumbnailMini_mediaModifyDate, "mediaModifyDate", FieldKind::kInt64},
    {FID_ThumbnailMini_thumbnail, "thumbnail", FieldKind::kBlob},
    {FID_ThumbnailMini_recordTimeStamp, "recordTimeStamp", FieldKind::kInt64},
};
// Name styles mix here: "_id", "mediaType" and "folderPath" start low, while "AlreadyScanned" and
// the "Is" flags start with a capital. The table stores a folderPath and no mediaFullPath, so path
// lookups written for media rows do not carry over.
inline constexpr FieldNameInfo kWatchingListFieldNames[] = {
    {FID_WatchingList_id, "_id", FieldKind::kDword},
    {FID_WatchingList_mediaType, "mediaType", FieldKind::kDword},
    {FID_WatchingList_folderPath, "folderPath", FieldKind::kText},
    {FID_WatchingList_AlreadyScanned, "AlreadyScanned", FieldKind::kDword},
    {FID_WatchingList_IsDefault, "IsDefault", FieldKind::kDword},
    {FID_WatchingList_IsWin7, "IsWin7", FieldKind::kDword},
    {FID_WatchingList_IsCustom, "IsCustom", FieldKind::kDword},
};
// The 21 tables.
inline constexpr TableNameInfo kTableNames[] = {
    {TF_PictureInfo, "PictureInfo", 0, kPictureInfoFieldNames, std::size(kPictureInfoFieldNames)},
    {TF_MusicInfo, "MusicInfo", 0, kMusicInfoFieldNames, std::size(kMusicInfoFieldNames)},
    {TF_VideoInfo, "VideoInfo", 0, kVideoInfoFieldNames, std::size(kVideoInfoFieldNames)},
    {TF_PlaylistInfo, "PlaylistInfo", 0, kPlaylistInfoFieldNames,
     std::size(kPlaylistInfoFieldNames)},
    {TF_MediaThumbnail, "MediaThumbnail", -1, kMediaThumbnailFieldNames,
     std::size(kMediaThumbnailFieldNames)},
    {TF_VideoScene, "VideoScene", 5, kVideoSceneFieldNames, std::size(kVideoSceneFieldNames)},
    {TF_MediaPlayListInfo, "MediaPlayListInfo", 0, kMediaPlayListInfoFieldNames,
     std::size(kMediaPlayListInfoFieldNames)},
    {TF_ChannelInfo, "ChannelInfo", -1, kChannelInfoFieldNames, std::size(kChannelInfoFieldNames)},
    {TF_Schedule, "Schedule", -1, kScheduleFieldNames, std::size(kScheduleFieldNames)},
    {TF_EPGChannelInfo, "EPGChannelInfo", -1, kEPGChannelInfoFieldNames,
     std::size(kEPGChannelInfoFieldNames)},
    {TF_EPGOriginalChannelMapping, "EPGOriginalChannelMapping", -1,
     kEPGOriginalChannelMappingFieldNames, std::size(kEPGOriginalChannelMappingFieldNames)},
    {TF_EPGCustomizedChannelMapping, "EPGCustomizedChannelMapping", -1,
     kEPGCustomizedChannelMappingFieldNames, std::size(kEPGCustomizedChannelMappingFieldNames)},
    {TF_EPGProgram, "EPGProgram", -1, kEPGProgramFieldNames, std::size(kEPGProgramFieldNames)},
    {TF_EPGConnectInfo, "EPGConnectInfo", -1, kEPGConnectInfoFieldNames,
     std::size(kEPGConnectInfoFieldNames)},
    {TF_EPGLocalProvider, "EPGLocalProvider", -1, kEPGLocalProviderFieldNames,
     std::size(kEPGLocalProviderFieldNames)},
    {TF_ThumbnailAlbumArt, "ThumbnailAlbumArt", 4, kThumbnailAlbumArtFieldNames,
     std::size(kThumbnailAlbumArtFieldNames)},
    {TF_ThumbnailSmall, "ThumbnailSmall", 1, kThumbnailSmallFieldNames,
     std::size(kThumbnailSmallFieldNames)},
    {TF_ThumbnailMedium, "ThumbnailMedium", 2, kThumbnailMediumFieldNames,
     std::size(kThumbnailMediumFieldNames)},
    {TF_ThumbnailLarge, "ThumbnailLarge", 3, kThumbnailLargeFieldNames,
     std::size(kThumbnailLargeFieldNames)},
    {TF_ThumbnailMini, "ThumbnailMini", 6, kThumbnailMiniFieldNames,
     std::size(kThumbnailMiniFieldNames)},
    {TF_WatchingList, "WatchingList", 0, kWatchingListFieldNames,
     std::size(kWatchingListFieldNames)},
};

// Every TableFlag of kTableNames ORed together.
inline constexpr uint32_t kAllTableFlags = [] {
  // Zero is the neutral start for OR. The lambda initialises a constexpr variable, so it runs
  // during compilation and leaves only the finished value.
  uint32_t all = 0;
  // Built from the rows, so a table added to kTableNames joins the mask without a second edit. As
  // an example of the OR, flags 0x1 and 0x4 would give 0x5.
  for (const TableNameInfo& t : kTableNames) all |= t.flag;
  // A host can test a mask with (mask & ~kAllTableFlags): a result other than zero means it
  // contains a bit that no table has.
  return all;
}();

// The table of exactly this name, or NULL.
constexpr const TableNameInfo* FindTableByName(std::string_view name) {
  // The loop variable must stay a reference, because its address is returned. With a copy, the
  // caller would receive a pointer to a local that is gone after the return.
  for (const TableNameInfo& t : kTableNames) {
    // Compares length and characters, so the caller's text need not be zero-terminated.
    // "PlaylistInfo" matches the fourth row; "PlayListInfo" and "playlistinfo" match none.
    if (name == t.name) return &t;
  }
  // Also the answer for an empty name, since no table has one. Check for it before going on to
  // FindFieldByName, which takes the table by reference.
  return nullptr;
}

// The table of exactly this flag (one bit), or NULL.
constexpr const TableNameInfo* FindTableByFlag(uint32_t flag) {
  // Tries the rows in order instead of computing an index from the bit, so the order of
  // kTableNames need not follow the flag values.
  for (const TableNameInfo& t : kTableNames) {
    // Equality, not a bit test: TF_MusicInfo | TF_VideoInfo finds neither table, and 0 finds none.
    // A caller holding a mask has to pass its bits one at a time.
    if (t.flag == flag) return &t;
  }
  // Reached after all 21 rows differ, which is the normal outcome for a combined mask as well as
  // for an unknown bit.
  return nullptr;
}

// The column of exactly this name in the table, or NULL.
constexpr const FieldNameInfo* FindFieldByName(const TableNameInfo& table, std::string_view name) {
  // The table is needed because column names repeat between tables: "title" alone could mean a
  // picture, music, video or playlist column. The bound is the given table's own fieldCount, so a
  // TableNameInfo built by a host must have a count that fits its array.
  for (size_t i = 0; i < table.fieldCount; ++i) {
    // The address points into the column array, not into the table argument, so it outlives a
    // temporary copy of the TableNameInfo. For MusicInfo, "title" is found at i = 2 and yields
    // FID_MusicInfo_title.
    if (name == table.fields[i].name) return &table.fields[i];
  }
  // No looser second try follows, neither ignoring case nor trimming blanks; a host that wants one
  // has to do it itself and then pass the exact name.
  return nullptr;
}

// The column of this FieldId and, in *table when not NULL, its table; NULL
// for FID_COUNT and for ids of no column.
constexpr const FieldNameInfo* FindFieldById(uint32_t fieldId,
                                             const TableNameInfo** table = nullptr) {
  // A reference again, since the address of t may be handed out through *table. There is no index
  // by id: an unknown id is compared with all 317 columns, so code that prints many rows should
  // look each column up once and keep the pointer.
  for (const TableNameInfo& t : kTableNames) {
    // Walks one table completely before the next. FID_MusicInfo_title, for instance, is reached on
    // the 41st comparison: 38 picture columns, then the third music column.
    for (size_t i = 0; i < t.fieldCount; ++i) {
      // Ids are compared without regard to the table flag, so the caller needs to know nothing but
      // the id.
      if (t.fields[i].fieldId == fieldId) {
        // Written only on a hit. After a NULL return the caller's variable still holds whatever it
        // held before, so test the returned pointer and not *table.
        if (table != nullptr) *table = &t;
        // Leaves both loops at once; a break would end only the inner one and let the search run
        // on through the later tables.
        return &t.fields[i];
      }
    }
  }
  // The caller must handle this before reading name or kind, above all for result columns that may
  // be FID_COUNT.
  return nullptr;
}

#endif  // QXML_FIELD_NAMES_H_
