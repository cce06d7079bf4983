// The statement catalogue of CSQLQuery: the text and TableFlag of every
// SQLQueryKind.
#include <cstdint>

#include "data/schema.h"
#include "data/sql_query.h"
#include "data/sql_query_text.h"
#include "platform/text.h"

using qxml::CanonicalIdList;
using qxml::FolderPrefix;
using qxml::Format;
using qxml::LastPathComponent;
using qxml::LeadingInt;
using qxml::LeadingInt64;
using qxml::LikePrefixPattern;
using qxml::QueryTextValue;
using qxml::QuoteSqlIdentifier;
using qxml::ToUpper;

namespace {

const char16_t* InfoTableOfType(int mediaType) {
  switch (mediaType) {
    case 1: return u"PictureInfo";
    case 2: return u"MusicInfo";
    case 4: return u"VideoInfo";
    default: return u"";
  }
}

const char16_t* PlaylistColumnOfType(int mediaType) {
  switch (mediaType) {
    case 1: return u"InPictureWatchingList";
    case 2: return u"InMusicWatchingList";
    case 4: return u"InVideoWatchingList";
    default: return u"";
  }
}

// The "prefix moved" expression of the folder moves: paths beginning with
// the old prefix get the new one, any other path is kept (a row whose
// folder column and path disagree is never cut wrongly).
std::u16string MovedPathExpression(const std::u16string& oldPrefix,
                                   const std::u16string& newPrefix) {
  return Format(
      u"CASE WHEN substr(mediaFullPath, 1, length('%s')) = '%s' THEN '%s' || "
      u"substr(mediaFullPath, length('%s') + 1) ELSE mediaFullPath END",
      oldPrefix, oldPrefix, newPrefix, oldPrefix);
}

}  // namespace

// ---------------------------------------------------------------------------
// CSQLQuery, first constructor

