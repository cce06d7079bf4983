// The statement catalogue of CSQLQuery and the fixed query classes.
#include "data/sql_query.h"

#include <climits>
#include <cstdint>

#include "data/schema.h"
#include "data/sql_text.h"
#include "platform/text.h"

namespace qxml {
namespace {

constexpr char16_t kLikeEscape = u'|';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The leading decimal number of s, as the runtime's _wtoi64 reads it:
// blanks, an optional sign, digits up to the first other character; 0 when
// there are none. Values beyond 64 bits stop at the limit.
int64_t LeadingInt64(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(s[i] - u'0');
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (negative) return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// The same, read into an int (_wtoi), clamped to its range.
int LeadingInt(std::u16string_view s) {
  const int64_t v = LeadingInt64(s);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// folder with a backslash appended when it does not end in one: the prefix
// of every path below the folder.
std::u16string WithBackslash(std::u16string folder) {
  if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
  return folder;
}

// The last component of an upper-cased folder path, or all of it when it
// has 3 units or fewer ("C:\").
std::u16string LastComponent(std::u16string_view folder) {
  if (folder.size() <= 3) return std::u16string(folder);
  if (folder.back() == u'\\') folder.remove_suffix(1);
  const size_t slash = folder.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? folder : folder.substr(slash + 1));
}

// name as a double-quoted identifier.
std::u16string QuoteSqlIdentifier(std::u16string_view name) {
  std::u16string out;
  AppendSqlIdentifier(&out, name);
  return out;
}

// The quote-doubled text values of a constructor; a NULL argument is an
// empty value.
std::u16string ValueOf(const WCHAR* s) {
  return s == nullptr ? std::u16string() : CSQLQueryBasic::EscapeQuote(s);
}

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

std::u16string BuildSqlTextList(const std::vector<std::u16string>& texts) {
  std::u16string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out.push_back(u',');
    AppendSqlText(&out, texts[i]);
  }
  return out;
}

bool CanonicalIdList(std::u16string_view list, std::u16string* out) {
  std::u16string result;
  size_t pos = 0;
  for (;;) {
    const size_t comma = list.find(u',', pos);
    std::u16string_view item = list.substr(pos, comma == std::u16string_view::npos
                                                    ? std::u16string_view::npos
                                                    : comma - pos);
    while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
    bool negative = false;
    if (!item.empty() && (item.front() == u'+' || item.front() == u'-')) {
      negative = item.front() == u'-';
      item.remove_prefix(1);
    }
    if (item.empty()) return false;  // an empty item or a sign alone
    // The magnitude must fit a 64-bit integer; nothing saturates.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t value = 0;
    for (char16_t c : item) {
      if (c < u'0' || c > u'9') return false;
      const uint64_t digit = static_cast<uint64_t>(c - u'0');
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
    }
    if (!result.empty()) result.push_back(u',');
    if (negative && value != 0) result.push_back(u'-');
    result += Format(u"%llu", value);
    if (comma == std::u16string_view::npos) break;
    pos = comma + 1;
  }
  *out = std::move(result);
  return true;
}

std::u16string LikePrefixPattern(std::u16string_view prefix) {
  std::u16string out;
  out.reserve(prefix.size() + 8);
  for (char16_t c : prefix) {
    if (c == u'%' || c == u'_' || c == kLikeEscape) out.push_back(kLikeEscape);
    out.push_back(c);
  }
  out.push_back(u'%');
  return out;
}

}  // namespace qxml

using qxml::Format;
using qxml::LikePrefixPattern;
using qxml::ToUpper;

// ---------------------------------------------------------------------------
// CSQLQueryBasic

const WCHAR* CSQLQueryBasic::GetSQL() {
  return overrideSql.empty() ? sql.c_str() : overrideSql.c_str();
}

std::u16string CSQLQueryBasic::EscapeQuote(std::u16string_view s) {
  // The one sanitising place of text that enters SQL: lone surrogates
  // become U+FFFD, then quotes are doubled.
  return SqlTextValue(s);
}

// ---------------------------------------------------------------------------
// CSQLQuery, first constructor

CSQLQuery::CSQLQuery(int kind, int offset, int count, int /*reserved*/, const WCHAR* s1,
                     const WCHAR* s2, const WCHAR* s3, const WCHAR* s4, const WCHAR* s5) {
  const std::u16string S1 = qxml::ValueOf(s1);
  const std::u16string S2 = qxml::ValueOf(s2);
  const std::u16string S3 = qxml::ValueOf(s3);
  const std::u16string S4 = qxml::ValueOf(s4);
  const std::u16string S5 = qxml::ValueOf(s5);
  const std::u16string U1 = ToUpper(S1);
  const std::u16string U2 = ToUpper(S2);
  static constexpr char16_t kMusicColumns[] =
      u"_id, mediaFullPath, mediaName, mediaDuration, mediaRating";

  std::u16string ids;  // a host's id list, checked and rewritten
  auto needIds = [&]() {
    if (qxml::CanonicalIdList(S1, &ids)) return true;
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
          U1, LikePrefixPattern(qxml::WithBackslash(U1)));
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
          qxml::LeadingInt64(S1));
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
          kTables[i], qxml::LeadingInt(S3), U1, qxml::LastComponent(U1),
          qxml::MovedPathExpression(qxml::WithBackslash(U2), qxml::WithBackslash(U1)), U2);
      tableFlag = kFlags[i];
      break;
    }
    case SQLQK_MOVE_MEDIA_PLAYLIST_FOLDER:
      sql = Format(
          u"UPDATE MediaPlayListInfo SET inPictureWatchingList = %d, inMusicWatchingList = %d, "
          u"inVideoWatchingList = %d, folderPath = '%s', mediaFullPath = %s WHERE folderPath = "
          u"'%s'",
          qxml::LeadingInt(S3), qxml::LeadingInt(S4), qxml::LeadingInt(S5), U1,
          qxml::MovedPathExpression(qxml::WithBackslash(U2), qxml::WithBackslash(U1)), U2);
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
      const std::u16string oldPrefix = qxml::WithBackslash(U2);
      const std::u16string newPrefix = qxml::WithBackslash(U1);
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
                   LikePrefixPattern(qxml::WithBackslash(U1)));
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
            qxml::QuoteSqlIdentifier(s1), S2, 1, 3, 4);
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
  const std::u16string S1 = qxml::ValueOf(s1);
  const std::u16string S2 = qxml::ValueOf(s2);
  const int T = (mediaType == 1 || mediaType == 2 || mediaType == 4) ? mediaType : 1;
  const char16_t* infoTable = qxml::InfoTableOfType(mediaType);
  const char16_t* column = qxml::PlaylistColumnOfType(mediaType);
  const std::u16string F = ToUpper(S2);
  const std::u16string folderBelow = LikePrefixPattern(qxml::WithBackslash(F));

  switch (kind) {
    case SQLQK_COUNT_ROWS: {
      tableFlag = mediaType;
      if (s1 == nullptr) break;
      DWORD flag = 0;
      if (SUCCEEDED(::GetTableFlagByName(s1, &flag))) {
        sql = Format(u"SELECT COUNT(*) FROM %s", qxml::QuoteSqlIdentifier(s1));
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
                   qxml::QuoteSqlIdentifier(infoTable), *p6, *p5);
      break;
    case SQLQK_SET_WATCH_STATE_IN_FOLDER:
      tableFlag = mediaType;
      if (p5 == nullptr || p6 == nullptr || s2 == nullptr) break;
      sql = Format(
          u"UPDATE %s SET inWatchingList = %d WHERE inWatchingList = %d AND (folderPath LIKE "
          u"'%s' ESCAPE '|' OR folderPath = '%s')",
          qxml::QuoteSqlIdentifier(infoTable), *p6, *p5, folderBelow, F);
      break;
    case SQLQK_SET_PLAYLIST_WATCH_STATE:
      tableFlag = 0x4000;
      if (p5 == nullptr || p6 == nullptr) break;
      sql = Format(u"UPDATE MediaPlayListInfo SET %s = %d WHERE %s = %d",
                   qxml::QuoteSqlIdentifier(column), *p6, qxml::QuoteSqlIdentifier(column), *p5);
      break;
    case SQLQK_SET_PLAYLIST_WATCH_STATE_IN_FOLDER:
      tableFlag = 0x4000;
      if (p5 == nullptr || p6 == nullptr || s2 == nullptr) break;
      sql = Format(
          u"UPDATE MediaPlayListInfo SET %s = %d WHERE %s = %d AND (folderPath LIKE '%s' ESCAPE "
          u"'|' OR folderPath = '%s')",
          qxml::QuoteSqlIdentifier(column), *p6, qxml::QuoteSqlIdentifier(column), *p5, folderBelow, F);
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

// ---------------------------------------------------------------------------
// Fixed query classes

namespace {

// The fixed classes upper-case their text argument and double its quotes.
std::u16string UpperValue(const WCHAR* s) { return ToUpper(qxml::ValueOf(s)); }

}  // namespace

CQueryAllPictureInFolderSortByDate::CQueryAllPictureInFolderSortByDate(const WCHAR* folder) {
  sql = Format(u"SELECT * FROM PictureInfo WHERE folderPath = '%s' ORDER BY mediaDate",
               UpperValue(folder));
  tableFlag = 1;
}

CQueryAllMusicInFolderSortByDate::CQueryAllMusicInFolderSortByDate(const WCHAR* folder) {
  sql = Format(u"SELECT * FROM MusicInfo WHERE folderPath = '%s' ORDER BY mediaDate",
               UpperValue(folder));
  tableFlag = 2;
}

CQueryAllVideoInFolderSortByDate::CQueryAllVideoInFolderSortByDate(const WCHAR* folder) {
  sql = Format(u"SELECT * FROM VideoInfo WHERE folderPath = '%s' ORDER BY mediaDate",
               UpperValue(folder));
  tableFlag = 4;
}

CQueryAllMediaPlayListInFolderSortByDate::CQueryAllMediaPlayListInFolderSortByDate(
    const WCHAR* folder) {
  sql = Format(u"SELECT * FROM MediaPlayListInfo WHERE folderPath = '%s'", UpperValue(folder));
  tableFlag = 0x4000;
}

CQuerySpecificMusicID::CQuerySpecificMusicID(const WCHAR* path) {
  sql = Format(u"SELECT _id FROM MusicInfo WHERE mediaFullPath == '%s'", UpperValue(path));
  tableFlag = 2;
}

CQueryIsFolderPlaylistExisted::CQueryIsFolderPlaylistExisted(const WCHAR* folderName) {
  sql = Format(u"SELECT * FROM PlaylistInfo WHERE mediaName = '%s' AND Type>= 100",
               UpperValue(folderName));
  tableFlag = 8;
}

CQuerySingleMedia::CQuerySingleMedia(int mediaType, const WCHAR* path) {
  const char16_t* table = mediaType == 1        ? u"PictureInfo"
                          : mediaType == 2      ? u"MusicInfo"
                          : mediaType == 4      ? u"VideoInfo"
                          : mediaType == 0x4000 ? u"MediaPlayListInfo"
                                                : u"";
  sql = Format(u"SELECT * FROM %s WHERE mediaFullPath = '%s'", qxml::QuoteSqlIdentifier(table),
               UpperValue(path));
  tableFlag = mediaType;
}

CQuerySingleMediaEx::CQuerySingleMediaEx(int flag, const WCHAR* path) {
  const char16_t* table = u"";
  const char16_t* key = u"ThumbnailID";
  switch (flag) {
    case 0x10: table = u"MediaThumbnail"; break;
    case 0x20: table = u"VideoScene"; key = u"_id"; break;
    case 0x20000: table = u"ThumbnailSmall"; break;
    case 0x40000: table = u"ThumbnailMedium"; break;
    case 0x80000: table = u"ThumbnailLarge"; break;
    case 0x100000: table = u"ThumbnailMini"; break;
    default: break;
  }
  const std::u16string columns =
      table[0] == 0 ? std::u16string()
                    : qxml::QuoteSqlIdentifier(key) + u", " + qxml::QuoteSqlIdentifier(u"mediaFullPath");
  sql = Format(u"SELECT %s FROM %s WHERE mediaFullPath = '%s'", columns,
               qxml::QuoteSqlIdentifier(table), UpperValue(path));
  tableFlag = flag;
}

CQuerySpecificPictures::CQuerySpecificPictures(const std::vector<std::u16string>& paths) {
  overrideSql = Format(
      u"SELECT _id,mediaFullPath,mediaDate, mediaRating, inWatchingList FROM PictureInfo WHERE "
      u"mediaFullPath IN (%s)",
      qxml::BuildSqlTextList(paths));
  tableFlag = 1;
}

CQuerySpecificVideos::CQuerySpecificVideos(const std::vector<std::u16string>& paths) {
  overrideSql = Format(
      u"SELECT _id,mediaFullPath,mediaDate, mediaRating, inWatchingList FROM VideoInfo WHERE "
      u"mediaFullPath IN (%s)",
      qxml::BuildSqlTextList(paths));
  tableFlag = 4;
}

CQuerySpecificMusics::CQuerySpecificMusics(const std::vector<std::u16string>& paths) {
  overrideSql = Format(
      u"SELECT _id,mediaFullPath,mediaDate, inWatchingList FROM MusicInfo WHERE mediaFullPath "
      u"IN (%s)",
      qxml::BuildSqlTextList(paths));
  tableFlag = 2;
}

CQuerySpecificMediaPlayLists::CQuerySpecificMediaPlayLists(
    const std::vector<std::u16string>& paths) {
  overrideSql = Format(
      u"SELECT _id,mediaFullPath, inPictureWatchingList, inMusicWatchingList, "
      u"inVideoWatchingList FROM MediaPlayListInfo WHERE mediaFullPath IN (%s)",
      qxml::BuildSqlTextList(paths));
  tableFlag = 0x4000;
}

// ---------------------------------------------------------------------------
// CSQLQueryAsync

CSQLQueryAsync::CSQLQueryAsync(const WCHAR* sqlText, int flag)
    : sql(sqlText != nullptr ? sqlText : u""), tableFlag(flag) {}
