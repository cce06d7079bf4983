// The constant lists of the catalogue's tables and columns.
//
// Columns whose value kind is kNone are written and read by no code of the
// library with a fixed kind; their declared types follow their meaning:
// dates, times, sizes and durations BIGINT; flags, counts, numbers, ratings
// and codes INTEGER; images BLOB; names, paths and the rest TEXT.
//
// Indexes serve the lookups the library makes: paths and folders of the
// media tables, the thumbnail and scene paths, the playlist name, the
// album-art key, the watched folders by type, and the columns the stored
// queries select rows by (watching states, album, artist, genre, their ids,
// the iTunes id, the format). MusicInfo's mediaFullPath needs no index of its
// own: its UNIQUE constraint makes one.
#include "data/schema_tables.h"

#include <iterator>

namespace {

// PictureInfo
constexpr ColumnDef kPictureInfoColumns[] = {
    {FID_PictureInfo_id, u"_id", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_PictureInfo_mediaType, u"mediaType", ValueKind::kNone, "INTEGER", 0},
    {FID_PictureInfo_mediaName, u"mediaName", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_title, u"title", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_ByTitle, u"ByTitle", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_folderPath, u"folderPath", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_mediaSize, u"mediaSize", ValueKind::kInt64, "BIGINT", 0},
    {FID_PictureInfo_mediaFormat, u"mediaFormat", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_mediaRating, u"mediaRating", ValueKind::kDword, "INTEGER", 0},
    {FID_PictureInfo_mediaDate, u"mediaDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_PictureInfo_mediaAccessDate, u"mediaAccessDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_PictureInfo_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_PictureInfo_modifyYear, u"modifyYear", ValueKind::kDword, "INTEGER", 0},
    {FID_PictureInfo_modifyMonth, u"modifyMonth", ValueKind::kDword, "INTEGER", 0},
    {FID_PictureInfo_actor, u"actor", ValueKind::kNone, "TEXT", 0},
    {FID_PictureInfo_mediaTag, u"mediaTag", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_mediaYear, u"mediaYear", ValueKind::kDword, "INTEGER", 0},
    {FID_PictureInfo_mediaMonth, u"mediaMonth", ValueKind::kDword, "INTEGER", 0},
    {FID_PictureInfo_mediaCategory, u"mediaCategory", ValueKind::kNone, "TEXT", 0},
    {FID_PictureInfo_isShare, u"isShare", ValueKind::kNone, "INTEGER", 0},
    {FID_PictureInfo_album, u"album", ValueKind::kNone, "TEXT", 0},
    {FID_PictureInfo_cachePath, u"cachePath", ValueKind::kNone, "TEXT", 0},
    {FID_PictureInfo_applyEffect, u"applyEffect", ValueKind::kNone, "INTEGER", 0},
    {FID_PictureInfo_redoEffect, u"redoEffect", ValueKind::kNone, "INTEGER", 0},
    {FID_PictureInfo_comment, u"comment", ValueKind::kNone, "TEXT", 0},
    {FID_PictureInfo_ResolutionX, u"ResolutionX", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_ResolutionY, u"ResolutionY", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_mediaDuration, u"mediaDuration", ValueKind::kNone, "BIGINT", 0},
    {FID_PictureInfo_exifDate, u"exifDate", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_orientation, u"orientation", ValueKind::kDword, "INTEGER", 0},
    {FID_PictureInfo_hasSmallThumbnail, u"hasSmallThumbnail", ValueKind::kNone, "INTEGER", 0},
    {FID_PictureInfo_hasLargeThumbnail, u"hasLargeThumbnail", ValueKind::kNone, "INTEGER", 0},
    {FID_PictureInfo_isCompleteRecord, u"isCompleteRecord", ValueKind::kDword, "INTEGER", 0},
    {FID_PictureInfo_isValidPic, u"isValidPic", ValueKind::kDword, "INTEGER", 0},
    {FID_PictureInfo_CameraInfo, u"CameraInfo", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_folderName, u"folderName", ValueKind::kText, "TEXT", 0},
    {FID_PictureInfo_inWatchingList, u"inWatchingList", ValueKind::kDword, "INTEGER", 0},
};
// Each entry sets only fields[0]; the initializer leaves fields[1] at 0, and that 0 ends the
// column loop in BuildSchemaStatements. The first entry becomes CREATE INDEX
// "IDX_PictureInfo_mediaFullPath" ON "PictureInfo" ("mediaFullPath"). The path is listed because
// its column carries no UNIQUE constraint, so no index comes with it, and the table accepts two
// rows with the same path. An id used here must stand in one of the column lists and be no greater
// than kMaxFieldId: the builder takes the column name through GetColumnDef and does not test the
// result for NULL.
constexpr IndexDef kPictureInfoIndexes[] = {
    {"IDX_PictureInfo_mediaFullPath", {FID_PictureInfo_mediaFullPath}},
    {"IDX_PictureInfo_folderPath", {FID_PictureInfo_folderPath}},
    {"IDX_PictureInfo_inWatchingList", {FID_PictureInfo_inWatchingList}},
};

// MusicInfo
constexpr ColumnDef kMusicInfoColumns[] = {
    {FID_MusicInfo_id, u"_id", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_MusicInfo_mediaName, u"mediaName", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_title, u"title", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_byTitle, u"byTitle", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_folderPath, u"folderPath", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", kColUnique},
    {FID_MusicInfo_mediaSize, u"mediaSize", ValueKind::kInt64, "BIGINT", 0},
    {FID_MusicInfo_mediaFormat, u"mediaFormat", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_mediaDuration, u"mediaDuration", ValueKind::kInt64, "BIGINT", 0},
    {FID_MusicInfo_byDuration, u"byDuration", ValueKind::kInt64, "BIGINT", 0},
    {FID_MusicInfo_mediaRating, u"mediaRating", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_mediaDate, u"mediaDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_MusicInfo_mediaAccessDate, u"mediaAccessDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_MusicInfo_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_MusicInfo_modifyYear, u"modifyYear", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_modifyMonth, u"modifyMonth", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_genre, u"genre", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_byGenre, u"byGenre", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_artist, u"artist", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_byArtist, u"byArtist", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_mediaComposer, u"mediaComposer", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_producer, u"producer", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_album, u"album", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_byAlbum, u"byAlbum", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_mediaAlbumArtist, u"mediaAlbumArtist", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_mediaTag, u"mediaTag", ValueKind::kNone, "TEXT", 0},
    {FID_MusicInfo_trackNumber, u"trackNumber", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_mediaYear, u"mediaYear", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_isShare, u"isShare", ValueKind::kNone, "INTEGER", 0},
    {FID_MusicInfo_isDRMProtected, u"isDRMProtected", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_isCompleteRecord, u"isCompleteRecord", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_iTunesDBID, u"iTunesDBID", ValueKind::kNone, "INTEGER", 0},
    {FID_MusicInfo_folderName, u"folderName", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_inWatchingList, u"inWatchingList", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_albumID, u"albumID", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_artistID, u"artistID", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_genreID, u"genreID", ValueKind::kText, "TEXT", 0},
    {FID_MusicInfo_rightFlags, u"rightFlags", ValueKind::kDword, "INTEGER", 0},
    {FID_MusicInfo_persistentID, u"persistentID", ValueKind::kText, "TEXT", 0},
};
// These are ten separate one-column indexes, so a condition on album and artist together has no
// combined index to use. The path depends on kColUnique in the column list above: dropping that
// flag removes both the refusal of duplicate paths and the index that comes with it, and an entry
// would then be needed here. iTunesDBID can be indexed although its value kind is kNone, because
// the CREATE statements use the name, sqlType and constraints of a column and not its kind.
// byAlbum, byArtist and byGenre are not covered. Each index also has to be kept up on every
// insert, which adds to the cost of storing a track.
constexpr IndexDef kMusicInfoIndexes[] = {
    {"IDX_MusicInfo_folderPath", {FID_MusicInfo_folderPath}},
    {"IDX_MusicInfo_inWatchingList", {FID_MusicInfo_inWatchingList}},
    {"IDX_MusicInfo_album", {FID_MusicInfo_album}},
    {"IDX_MusicInfo_artist", {FID_MusicInfo_artist}},
    {"IDX_MusicInfo_genre", {FID_MusicInfo_genre}},
    {"IDX_MusicInfo_albumID", {FID_MusicInfo_albumID}},
    {"IDX_MusicInfo_artistID", {FID_MusicInfo_artistID}},
    {"IDX_MusicInfo_genreID", {FID_MusicInfo_genreID}},
    {"IDX_MusicInfo_iTunesDBID", {FID_MusicInfo_iTunesDBID}},
    {"IDX_MusicInfo_mediaFormat", {FID_MusicInfo_mediaFormat}},
};

// VideoInfo
constexpr ColumnDef kVideoInfoColumns[] = {
    {FID_VideoInfo_id, u"_id", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_VideoInfo_mediaName, u"mediaName", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_title, u"title", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_byTitle, u"byTitle", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_folderPath, u"folderPath", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_mediaSize, u"mediaSize", ValueKind::kInt64, "BIGINT", 0},
    {FID_VideoInfo_mediaFormat, u"mediaFormat", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_mediaDuration, u"mediaDuration", ValueKind::kInt64, "BIGINT", 0},
    {FID_VideoInfo_mediaRating, u"mediaRating", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_mediaDate, u"mediaDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_VideoInfo_mediaAccessDate, u"mediaAccessDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_VideoInfo_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_VideoInfo_modifyYear, u"modifyYear", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_modifyMonth, u"modifyMonth", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_genre, u"genre", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_actor, u"actor", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_author, u"author", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_producer, u"producer", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_director, u"director", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_mediaTag, u"mediaTag", ValueKind::kNone, "TEXT", 0},
    {FID_VideoInfo_mediaYear, u"mediaYear", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_mediaMonth, u"mediaMonth", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_channelName, u"channelName", ValueKind::kNone, "TEXT", 0},
    {FID_VideoInfo_mediaProgramName, u"mediaProgramName", ValueKind::kNone, "TEXT", 0},
    {FID_VideoInfo_mediaProgramRating, u"mediaProgramRating", ValueKind::kNone, "INTEGER", 0},
    {FID_VideoInfo_mediaCategory, u"mediaCategory", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_album, u"album", ValueKind::kNone, "TEXT", 0},
    {FID_VideoInfo_width, u"width", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_height, u"height", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_aspectRatioX, u"aspectRatioX", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_aspectRatioY, u"aspectRatioY", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_orientation, u"orientation", ValueKind::kNone, "INTEGER", 0},
    {FID_VideoInfo_comment, u"comment", ValueKind::kNone, "TEXT", 0},
    {FID_VideoInfo_isShare, u"isShare", ValueKind::kNone, "INTEGER", 0},
    {FID_VideoInfo_isMovie, u"isMovie", ValueKind::kNone, "INTEGER", 0},
    {FID_VideoInfo_isRecordedTV, u"isRecordedTV", ValueKind::kNone, "INTEGER", 0},
    {FID_VideoInfo_isCompleteRecord, u"isCompleteRecord", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoInfo_folderName, u"folderName", ValueKind::kText, "TEXT", 0},
    {FID_VideoInfo_inWatchingList, u"inWatchingList", ValueKind::kDword, "INTEGER", 0},
};
// BuildSchemaStatements emits indexes after all tables, since an index can be made only on a table
// that exists. The 21 tables and VersionList fill out[0] to out[21], the 3 picture and 10 music
// indexes follow, and these three become out[35] to out[37]. An entry added here is picked up by
// std::size in kSchemaTables, but it reaches only databases made from the new statements; the
// builder alters no existing one. Unlike in MusicInfo, genre has no index here, and mediaFullPath
// needs its own entry because the column is not UNIQUE.
constexpr IndexDef kVideoInfoIndexes[] = {
    {"IDX_VideoInfo_mediaFullPath", {FID_VideoInfo_mediaFullPath}},
    {"IDX_VideoInfo_folderPath", {FID_VideoInfo_folderPath}},
    {"IDX_VideoInfo_inWatchingList", {FID_VideoInfo_inWatchingList}},
};

// PlaylistInfo
constexpr ColumnDef kPlaylistInfoColumns[] = {
    {FID_PlaylistInfo_id, u"_id", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_PlaylistInfo_Type, u"Type", ValueKind::kDword, "INTEGER", 0},
    {FID_PlaylistInfo_mediaName, u"mediaName", ValueKind::kText, "TEXT", 0},
    {FID_PlaylistInfo_mediaCount, u"mediaCount", ValueKind::kNone, "INTEGER", 0},
    {FID_PlaylistInfo_mediaEntry, u"mediaEntry", ValueKind::kNone, "TEXT", 0},
    {FID_PlaylistInfo_isShare, u"isShare", ValueKind::kNone, "INTEGER", 0},
    {FID_PlaylistInfo_mediaDate, u"mediaDate", ValueKind::kNone, "BIGINT", 0},
    {FID_PlaylistInfo_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_PlaylistInfo_mediaSize, u"mediaSize", ValueKind::kNone, "BIGINT", 0},
    {FID_PlaylistInfo_MediaThumbnailPath, u"MediaThumbnailPath", ValueKind::kNone, "TEXT", 0},
};
// PlaylistInfo has no mediaFullPath or folderPath column, unlike MediaPlayListInfo, so the name is
// what its rows are found by. The builder writes a plain CREATE INDEX, so this speeds up a search
// by name but does not stop two playlists from having the same one; code that needs a unique name
// has to check for it before it inserts. The single entry is still written as an array so that
// kSchemaTables can pass a pointer and std::size as it does for longer lists. A table without
// indexes passes nullptr and 0 instead, as C++ has no empty arrays.
constexpr IndexDef kPlaylistInfoIndexes[] = {
    {"IDX_PlaylistInfo_mediaName", {FID_PlaylistInfo_mediaName}},
};

// MediaThumbnail
constexpr ColumnDef kMediaThumbnailColumns[] = {
    {FID_MediaThumbnail_ThumbnailID, u"ThumbnailID", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_MediaThumbnail_mediaFullPath, u"mediaFullPath", ValueKind::kNone, "TEXT", 0},
    {FID_MediaThumbnail_resolution, u"resolution", ValueKind::kNone, "INTEGER", 0},
    {FID_MediaThumbnail_thumbnail, u"thumbnail", ValueKind::kNone, "BLOB", 0},
    {FID_MediaThumbnail_largeThumbnail, u"largeThumbnail", ValueKind::kNone, "BLOB", 0},
};
// The table has dbKind -1, which means that no database file is named as the keeper of its rows,
// yet the table and this index are still created: BuildSchemaStatements walks every row of
// kSchemaTables and does not look at dbKind. The indexed column has value kind kNone, which
// matters to the code that reads and writes values but not to the SQL made here. Only the path is
// indexed; resolution is not part of it, so a search for one path at one resolution finds all rows
// of the path first and then compares the resolution of each.
constexpr IndexDef kMediaThumbnailIndexes[] = {
    {"IDX_MediaThumbnail_mediaFullPath", {FID_MediaThumbnail_mediaFullPath}},
};

// VideoScene
constexpr ColumnDef kVideoSceneColumns[] = {
    {FID_VideoScene_id, u"_id", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_VideoScene_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", 0},
    {FID_VideoScene_resolution, u"resolution", ValueKind::kDword, "INTEGER", 0},
    {FID_VideoScene_scenePTS, u"scenePTS", ValueKind::kInt64, "BIGINT", 0},
    {FID_VideoScene_tag, u"tag", ValueKind::kNone, "TEXT", 0},
    {FID_VideoScene_thumbnail, u"thumbnail", ValueKind::kBlob, "BLOB", 0},
    {FID_VideoScene_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_VideoScene_recordTimeStamp, u"recordTimeStamp", ValueKind::kNone, "BIGINT", 0},
};
// The path is not unique in this table: rows of one video can differ in scenePTS, and the schema
// lets any number of them share a mediaFullPath. The index narrows a search to the rows of one
// video; it contains neither scenePTS nor resolution, so it gives no order by time within the
// video, and a query that needs one has to ask for it with ORDER BY. The second slot of
// IndexDef::fields is free, so a column could be appended after the path without changing the
// struct, and searches by path alone would still be served.
constexpr IndexDef kVideoSceneIndexes[] = {
    {"IDX_VideoScene_mediaFullPath", {FID_VideoScene_mediaFullPath}},
};

// MediaPlayListInfo
constexpr ColumnDef kMediaPlayListInfoColumns[] = {
    {FID_MediaPlayListInfo_id, u"_id", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_MediaPlayListInfo_mediaName, u"mediaName", ValueKind::kText, "TEXT", 0},
    {FID_MediaPlayListInfo_folderPath, u"folderPath", ValueKind::kText, "TEXT", 0},
    {FID_MediaPlayListInfo_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", 0},
    {FID_MediaPlayListInfo_mediaCount, u"mediaCount", ValueKind::kDword, "INTEGER", 0},
    {FID_MediaPlayListInfo_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_MediaPlayListInfo_photoCount, u"photoCount", ValueKind::kDword, "INTEGER", 0},
    {FID_MediaPlayListInfo_musicCount, u"musicCount", ValueKind::kDword, "INTEGER", 0},
    {FID_MediaPlayListInfo_videoCount, u"videoCount", ValueKind::kDword, "INTEGER", 0},
    {FID_MediaPlayListInfo_othersCount, u"othersCount", ValueKind::kDword, "INTEGER", 0},
    {FID_MediaPlayListInfo_IsQXPlaylist, u"IsQXPlaylist", ValueKind::kDword, "INTEGER", 0},
    {FID_MediaPlayListInfo_title, u"title", ValueKind::kText, "TEXT", 0},
    {FID_MediaPlayListInfo_byTitle, u"byTitle", ValueKind::kText, "TEXT", 0},
    {FID_MediaPlayListInfo_inPictureWatchingList, u"inPictureWatchingList", ValueKind::kDword, "INTEGER", 0},
    {FID_MediaPlayListInfo_inMusicWatchingList, u"inMusicWatchingList", ValueKind::kDword, "INTEGER", 0},
    {FID_MediaPlayListInfo_inVideoWatchingList, u"inVideoWatchingList", ValueKind::kDword, "INTEGER", 0},
};
// This table keeps three watching states, one each for pictures, music and videos, where the media
// tables have a single inWatchingList. Each state gets its own index because a query may test any
// one of them: an index over several columns helps a search only from its first column onward, so
// one that began with inPictureWatchingList would not help a query on inVideoWatchingList alone.
// IndexDef::fields also has room for just two columns. The path needs an entry because the column
// is not UNIQUE. If a fourth watching state is added to the columns, it needs an entry of its own
// here to be searched in the same way.
constexpr IndexDef kMediaPlayListInfoIndexes[] = {
    {"IDX_MediaPlayListInfo_mediaFullPath", {FID_MediaPlayListInfo_mediaFullPath}},
    {"IDX_MediaPlayListInfo_folderPath", {FID_MediaPlayListInfo_folderPath}},
    {"IDX_MediaPlayListInfo_inPictureWatchingList", {FID_MediaPlayListInfo_inPictureWatchingList}},
    {"IDX_MediaPlayListInfo_inMusicWatchingList", {FID_MediaPlayListInfo_inMusicWatchingList}},
    {"IDX_MediaPlayListInfo_inVideoWatchingList", {FID_MediaPlayListInfo_inVideoWatchingList}},
};

// ChannelInfo
constexpr ColumnDef kChannelInfoColumns[] = {
    {FID_ChannelInfo_ID, u"ID", ValueKind::kNone, "INTEGER", kColPrimaryKey},
    {FID_ChannelInfo_ComposedID, u"ComposedID", ValueKind::kNone, "TEXT", 0},
    {FID_ChannelInfo_ClassType, u"ClassType", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_VideoDev, u"VideoDev", ValueKind::kNone, "TEXT", 0},
    {FID_ChannelInfo_ChannelName, u"ChannelName", ValueKind::kNone, "TEXT", 0},
    {FID_ChannelInfo_ChannelNum, u"ChannelNum", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_CNICode0, u"CNICode0", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_CNICode1, u"CNICode1", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_CNICode2, u"CNICode2", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_CNICode3, u"CNICode3", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_ServiceID, u"ServiceID", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_TSID, u"TSID", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_OriNetworkID, u"OriNetworkID", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_PhysicalCh, u"PhysicalCh", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_MajorCh, u"MajorCh", ValueKind::kNone, "INTEGER", 0},
    {FID_ChannelInfo_MinorCh, u"MinorCh", ValueKind::kNone, "INTEGER", 0},
};

// Schedule
constexpr ColumnDef kScheduleColumns[] = {
    {FID_Schedule_ID, u"ID", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_ScheduleType, u"ScheduleType", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_StartTime, u"StartTime", ValueKind::kNone, "BIGINT", 0},
    {FID_Schedule_EndTime, u"EndTime", ValueKind::kNone, "BIGINT", 0},
    {FID_Schedule_RepeatMode, u"RepeatMode", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_Priority, u"Priority", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_Enable, u"Enable", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_Status, u"Status", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_VideoDev, u"VideoDev ", ValueKind::kNone, "TEXT", 0},
    {FID_Schedule_AudioDev, u"AudioDev", ValueKind::kNone, "TEXT", 0},
    {FID_Schedule_CountryCode, u"CountryCode ", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_TuningSpace, u"TuningSpace", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_Channel, u"Channel", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_AnalogInputType, u"AnalogInputType", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_AnalogCrossBarInputTypeIndex, u"AnalogCrossBarInputTypeIndex", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_TVFormat, u"TVFormat", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_AnalogAudioModeIndex, u"AnalogAudioModeIndex", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_Quality, u"Quality", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_FilePath, u"FilePath", ValueKind::kNone, "TEXT", 0},
    {FID_Schedule_ChannelName, u"ChannelName", ValueKind::kNone, "TEXT", 0},
    {FID_Schedule_SubTitle, u"SubTitle", ValueKind::kNone, "TEXT", 0},
    {FID_Schedule_ProgramName, u"ProgramName", ValueKind::kNone, "TEXT", 0},
    {FID_Schedule_EPGStartTime, u"EPGStartTime", ValueKind::kNone, "BIGINT", 0},
    {FID_Schedule_EPGEndTime, u"EPGEndTime", ValueKind::kNone, "BIGINT", 0},
    {FID_Schedule_EPGSource, u"EPGSource", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_EPGQXMLID, u"EPGQXMLID", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_EPGSignalType, u"EPGSignalType", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_EPGSignal, u"EPGSignal", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_EPGProvider, u"EPGProvider", ValueKind::kNone, "TEXT", 0},
    {FID_Schedule_SeriesNum, u"SeriesNum", ValueKind::kNone, "INTEGER", 0},
    {FID_Schedule_SerialID, u"SerialID", ValueKind::kNone, "INTEGER", 0},
};

// EPGChannelInfo
constexpr ColumnDef kEPGChannelInfoColumns[] = {
    {FID_EPGChannelInfo_ID, u"ID", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGChannelInfo_Provider, u"Provider", ValueKind::kNone, "TEXT", 0},
    {FID_EPGChannelInfo_SignalType, u"SignalType", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGChannelInfo_ChannelName, u"ChannelName", ValueKind::kNone, "TEXT", 0},
    {FID_EPGChannelInfo_ChannelNum, u"ChannelNum", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGChannelInfo_CNICode0, u"CNICode0", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGChannelInfo_CNICode1, u"CNICode1", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGChannelInfo_CNICode2, u"CNICode2", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGChannelInfo_CNICode3, u"CNICode3", ValueKind::kNone, "INTEGER", 0},
};

// EPGOriginalChannelMapping
constexpr ColumnDef kEPGOriginalChannelMappingColumns[] = {
    {FID_EPGOriginalChannelMapping_ID, u"ID", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGOriginalChannelMapping_Provider, u"Provider", ValueKind::kNone, "TEXT", 0},
    {FID_EPGOriginalChannelMapping_SignalType, u"SignalType", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGOriginalChannelMapping_ChannelName, u"ChannelName", ValueKind::kNone, "TEXT", 0},
    {FID_EPGOriginalChannelMapping_ChannelNum, u"ChannelNum", ValueKind::kNone, "INTEGER", 0},
};

// EPGCustomizedChannelMapping
constexpr ColumnDef kEPGCustomizedChannelMappingColumns[] = {
    {FID_EPGCustomizedChannelMapping_ID, u"ID", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGCustomizedChannelMapping_Provider, u"Provider", ValueKind::kNone, "TEXT", 0},
    {FID_EPGCustomizedChannelMapping_SignalType, u"SignalType", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGCustomizedChannelMapping_ChannelName, u"ChannelName", ValueKind::kNone, "TEXT", 0},
    {FID_EPGCustomizedChannelMapping_ChannelNum, u"ChannelNum", ValueKind::kNone, "INTEGER", 0},
};

// EPGProgram
constexpr ColumnDef kEPGProgramColumns[] = {
    {FID_EPGProgram_ID, u"ID", ValueKind::kNone, "INTEGER", kColPrimaryKey},
    {FID_EPGProgram_ComposedID, u"ComposedID", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_ClassType, u"ClassType", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_ChannelName, u"ChannelName", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_ChannelNum, u"ChannelNum", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_StartTime, u"StartTime", ValueKind::kNone, "BIGINT", 0},
    {FID_EPGProgram_EndTime, u"EndTime", ValueKind::kNone, "BIGINT", 0},
    {FID_EPGProgram_Title, u"Title", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_Category, u"Category", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_Genre, u"Genre", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_LastUpdateTime, u"LastUpdateTime", ValueKind::kNone, "BIGINT", 0},
    {FID_EPGProgram_EpisodeTitle, u"EpisodeTitle", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_EpisodeNum, u"EpisodeNum", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_StartRating, u"StartRating", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_TVRating, u"TVRating", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Topic, u"Topic", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_AudioMode, u"AudioMode", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Country, u"Country", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_Year, u"Year", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Presenter, u"Presenter", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_StudioGuest, u"StudioGuest", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_Director, u"Director", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_Actor, u"Actor", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_LongInfo, u"LongInfo", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_ShortInfo, u"ShortInfo", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_ImagePath, u"ImagePath", ValueKind::kNone, "TEXT", 0},
    {FID_EPGProgram_Is_Episode, u"Is_Episode", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_PrimeTime, u"Is_PrimeTime", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_Monochrone, u"Is_Monochrone", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_Bilingual, u"Is_Bilingual", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_Subtitle, u"Is_Subtitle", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_Encrypted, u"Is_Encrypted", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_BlindProgram, u"Is_BlindProgram", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_Recommendation, u"Is_Recommendation", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_LiveProgram, u"Is_LiveProgram", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_Dolby, u"Is_Dolby", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_WideScreen, u"Is_WideScreen", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGProgram_Is_RepeatProgram, u"Is_RepeatProgram", ValueKind::kNone, "INTEGER", 0},
};

// EPGConnectInfo
constexpr ColumnDef kEPGConnectInfoColumns[] = {
    {FID_EPGConnectInfo_ID, u"ID", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGConnectInfo_ExpiryTime, u"ExpiryTime", ValueKind::kNone, "BIGINT", 0},
    {FID_EPGConnectInfo_Country, u"Country", ValueKind::kNone, "TEXT", 0},
    {FID_EPGConnectInfo_Package, u"Package", ValueKind::kNone, "TEXT", 0},
    {FID_EPGConnectInfo_KeyType, u"KeyType", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGConnectInfo_LogoPath1, u"LogoPath1", ValueKind::kNone, "TEXT", 0},
    {FID_EPGConnectInfo_LogoPath2, u"LogoPath2", ValueKind::kNone, "TEXT", 0},
};

// EPGLocalProvider
constexpr ColumnDef kEPGLocalProviderColumns[] = {
    {FID_EPGLocalProvider_ID, u"ID", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGLocalProvider_LocalProviderID, u"LocalProviderID", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGLocalProvider_City, u"City", ValueKind::kNone, "TEXT", 0},
    {FID_EPGLocalProvider_ServiceType, u"ServiceType", ValueKind::kNone, "INTEGER", 0},
    {FID_EPGLocalProvider_LongInfo, u"LongInfo", ValueKind::kNone, "TEXT", 0},
    {FID_EPGLocalProvider_Provider, u"Provider", ValueKind::kNone, "TEXT", 0},
};

// ThumbnailAlbumArt
constexpr ColumnDef kThumbnailAlbumArtColumns[] = {
    {FID_ThumbnailAlbumArt_ThumbnailID, u"ThumbnailID", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_ThumbnailAlbumArt_mediaType, u"mediaType", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailAlbumArt_albumName, u"albumName", ValueKind::kText, "TEXT", 0},
    {FID_ThumbnailAlbumArt_resolution, u"resolution", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailAlbumArt_mediaModifyDate, u"mediaModifyDate", ValueKind::kNone, "BIGINT", 0},
    {FID_ThumbnailAlbumArt_thumbnail, u"thumbnail", ValueKind::kBlob, "BLOB", 0},
    {FID_ThumbnailAlbumArt_recordTimeStamp, u"recordTimeStamp", ValueKind::kInt64, "BIGINT", 0},
    {FID_ThumbnailAlbumArt_albumAndArtist, u"albumAndArtist", ValueKind::kText, "TEXT", 0},
};
// Album art is not tied to a single file: this table has no mediaFullPath, unlike the other four
// Thumbnail tables that follow it in kSchemaTables, and its lookup text is albumAndArtist. A
// search has to give that column exactly the text that was stored, so the code that writes a row
// and the code that looks it up must compose the text in the same way. albumName is a separate
// column without an index, so a search by it alone has to go through the rows. The index is not
// UNIQUE, and two rows with the same albumAndArtist are accepted.
constexpr IndexDef kThumbnailAlbumArtIndexes[] = {
    {"IDX_ThumbnailAlbumArt_albumAndArtist", {FID_ThumbnailAlbumArt_albumAndArtist}},
};

// ThumbnailSmall
constexpr ColumnDef kThumbnailSmallColumns[] = {
    {FID_ThumbnailSmall_ThumbnailID, u"ThumbnailID", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_ThumbnailSmall_mediaType, u"mediaType", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailSmall_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", 0},
    {FID_ThumbnailSmall_resolution, u"resolution", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailSmall_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_ThumbnailSmall_thumbnail, u"thumbnail", ValueKind::kBlob, "BLOB", 0},
    {FID_ThumbnailSmall_recordTimeStamp, u"recordTimeStamp", ValueKind::kInt64, "BIGINT", 0},
    {FID_ThumbnailSmall_isExif, u"isExif", ValueKind::kDword, "INTEGER", 0},
};
// Rows point to their media file by path text alone. The builder writes PRIMARY KEY and UNIQUE
// constraints but no foreign key, so deleting or renaming a media row leaves its thumbnail row as
// it was, and the code that changes the media row has to deal with the thumbnail as well. This
// index is what makes finding that row by path quick. It does not limit a path to one row:
// inserting a second thumbnail for the same file succeeds, so a writer that wants to replace a row
// must update or delete the old one.
constexpr IndexDef kThumbnailSmallIndexes[] = {
    {"IDX_ThumbnailSmall_mediaFullPath", {FID_ThumbnailSmall_mediaFullPath}},
};

// ThumbnailMedium
constexpr ColumnDef kThumbnailMediumColumns[] = {
    {FID_ThumbnailMedium_ThumbnailID, u"ThumbnailID", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_ThumbnailMedium_mediaType, u"mediaType", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailMedium_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", 0},
    {FID_ThumbnailMedium_resolution, u"resolution", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailMedium_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_ThumbnailMedium_thumbnail, u"thumbnail", ValueKind::kBlob, "BLOB", 0},
    {FID_ThumbnailMedium_recordTimeStamp, u"recordTimeStamp", ValueKind::kInt64, "BIGINT", 0},
};
// The index has the same shape as that of ThumbnailSmall, but both the index name and the field id
// belong to this table. When such a list is copied for a new table, change both. A wrong id is
// easy to miss: the builder takes the table name from the TableDef and only the column name from
// the id, so FID_ThumbnailSmall_mediaFullPath would give the same "mediaFullPath" and the same SQL
// here. With an id whose column name this table lacks, such as FID_ThumbnailSmall_isExif, the
// statement would name a column that does not exist and would fail when it is run.
constexpr IndexDef kThumbnailMediumIndexes[] = {
    {"IDX_ThumbnailMedium_mediaFullPath", {FID_ThumbnailMedium_mediaFullPath}},
};

// ThumbnailLarge
constexpr ColumnDef kThumbnailLargeColumns[] = {
    {FID_ThumbnailLarge_ThumbnailID, u"ThumbnailID", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_ThumbnailLarge_mediaType, u"mediaType", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailLarge_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", 0},
    {FID_ThumbnailLarge_resolution, u"resolution", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailLarge_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_ThumbnailLarge_thumbnail, u"thumbnail", ValueKind::kBlob, "BLOB", 0},
    {FID_ThumbnailLarge_recordTimeStamp, u"recordTimeStamp", ValueKind::kInt64, "BIGINT", 0},
};
// The rows carry their image in the thumbnail BLOB, so going through the table to compare paths
// would mean passing over image data. The index holds the path values apart from the images and
// leads straight to the matching row. The match is on the stored text, and the column is declared
// without any collation of its own, so a path must be looked up in the same form, including its
// case, in which it was written. mediaModifyDate and resolution are not in the index; they are
// read from the row once the path has led to it.
constexpr IndexDef kThumbnailLargeIndexes[] = {
    {"IDX_ThumbnailLarge_mediaFullPath", {FID_ThumbnailLarge_mediaFullPath}},
};

// ThumbnailMini
constexpr ColumnDef kThumbnailMiniColumns[] = {
    {FID_ThumbnailMini_ThumbnailID, u"ThumbnailID", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_ThumbnailMini_mediaType, u"mediaType", ValueKind::kDword, "INTEGER", 0},
    {FID_ThumbnailMini_mediaFullPath, u"mediaFullPath", ValueKind::kText, "TEXT", 0},
    {FID_ThumbnailMini_resolution, u"resolution", ValueKind::kNone, "INTEGER", 0},
    {FID_ThumbnailMini_mediaModifyDate, u"mediaModifyDate", ValueKind::kInt64, "BIGINT", 0},
    {FID_ThumbnailMini_thumbnail, u"thumbnail", ValueKind::kBlob, "BLOB", 0},
    {FID_ThumbnailMini_recordTimeStamp, u"recordTimeStamp", ValueKind::kInt64, "BIGINT", 0},
};
// This table is kept in the database of kind 6, the highest kind in kSchemaTables, though it
// stands right after ThumbnailLarge, which has kind 3; the order of the lists does not follow the
// kinds. resolution has value kind kNone here, while the small, medium and large tables declare it
// kDword, so code shared by the four tables cannot assume the same kind for that column. The index
// is not affected by this, as it names only the path. Its statement comes next to last in the list
// that BuildSchemaStatements returns, at out[50], before that of WatchingList.
constexpr IndexDef kThumbnailMiniIndexes[] = {
    {"IDX_ThumbnailMini_mediaFullPath", {FID_ThumbnailMini_mediaFullPath}},
};

// WatchingList
constexpr ColumnDef kWatchingListColumns[] = {
    {FID_WatchingList_id, u"_id", ValueKind::kDword, "INTEGER", kColPrimaryKey},
    {FID_WatchingList_mediaType, u"mediaType", ValueKind::kDword, "INTEGER", 0},
    {FID_WatchingList_folderPath, u"folderPath", ValueKind::kText, "TEXT", 0},
    {FID_WatchingList_AlreadyScanned, u"AlreadyScanned", ValueKind::kDword, "INTEGER", 0},
    {FID_WatchingList_IsDefault, u"IsDefault", ValueKind::kDword, "INTEGER", 0},
    {FID_WatchingList_IsWin7, u"IsWin7", ValueKind::kDword, "INTEGER", 0},
    {FID_WatchingList_IsCustom, u"IsCustom", ValueKind::kDword, "INTEGER", 0},
};
// This is the one index over two columns. Both slots of fields are filled, so no 0 ends the list
// and the builder's loop stops at std::size(ix.fields), which is 2. The result is CREATE INDEX
// "IDX_WatchingList_mediaType_folderPath" ON "WatchingList" ("mediaType", "folderPath"). The order
// matters: the index serves a search by mediaType, or by mediaType and folderPath together, but
// not one by folderPath alone, so the two ids must not be swapped. A third column would need a
// larger fields array. The same folder can be stored under several media types, and even a
// repeated pair is not refused.
constexpr IndexDef kWatchingListIndexes[] = {
    {"IDX_WatchingList_mediaType_folderPath", {FID_WatchingList_mediaType, FID_WatchingList_folderPath}},
};

}  // namespace

// A const object at namespace scope is private to its file by default; extern makes the array
// visible to the lookups in schema.cpp. keyFieldId must agree with the column marked
// kColPrimaryKey, or be 0 where there is none, because IsPrimaryKeyField reads the column flag and
// not this value. A new table also needs a larger kTableCount, its flag in kTableSearchOrder and
// kAllTablesMask, and a kMaxFieldId that covers its ids, since FieldSlots skips higher ones. Every
// flag in kTableSearchOrder needs a row here: GetFieldIdByName uses the table it finds without a
// NULL test.
extern const TableDef kSchemaTables[kTableCount] = {
    {TF_PictureInfo, u"PictureInfo", kPictureInfoColumns, std::size(kPictureInfoColumns),
     FID_PictureInfo_id, 0, kPictureInfoIndexes, std::size(kPictureInfoIndexes)},
    {TF_MusicInfo, u"MusicInfo", kMusicInfoColumns, std::size(kMusicInfoColumns),
     FID_MusicInfo_id, 0, kMusicInfoIndexes, std::size(kMusicInfoIndexes)},
    {TF_VideoInfo, u"VideoInfo", kVideoInfoColumns, std::size(kVideoInfoColumns),
     FID_VideoInfo_id, 0, kVideoInfoIndexes, std::size(kVideoInfoIndexes)},
    {TF_PlaylistInfo, u"PlaylistInfo", kPlaylistInfoColumns, std::size(kPlaylistInfoColumns),
     FID_PlaylistInfo_id, 0, kPlaylistInfoIndexes, std::size(kPlaylistInfoIndexes)},
    {TF_MediaThumbnail, u"MediaThumbnail", kMediaThumbnailColumns, std::size(kMediaThumbnailColumns),
     FID_MediaThumbnail_ThumbnailID, -1, kMediaThumbnailIndexes, std::size(kMediaThumbnailIndexes)},
    {TF_VideoScene, u"VideoScene", kVideoSceneColumns, std::size(kVideoSceneColumns),
     FID_VideoScene_id, 5, kVideoSceneIndexes, std::size(kVideoSceneIndexes)},
    {TF_MediaPlayListInfo, u"MediaPlayListInfo", kMediaPlayListInfoColumns, std::size(kMediaPlayListInfoColumns),
     FID_MediaPlayListInfo_id, 0, kMediaPlayListInfoIndexes, std::size(kMediaPlayListInfoIndexes)},
    {TF_ChannelInfo, u"ChannelInfo", kChannelInfoColumns, std::size(kChannelInfoColumns),
     FID_ChannelInfo_ID, -1, nullptr, 0},
    {TF_Schedule, u"Schedule", kScheduleColumns, std::size(kScheduleColumns),
     0, -1, nullptr, 0},
    {TF_EPGChannelInfo, u"EPGChannelInfo", kEPGChannelInfoColumns, std::size(kEPGChannelInfoColumns),
     0, -1, nullptr, 0},
    {TF_EPGOriginalChannelMapping, u"EPGOriginalChannelMapping", kEPGOriginalChannelMappingColumns, std::size(kEPGOriginalChannelMappingColumns),
     0, -1, nullptr, 0},
    {TF_EPGCustomizedChannelMapping, u"EPGCustomizedChannelMapping", kEPGCustomizedChannelMappingColumns, std::size(kEPGCustomizedChannelMappingColumns),
     0, -1, nullptr, 0},
    {TF_EPGProgram, u"EPGProgram", kEPGProgramColumns, std::size(kEPGProgramColumns),
     FID_EPGProgram_ID, -1, nullptr, 0},
    {TF_EPGConnectInfo, u"EPGConnectInfo", kEPGConnectInfoColumns, std::size(kEPGConnectInfoColumns),
     0, -1, nullptr, 0},
    {TF_EPGLocalProvider, u"EPGLocalProvider", kEPGLocalProviderColumns, std::size(kEPGLocalProviderColumns),
     0, -1, nullptr, 0},
    {TF_ThumbnailAlbumArt, u"ThumbnailAlbumArt", kThumbnailAlbumArtColumns, std::size(kThumbnailAlbumArtColumns),
     FID_ThumbnailAlbumArt_ThumbnailID, 4, kThumbnailAlbumArtIndexes, std::size(kThumbnailAlbumArtIndexes)},
    {TF_ThumbnailSmall, u"ThumbnailSmall", kThumbnailSmallColumns, std::size(kThumbnailSmallColumns),
     FID_ThumbnailSmall_ThumbnailID, 1, kThumbnailSmallIndexes, std::size(kThumbnailSmallIndexes)},
    {TF_ThumbnailMedium, u"ThumbnailMedium", kThumbnailMediumColumns, std::size(kThumbnailMediumColumns),
     FID_ThumbnailMedium_ThumbnailID, 2, kThumbnailMediumIndexes, std::size(kThumbnailMediumIndexes)},
    {TF_ThumbnailLarge, u"ThumbnailLarge", kThumbnailLargeColumns, std::size(kThumbnailLargeColumns),
     FID_ThumbnailLarge_ThumbnailID, 3, kThumbnailLargeIndexes, std::size(kThumbnailLargeIndexes)},
    {TF_ThumbnailMini, u"ThumbnailMini", kThumbnailMiniColumns, std::size(kThumbnailMiniColumns),
     FID_ThumbnailMini_ThumbnailID, 6, kThumbnailMiniIndexes, std::size(kThumbnailMiniIndexes)},
    {TF_WatchingList, u"WatchingList", kWatchingListColumns, std::size(kWatchingListColumns),
     FID_WatchingList_id, 0, kWatchingListIndexes, std::size(kWatchingListIndexes)},
};