CSQLQuery::CSQLQuery(int kind, int offset, int count, int /*reserved*/, const WCHAR* s1,
                     const WCHAR* s2, const WCHAR* s3, const WCHAR* s4, const WCHAR* s5) {
  const std::u16string S1 = QueryTextValue(s1);
  const std::u16string S2 = QueryTextValue(s2);
  const std::u16string S3 = QueryTextValue(s3);
  const std::u16string S4 = QueryTextValue(s4);
  const std::u16string S5 = QueryTextValue(s5);
  const std::u16string U1 = ToUpper(S1);
  const std::u16string U2 = ToUpper(S2);
  static constexpr char16_t kMusicColumns[] =
      u"_id, mediaFullPath, mediaName, mediaDuration, mediaRating";

  std::u16string ids;  // a host's id list, checked and rewritten
  auto needIds = [&]() {
    if (CanonicalIdList(S1, &ids)) return true;
    buildResult = E_INVALIDARG;
    return false;
  };

  switch (kind) {
    case SQLQK_PICTURE_YEAR_FOLDERS:
    case SQLQK_VIDEO_YEAR_FOLDERS:
      sql = Format(
          u"SELECT mediaYear, folderPath, COUNT(*) AS COUNT FROM %s WHERE mediaYear IS NOT "
          u"NULL AND folderPath IS NOT NULL GROUP BY mediaYear, folderPath LIMIT %d,%d",
          kind == SQLQK_PICTURE_YEAR_FOLDERS ? u"PictureInfo" : u"VideoInfo", offset, count);
      tableFlag = kind == SQLQK_PICTURE_YEAR_FOLDERS ? 1 : 4;
      break;
    case SQLQK_MUSIC_PAGE:
      sql = Format(u"SELECT %s FROM MusicInfo ORDER BY upper(mediaName) LIMIT %d,%d",
                   kMusicColumns, offset, count);
      tableFlag = 2;
      break;
    case SQLQK_MUSIC_BY_NAME_PREFIX:
      sql = Format(
          u"SELECT %s FROM MusicInfo WHERE mediaName LIKE '%s' ESCAPE '|' ORDER BY "
          u"upper(mediaName) LIMIT %d,%d",
          kMusicColumns, LikePrefixPattern(S1), offset, count);
      tableFlag = 2;
      break;
    case SQLQK_MUSIC_OF_ALBUM:
    case SQLQK_MUSIC_OF_ARTIST:
    case SQLQK_MUSIC_OF_GENRE:
      sql = Format(u"SELECT %s FROM MusicInfo WHERE %s = '%s' ORDER BY upper(mediaName) LIMIT %d,%d",
                   kMusicColumns,
                   kind == SQLQK_MUSIC_OF_ALBUM    ? u"album"
                   : kind == SQLQK_MUSIC_OF_ARTIST ? u"artist"
                                                   : u"genre",
                   S1, offset, count);
      tableFlag = 2;
      break;
    case SQLQK_MUSIC_ARTISTS:
    case SQLQK_MUSIC_GENRES: {
      const char16_t* column = kind == SQLQK_MUSIC_ARTISTS ? u"artist" : u"genre";
      sql = Format(
          u"SELECT %s, COUNT(*) AS COUNT FROM MusicInfo WHERE %s IS NOT NULL GROUP BY %s "
          u"ORDER BY upper(%s) LIMIT %d,%d",
          column, column, column, column, offset, count);
      tableFlag = 2;
      break;
    }
    case SQLQK_PLAYLISTS_BY_NAME:
      sql = Format(
          u"SELECT _id, mediaName, mediaCount FROM PlaylistInfo ORDER BY upper(mediaName) "
          u"LIMIT %d,%d",
          offset, count);
      tableFlag = 8;
      break;
    case SQLQK_PLAYLIST_ENTRIES:
      sql = Format(u"SELECT _id, mediaEntry FROM PlaylistInfo WHERE mediaName = '%s'", S1);
      tableFlag = 8;
      break;
    case SQLQK_MUSIC_BY_IDS:
      // The rows are MusicInfo rows, so they carry the MusicInfo flag.
      if (needIds()) {
        sql = Format(
            u"SELECT %s FROM MusicInfo WHERE _id IN (%s) ORDER BY upper(mediaName) LIMIT %d,%d",
            kMusicColumns, ids, offset, count);
      }
      tableFlag = 2;
      break;
    case SQLQK_MUSIC_IN_FOLDER:
      sql = Format(
          u"SELECT %s FROM MusicInfo WHERE folderPath = '%s' ORDER BY upper(mediaName) LIMIT "
          u"%d,%d",
          kMusicColumns, U1, offset, count);
      tableFlag = 2;
      break;
    case SQLQK_PICTURE_BY_PATH:
      sql = Format(
          u"SELECT _id, inWatchingList, mediaFullPath, mediaRating, modifyYear, modifyMonth, "
          u"mediaYear, mediaMonth, mediaDate, mediaModifyDate, isCompleteRecord FROM "
          u"PictureInfo WHERE mediaFullPath = '%s'",
          U1);
      tableFlag = 1;
      break;
    case SQLQK_MUSIC_BY_PATH:
      sql = Format(
          u"SELECT _id, inWatchingList, album, mediaFullPath, mediaRating, modifyYear, "
          u"modifyMonth, mediaDate, mediaModifyDate, mediaDuration, isCompleteRecord, "
          u"mediaAlbumArtist FROM MusicInfo WHERE mediaFullPath = '%s'",
          U1);
      tableFlag = 2;
      break;
    case SQLQK_VIDEO_BY_PATH:
      sql = Format(
          u"SELECT _id, inWatchingList, mediaFullPath, mediaRating, modifyYear, modifyMonth, "
          u"mediaDate, mediaModifyDate, mediaDuration, isCompleteRecord FROM VideoInfo WHERE "
          u"mediaFullPath = '%s'",
          U1);
      tableFlag = 4;
      break;
    case SQLQK_SCENES_BY_PATH:
      sql = Format(
          u"SELECT _id, mediaFullPath, mediaModifyDate FROM VideoScene WHERE mediaFullPath = "
          u"'%s' ORDER BY scenePTS",
          S1);
      tableFlag = 0x20;
      break;
    case SQLQK_MEDIA_PLAYLIST_BY_PATH:
      sql = Format(
          u"SELECT _id, inPictureWatchingList, inMusicWatchingList, inVideoWatchingList, "
          u"mediaFullPath, mediaModifyDate FROM MediaPlayListInfo WHERE mediaFullPath = '%s' ",
          U1);
      tableFlag = 0x4000;
      break;
    case SQLQK_PLAYLIST_ID_BY_NAME:
      sql = Format(u"SELECT _id FROM PlaylistInfo WHERE mediaName = '%s'", U1);
      tableFlag = 8;
      break;
    case SQLQK_PICTURES_UNDER:
    case SQLQK_MUSIC_UNDER:
    case SQLQK_VIDEOS_UNDER:
    case SQLQK_MEDIA_PLAYLISTS_UNDER: {
      static constexpr const char16_t* kTables[] = {u"PictureInfo", u"MusicInfo", u"VideoInfo",
                                                    u"MediaPlayListInfo"};
      static constexpr int kFlags[] = {1, 2, 4, 0x4000};
      const int i = kind - SQLQK_PICTURES_UNDER;
      sql = Format(u"SELECT _id, mediaFullPath FROM %s WHERE folderPath LIKE '%s' ESCAPE '|'",
                   kTables[i], LikePrefixPattern(U1));
      tableFlag = kFlags[i];
      break;
    }
    case SQLQK_PLAYLISTS_UNDER_NAME:
      sql = Format(
          u"SELECT _id, mediaName FROM PlaylistInfo WHERE mediaName = '%s' OR mediaName LIKE "
          u"'%s' ESCAPE '|'",
          U1, LikePrefixPattern(FolderPrefix(U1)));
      tableFlag = 8;
      break;
    case SQLQK_ALBUM_ART_BY_KEY:
      sql = Format(
          u"SELECT ThumbnailID, albumAndArtist FROM ThumbnailAlbumArt WHERE albumAndArtist = "
          u"'%s'",
          S1);
      tableFlag = 0x10000;
      break;
    case SQLQK_THUMB_SMALL_BY_PATH:
      sql = Format(
          u"SELECT ThumbnailID, mediaFullPath, mediaModifyDate, isExif FROM ThumbnailSmall "
          u"WHERE mediaFullPath = '%s'",
          U1);
      tableFlag = 0x20000;
      break;
    case SQLQK_THUMB_MEDIUM_BY_PATH:
    case SQLQK_THUMB_LARGE_BY_PATH:
    case SQLQK_THUMB_MINI_BY_PATH: {
      const bool medium = kind == SQLQK_THUMB_MEDIUM_BY_PATH;
      const bool large = kind == SQLQK_THUMB_LARGE_BY_PATH;
      sql = Format(
          u"SELECT ThumbnailID, mediaFullPath, mediaModifyDate FROM %s WHERE mediaFullPath = "
          u"'%s'",
          medium ? u"ThumbnailMedium" : large ? u"ThumbnailLarge" : u"ThumbnailMini", U1);
      tableFlag = medium ? 0x40000 : large ? 0x80000 : 0x100000;
      break;
    }
    case SQLQK_MUSIC_BY_ITUNES_ID:
      sql = Format(
          u"SELECT _id, mediaFullPath, iTunesDBID FROM MusicInfo WHERE iTunesDBID = %lld",
          LeadingInt64(S1));
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ITUNES_MUSIC:
      sql = u"DELETE FROM MusicInfo WHERE inWatchingList = 3";
      tableFlag = 2;
      break;
    case SQLQK_DELETE_M4P_MUSIC:
      sql = u"DELETE FROM MusicInfo WHERE mediaFormat = 'M4P'";
      tableFlag = 2;
      break;
    case SQLQK_RESET_ITUNES_MUSIC_STATE:
      sql = u"UPDATE MusicInfo SET inWatchingList = 1 WHERE inWatchingList = 4";
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ITUNES_PLAYLISTS:
      sql = u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList = 3";
      tableFlag = 0x4000;
      break;
    case SQLQK_MOVE_PICTURE_FOLDER:
    case SQLQK_MOVE_MUSIC_FOLDER:
    case SQLQK_MOVE_VIDEO_FOLDER: {
      static constexpr const char16_t* kTables[] = {u"PictureInfo", u"MusicInfo", u"VideoInfo"};
      static constexpr int kFlags[] = {1, 2, 4};
      const int i = kind - SQLQK_MOVE_PICTURE_FOLDER;
      sql = Format(
          u"UPDATE %s SET inWatchingList = %d, folderPath = '%s', folderName = '%s', "
          u"mediaFullPath = %s WHERE folderPath = '%s'",
          kTables[i], LeadingInt(S3), U1, LastPathComponent(U1),
          MovedPathExpression(FolderPrefix(U2), FolderPrefix(U1)), U2);
      tableFlag = kFlags[i];
      break;
    }
    case SQLQK_MOVE_MEDIA_PLAYLIST_FOLDER:
      sql = Format(
          u"UPDATE MediaPlayListInfo SET inPictureWatchingList = %d, inMusicWatchingList = %d, "
          u"inVideoWatchingList = %d, folderPath = '%s', mediaFullPath = %s WHERE folderPath = "
          u"'%s'",
          LeadingInt(S3), LeadingInt(S4), LeadingInt(S5), U1,
          MovedPathExpression(FolderPrefix(U2), FolderPrefix(U1)), U2);
      tableFlag = 0x4000;
      break;
    case SQLQK_MOVE_THUMB_MINI:
    case SQLQK_MOVE_THUMB_SMALL:
    case SQLQK_MOVE_THUMB_MEDIUM:
    case SQLQK_MOVE_THUMB_LARGE: {
      static constexpr const char16_t* kTables[] = {u"ThumbnailMini", u"ThumbnailSmall",
                                                    u"ThumbnailMedium", u"ThumbnailLarge"};
      static constexpr int kFlags[] = {0x100000, 0x20000, 0x40000, 0x80000};
      const int i = kind - SQLQK_MOVE_THUMB_MINI;
      // Only the paths below the old folder move, never those of a sibling
      // whose name merely begins with the same text.
      const std::u16string oldPrefix = FolderPrefix(U2);
      const std::u16string newPrefix = FolderPrefix(U1);
      sql = Format(
          u"UPDATE %s SET mediaFullPath = '%s' || substr(mediaFullPath, length('%s') + 1) WHERE "
          u"mediaFullPath LIKE '%s' ESCAPE '|'",
          kTables[i], newPrefix, oldPrefix, LikePrefixPattern(oldPrefix));
      tableFlag = kFlags[i];
      break;
    }
    case SQLQK_PLAYLIST_PAGE:
      sql = Format(u"SELECT _id, mediaName FROM PlaylistInfo ORDER BY _id ASC LIMIT %d,%d", offset,
                   count);
      tableFlag = 8;
      break;
    case SQLQK_DELETE_PICTURES_IN_FOLDER:
      sql = Format(u"DELETE FROM PictureInfo WHERE folderPath = '%s'", U1);
      tableFlag = 1;
      break;
    case SQLQK_DELETE_MUSIC_IN_FOLDER:
      sql = Format(u"DELETE FROM MusicInfo WHERE folderPath = '%s'", U1);
      tableFlag = 2;
      break;
    case SQLQK_DELETE_VIDEOS_IN_FOLDER:
      sql = Format(u"DELETE FROM VideoInfo WHERE folderPath = '%s'", U1);
      tableFlag = 4;
      break;
    case SQLQK_DELETE_MEDIA_PLAYLISTS_IN_FOLDER:
      sql = Format(u"DELETE FROM MediaPlayListInfo WHERE folderPath = '%s'", U1);
      tableFlag = 0x4000;
      break;
    case SQLQK_DELETE_THUMB_MINI_UNDER:
    case SQLQK_DELETE_THUMB_SMALL_UNDER:
    case SQLQK_DELETE_THUMB_MEDIUM_UNDER:
    case SQLQK_DELETE_THUMB_LARGE_UNDER: {
      static constexpr const char16_t* kTables[] = {u"ThumbnailMini", u"ThumbnailSmall",
                                                    u"ThumbnailMedium", u"ThumbnailLarge"};
      static constexpr int kFlags[] = {0x100000, 0x20000, 0x40000, 0x80000};
      const int i = kind - SQLQK_DELETE_THUMB_MINI_UNDER;
      // A drive root already ends in its backslash ("C:\"); other folders
      // get one, so the rows of "C:\AB" never match the folder "C:\A".
      sql = Format(u"DELETE FROM %s WHERE mediaFullPath LIKE '%s' ESCAPE '|'", kTables[i],
                   LikePrefixPattern(FolderPrefix(U1)));
      tableFlag = kFlags[i];
      break;
    }
    case SQLQK_PICTURE_BRIEF_BY_PATH:
      sql = Format(
          u"SELECT _id, inWatchingList, mediaFullPath, folderPath, mediaRating, mediaDate, "
          u"ResolutionX, ResolutionY FROM PictureInfo WHERE mediaFullPath = '%s'",
          U1);
      tableFlag = 1;
      break;
    case SQLQK_DELETE_ADDED_MUSIC:
      sql = Format(u"DELETE FROM MusicInfo WHERE inWatchingList= %d", 2);
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ADDED_MUSIC_BY_IDS:
      if (needIds()) {
        sql = Format(u"DELETE FROM MusicInfo WHERE inWatchingList= %d and _id IN (%s)", 2, ids);
      }
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ADDED_MUSIC_BY_ALBUM:
      sql = Format(u"DELETE FROM MusicInfo WHERE inWatchingList= %d and albumID = '%s'", 2, S1);
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ADDED_MUSIC_BY_ARTIST:
      sql = Format(u"DELETE FROM MusicInfo WHERE inWatchingList= %d and artistID = '%s'", 2, S1);
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ADDED_MUSIC_BY_GENRE:
      sql = Format(u"DELETE FROM MusicInfo WHERE inWatchingList= %d and genreID = '%s'", 2, S1);
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ADDED_MUSIC_BY_PATH:
      sql = Format(u"DELETE FROM MusicInfo WHERE inWatchingList= %d and mediaFullPath = '%s'", 2,
                   S1);
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ADDED_PLAYLISTS:
      sql = Format(u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= %d", 2);
      tableFlag = 0x4000;
      break;
    case SQLQK_DELETE_ADDED_PLAYLISTS_BY_IDS:
      if (needIds()) {
        sql = Format(u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= %d and _id IN (%s)",
                     2, ids);
      }
      tableFlag = 0x4000;
      break;
    case SQLQK_DELETE_ADDED_PLAYLISTS_BY_PATH:
      sql = Format(
          u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= %d and mediaFullPath = '%s'",
          2, U1);
      tableFlag = 0x4000;
      break;
    case SQLQK_ITUNES_TRACK_STAMPS:
      sql = Format(
          u"SELECT _id, mediaFullPath, persistentID, mediaModifyDate FROM MusicInfo WHERE "
          u"inWatchingList IN (%d,%d)",
          3, 4);
      tableFlag = 2;
      break;
    case SQLQK_ITUNES_PLAYLISTS:
      sql = Format(
          u"SELECT _id, mediaFullPath, mediaName, musicCount FROM MediaPlayListInfo WHERE "
          u"inMusicWatchingList = %d",
          3);
      tableFlag = 0x4000;
      break;
    case SQLQK_MUSIC_PATHS_BY_TAG: {
      // s1 names a MusicInfo column; the name goes into the statement only
      // when the schema has it.
      DWORD fieldId = 0;
      if (s1 != nullptr && SUCCEEDED(::GetFieldIdByName(TF_MusicInfo, s1, &fieldId)) &&
          fieldId != FID_COUNT) {
        sql = Format(
            u"SELECT mediaFullPath FROM MusicInfo WHERE %s = '%s' and inWatchingList IN "
            u"(%d,%d,%d) GROUP BY album",
            QuoteSqlIdentifier(s1), S2, 1, 3, 4);
      } else {
        buildResult = E_INVALIDARG;
      }
      tableFlag = 2;
      break;
    }
    default:
      // Kinds without a statement, and those of the second constructor.
      break;
  }
}

// ---------------------------------------------------------------------------
// CSQLQuery, second constructor

CSQLQuery::CSQLQuery(int kind, int mediaType, const WCHAR* s1, const WCHAR* s2, const int* p5,
                     const int* p6, const int* p7) {
  if (kind < SQLQK_COUNT_ROWS || kind > SQLQK_WATCHING_FOLDER_EXACT) return;
  const std::u16string S1 = QueryTextValue(s1);
  const std::u16string S2 = QueryTextValue(s2);
  const int T = (mediaType == 1 || mediaType == 2 || mediaType == 4) ? mediaType : 1;
  const char16_t* infoTable = InfoTableOfType(mediaType);
  const char16_t* column = PlaylistColumnOfType(mediaType);
  const std::u16string F = ToUpper(S2);
  const std::u16string folderBelow = LikePrefixPattern(FolderPrefix(F));

  switch (kind) {
    case SQLQK_COUNT_ROWS: {
      tableFlag = mediaType;
      if (s1 == nullptr) break;
      DWORD flag = 0;
      if (SUCCEEDED(::GetTableFlagByName(s1, &flag))) {
        sql = Format(u"SELECT COUNT(*) FROM %s", QuoteSqlIdentifier(s1));
      } else {
        buildResult = E_INVALIDARG;
      }
      break;
    }
    case SQLQK_WATCHING_LIST_OF_TYPE:
      sql = Format(u"SELECT * FROM WatchingList Where mediaType = %d", T);
      tableFlag = 0x200000;
      break;
    case SQLQK_SET_WATCH_STATE:
      tableFlag = mediaType;
      if (p5 == nullptr || p6 == nullptr) break;
      sql = Format(u"UPDATE %s SET inWatchingList = %d WHERE inWatchingList = %d",
                   QuoteSqlIdentifier(infoTable), *p6, *p5);
      break;
    case SQLQK_SET_WATCH_STATE_IN_FOLDER:
      tableFlag = mediaType;
      if (p5 == nullptr || p6 == nullptr || s2 == nullptr) break;
      sql = Format(
          u"UPDATE %s SET inWatchingList = %d WHERE inWatchingList = %d AND (folderPath LIKE "
          u"'%s' ESCAPE '|' OR folderPath = '%s')",
          QuoteSqlIdentifier(infoTable), *p6, *p5, folderBelow, F);
      break;
    case SQLQK_SET_PLAYLIST_WATCH_STATE:
      tableFlag = 0x4000;
      if (p5 == nullptr || p6 == nullptr) break;
      sql = Format(u"UPDATE MediaPlayListInfo SET %s = %d WHERE %s = %d",
                   QuoteSqlIdentifier(column), *p6, QuoteSqlIdentifier(column), *p5);
      break;
    case SQLQK_SET_PLAYLIST_WATCH_STATE_IN_FOLDER:
      tableFlag = 0x4000;
      if (p5 == nullptr || p6 == nullptr || s2 == nullptr) break;
      sql = Format(
          u"UPDATE MediaPlayListInfo SET %s = %d WHERE %s = %d AND (folderPath LIKE '%s' ESCAPE "
          u"'|' OR folderPath = '%s')",
          QuoteSqlIdentifier(column), *p6, QuoteSqlIdentifier(column), *p5, folderBelow, F);
      break;
    case SQLQK_WATCHING_FOLDER:
      tableFlag = 0x200000;
      if (s1 == nullptr) break;
      sql = Format(u"SELECT * FROM WatchingList Where mediaType = %d and folderPath = '%s'", T,
                   ToUpper(S1));
      break;
    case SQLQK_WATCHING_FOLDER_EXACT:
      tableFlag = 0x200000;
      if (s1 == nullptr) break;
      sql = Format(
          u"SELECT * FROM WatchingList Where mediaType = %d and folderPath = '%s' and IsDefault "
          u"= %d and IsWin7 = %d and IsCustom = %d",
          T, ToUpper(S1), p5 != nullptr ? *p5 : 0, p6 != nullptr ? *p6 : 0,
          p7 != nullptr ? *p7 : 0);
      break;
    default:
      break;
  }
}
