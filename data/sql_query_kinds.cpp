// The statement catalogue of CSQLQuery: the text and TableFlag of every
// SQLQueryKind.
#include <cstdint>
#include <string>
#include <vector>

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
using qxml::PrefixCondition;
using qxml::QuoteSqlIdentifier;
using qxml::ToUpper;

namespace {

// Matches the type by exact value, not as a bit mask: 2 gives MusicInfo, while 3 (pictures plus
// music) gives the empty string. The result is never null, so the second constructor can hand it
// to QuoteSqlIdentifier without a check.
const char16_t* InfoTableOfType(int mediaType) {
  switch (mediaType) {
    case 1: return u"PictureInfo";
    case 2: return u"MusicInfo";
    case 4: return u"VideoInfo";
    default: return u"";
  }
}

// A MediaPlayListInfo row keeps one watch state per media type, each in its own column, so kinds
// 69 and 70 choose the column here where kinds 67 and 68 choose the table. Any other type gives an
// empty string, never null.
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
// folder column and path disagree is never cut wrongly). Binds old, old,
// new, old.
constexpr char16_t kMovedPath[] =
    u"CASE WHEN substr(mediaFullPath, 1, length(?)) = ? THEN ? || substr(mediaFullPath, "
    u"length(?) + 1) ELSE mediaFullPath END";

// Column list shared by the music list kinds, so their rows come back with the same columns in the
// same order. It is a macro because adjacent string literals are joined at compile time; both
// macros are undefined at the end of the file.
#define QXML_MUSIC_COLUMNS u"_id, mediaFullPath, mediaName, mediaDuration, mediaRating"
// The two %d take offset, then count: 20 and 10 give "LIMIT 20,10", which skips 20 rows and
// returns at most 10. A text ending in this macro has to go through Format with those two numbers
// as its last arguments. Sorting on upper(mediaName) keeps "abba" and "ABBA" together.
#define QXML_BY_NAME u" ORDER BY upper(mediaName) LIMIT %d,%d"

// The text value a "?" of a catalogue statement is bound to.
enum class Value : uint8_t {
  // Such a statement is still stored through SetBound, with an empty value list.
  kNone,  // the statement has no "?"
  // The case is left alone, so the caller has to pass the value spelled as the column holds it.
  kS1,    // s1 as given
  // Chosen mostly for path and folder columns; the comparison is made with the upper-cased text,
  // not with the caller's spelling.
  kU1,    // s1 upper-cased (a-z)
};

// The kinds whose statement is one fixed text: at most one text value and,
// with paged, "LIMIT offset,count" through the two %d of the text.
struct FixedKind {
  int kind;
  int tableFlag;
  // Has to agree with the text: kS1 and kU1 supply exactly one value, so the text needs exactly
  // one "?", and kNone needs a text without any.
  Value value;
  // Has to agree with the text too. Only a paged text passes through Format, so a %d in an entry
  // marked false would reach the database unreplaced.
  bool paged;
  const char16_t* text;
};

// Entries are found by their kind, so their order is free, but a kind should appear once across
// all the tables: the first match wins and this table is searched first. As an example,
// SQLQK_MUSIC_OF_ALBUM with offset 0, count 50 and s1 "Blue" becomes a statement ending in "WHERE
// album = ? ORDER BY upper(mediaName) LIMIT 0,50", with "Blue" as its one bound value.
constexpr FixedKind kFixedKinds[] = {
    {SQLQK_PICTURE_YEAR_FOLDERS, TF_PictureInfo, Value::kNone, true,
     u"SELECT mediaYear, folderPath, COUNT(*) AS COUNT FROM PictureInfo WHERE mediaYear IS NOT "
     u"NULL AND folderPath IS NOT NULL GROUP BY mediaYear, folderPath LIMIT %d,%d"},
    {SQLQK_VIDEO_YEAR_FOLDERS, TF_VideoInfo, Value::kNone, true,
     u"SELECT mediaYear, folderPath, COUNT(*) AS COUNT FROM VideoInfo WHERE mediaYear IS NOT "
     u"NULL AND folderPath IS NOT NULL GROUP BY mediaYear, folderPath LIMIT %d,%d"},
    {SQLQK_MUSIC_PAGE, TF_MusicInfo, Value::kNone, true,
     u"SELECT " QXML_MUSIC_COLUMNS u" FROM MusicInfo" QXML_BY_NAME},
    {SQLQK_MUSIC_OF_ALBUM, TF_MusicInfo, Value::kS1, true,
     u"SELECT " QXML_MUSIC_COLUMNS u" FROM MusicInfo WHERE album = ?" QXML_BY_NAME},
    {SQLQK_MUSIC_OF_ARTIST, TF_MusicInfo, Value::kS1, true,
     u"SELECT " QXML_MUSIC_COLUMNS u" FROM MusicInfo WHERE artist = ?" QXML_BY_NAME},
    {SQLQK_MUSIC_OF_GENRE, TF_MusicInfo, Value::kS1, true,
     u"SELECT " QXML_MUSIC_COLUMNS u" FROM MusicInfo WHERE genre = ?" QXML_BY_NAME},
    {SQLQK_MUSIC_ARTISTS, TF_MusicInfo, Value::kNone, true,
     u"SELECT artist, COUNT(*) AS COUNT FROM MusicInfo WHERE artist IS NOT NULL GROUP BY artist "
     u"ORDER BY upper(artist) LIMIT %d,%d"},
    {SQLQK_MUSIC_GENRES, TF_MusicInfo, Value::kNone, true,
     u"SELECT genre, COUNT(*) AS COUNT FROM MusicInfo WHERE genre IS NOT NULL GROUP BY genre "
     u"ORDER BY upper(genre) LIMIT %d,%d"},
    {SQLQK_PLAYLISTS_BY_NAME, TF_PlaylistInfo, Value::kNone, true,
     u"SELECT _id, mediaName, mediaCount FROM PlaylistInfo" QXML_BY_NAME},
    {SQLQK_PLAYLIST_ENTRIES, TF_PlaylistInfo, Value::kS1, false,
     u"SELECT _id, mediaEntry FROM PlaylistInfo WHERE mediaName = ?"},
    {SQLQK_MUSIC_IN_FOLDER, TF_MusicInfo, Value::kU1, true,
     u"SELECT " QXML_MUSIC_COLUMNS u" FROM MusicInfo WHERE folderPath = ?" QXML_BY_NAME},
    {SQLQK_PICTURE_BY_PATH, TF_PictureInfo, Value::kU1, false,
     u"SELECT _id, inWatchingList, mediaFullPath, mediaRating, modifyYear, modifyMonth, "
     u"mediaYear, mediaMonth, mediaDate, mediaModifyDate, isCompleteRecord FROM PictureInfo "
     u"WHERE mediaFullPath = ?"},
    {SQLQK_MUSIC_BY_PATH, TF_MusicInfo, Value::kU1, false,
     u"SELECT _id, inWatchingList, album, mediaFullPath, mediaRating, modifyYear, modifyMonth, "
     u"mediaDate, mediaModifyDate, mediaDuration, isCompleteRecord, mediaAlbumArtist FROM "
     u"MusicInfo WHERE mediaFullPath = ?"},
    {SQLQK_VIDEO_BY_PATH, TF_VideoInfo, Value::kU1, false,
     u"SELECT _id, inWatchingList, mediaFullPath, mediaRating, modifyYear, modifyMonth, "
     u"mediaDate, mediaModifyDate, mediaDuration, isCompleteRecord FROM VideoInfo WHERE "
     u"mediaFullPath = ?"},
    {SQLQK_SCENES_BY_PATH, TF_VideoScene, Value::kS1, false,
     u"SELECT _id, mediaFullPath, mediaModifyDate FROM VideoScene WHERE mediaFullPath = ? ORDER "
     u"BY scenePTS"},
    {SQLQK_MEDIA_PLAYLIST_BY_PATH, TF_MediaPlayListInfo, Value::kU1, false,
     u"SELECT _id, inPictureWatchingList, inMusicWatchingList, inVideoWatchingList, "
     u"mediaFullPath, mediaModifyDate FROM MediaPlayListInfo WHERE mediaFullPath = ? "},
    {SQLQK_PLAYLIST_ID_BY_NAME, TF_PlaylistInfo, Value::kU1, false,
     u"SELECT _id FROM PlaylistInfo WHERE mediaName = ?"},
    {SQLQK_ALBUM_ART_BY_KEY, TF_ThumbnailAlbumArt, Value::kS1, false,
     u"SELECT ThumbnailID, albumAndArtist FROM ThumbnailAlbumArt WHERE albumAndArtist = ?"},
    {SQLQK_THUMB_SMALL_BY_PATH, TF_ThumbnailSmall, Value::kU1, false,
     u"SELECT ThumbnailID, mediaFullPath, mediaModifyDate, isExif FROM ThumbnailSmall WHERE "
     u"mediaFullPath = ?"},
    {SQLQK_THUMB_MEDIUM_BY_PATH, TF_ThumbnailMedium, Value::kU1, false,
     u"SELECT ThumbnailID, mediaFullPath, mediaModifyDate FROM ThumbnailMedium WHERE "
     u"mediaFullPath = ?"},
    {SQLQK_THUMB_LARGE_BY_PATH, TF_ThumbnailLarge, Value::kU1, false,
     u"SELECT ThumbnailID, mediaFullPath, mediaModifyDate FROM ThumbnailLarge WHERE "
     u"mediaFullPath = ?"},
    {SQLQK_THUMB_MINI_BY_PATH, TF_ThumbnailMini, Value::kU1, false,
     u"SELECT ThumbnailID, mediaFullPath, mediaModifyDate FROM ThumbnailMini WHERE "
     u"mediaFullPath = ?"},
    {SQLQK_DELETE_ITUNES_MUSIC, TF_MusicInfo, Value::kNone, false,
     u"DELETE FROM MusicInfo WHERE inWatchingList = 3"},
    {SQLQK_DELETE_M4P_MUSIC, TF_MusicInfo, Value::kNone, false,
     u"DELETE FROM MusicInfo WHERE mediaFormat = 'M4P'"},
    {SQLQK_RESET_ITUNES_MUSIC_STATE, TF_MusicInfo, Value::kNone, false,
     u"UPDATE MusicInfo SET inWatchingList = 1 WHERE inWatchingList = 4"},
    {SQLQK_DELETE_ITUNES_PLAYLISTS, TF_MediaPlayListInfo, Value::kNone, false,
     u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList = 3"},
    {SQLQK_PLAYLIST_PAGE, TF_PlaylistInfo, Value::kNone, true,
     u"SELECT _id, mediaName FROM PlaylistInfo ORDER BY _id ASC LIMIT %d,%d"},
    {SQLQK_DELETE_PICTURES_IN_FOLDER, TF_PictureInfo, Value::kU1, false,
     u"DELETE FROM PictureInfo WHERE folderPath = ?"},
    {SQLQK_DELETE_MUSIC_IN_FOLDER, TF_MusicInfo, Value::kU1, false,
     u"DELETE FROM MusicInfo WHERE folderPath = ?"},
    {SQLQK_DELETE_VIDEOS_IN_FOLDER, TF_VideoInfo, Value::kU1, false,
     u"DELETE FROM VideoInfo WHERE folderPath = ?"},
    {SQLQK_DELETE_MEDIA_PLAYLISTS_IN_FOLDER, TF_MediaPlayListInfo, Value::kU1, false,
     u"DELETE FROM MediaPlayListInfo WHERE folderPath = ?"},
    {SQLQK_PICTURE_BRIEF_BY_PATH, TF_PictureInfo, Value::kU1, false,
     u"SELECT _id, inWatchingList, mediaFullPath, folderPath, mediaRating, mediaDate, "
     u"ResolutionX, ResolutionY FROM PictureInfo WHERE mediaFullPath = ?"},
    {SQLQK_DELETE_ADDED_MUSIC, TF_MusicInfo, Value::kNone, false,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2"},
    {SQLQK_DELETE_ADDED_MUSIC_BY_ALBUM, TF_MusicInfo, Value::kS1, false,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and albumID = ?"},
    {SQLQK_DELETE_ADDED_MUSIC_BY_ARTIST, TF_MusicInfo, Value::kS1, false,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and artistID = ?"},
    {SQLQK_DELETE_ADDED_MUSIC_BY_GENRE, TF_MusicInfo, Value::kS1, false,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and genreID = ?"},
    {SQLQK_DELETE_ADDED_MUSIC_BY_PATH, TF_MusicInfo, Value::kS1, false,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and mediaFullPath = ?"},
    {SQLQK_DELETE_ADDED_PLAYLISTS, TF_MediaPlayListInfo, Value::kNone, false,
     u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= 2"},
    {SQLQK_DELETE_ADDED_PLAYLISTS_BY_PATH, TF_MediaPlayListInfo, Value::kU1, false,
     u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= 2 and mediaFullPath = ?"},
    {SQLQK_ITUNES_TRACK_STAMPS, TF_MusicInfo, Value::kNone, false,
     u"SELECT _id, mediaFullPath, persistentID, mediaModifyDate FROM MusicInfo WHERE "
     u"inWatchingList IN (3,4)"},
    {SQLQK_ITUNES_PLAYLISTS, TF_MediaPlayListInfo, Value::kNone, false,
     u"SELECT _id, mediaFullPath, mediaName, musicCount FROM MediaPlayListInfo WHERE "
     u"inMusicWatchingList = 3"},
};

// The kinds that reach a table through a prefix of one of its columns:
// the rows whose column begins with the prefix, compared exactly.
struct PrefixKind {
  int kind;
  int tableFlag;
  // Written into the statement as it stands, without quoting, so it has to be a literal table name
  // from this file and never text from a caller.
  const char16_t* table;
};

// Kinds 33 to 36: _id and path of the rows whose folderPath begins with
// U(S1).
constexpr PrefixKind kUnderKinds[] = {
    {SQLQK_PICTURES_UNDER, TF_PictureInfo, u"PictureInfo"},
    {SQLQK_MUSIC_UNDER, TF_MusicInfo, u"MusicInfo"},
    {SQLQK_VIDEOS_UNDER, TF_VideoInfo, u"VideoInfo"},
    {SQLQK_MEDIA_PLAYLISTS_UNDER, TF_MediaPlayListInfo, u"MediaPlayListInfo"},
};
// Kinds 48 to 50: the folder moves of the info tables.
constexpr PrefixKind kMoveFolderKinds[] = {
    {SQLQK_MOVE_PICTURE_FOLDER, TF_PictureInfo, u"PictureInfo"},
    {SQLQK_MOVE_MUSIC_FOLDER, TF_MusicInfo, u"MusicInfo"},
    {SQLQK_MOVE_VIDEO_FOLDER, TF_VideoInfo, u"VideoInfo"},
};
// Kinds 52 to 55 (moves) and 61 to 64 (deletes) of the thumbnail tables.
constexpr PrefixKind kMoveThumbKinds[] = {
    {SQLQK_MOVE_THUMB_MINI, TF_ThumbnailMini, u"ThumbnailMini"},
    {SQLQK_MOVE_THUMB_SMALL, TF_ThumbnailSmall, u"ThumbnailSmall"},
    {SQLQK_MOVE_THUMB_MEDIUM, TF_ThumbnailMedium, u"ThumbnailMedium"},
    {SQLQK_MOVE_THUMB_LARGE, TF_ThumbnailLarge, u"ThumbnailLarge"},
};
// These deletes go by path prefix and so reach thumbnails at any depth below the folder, unlike
// kinds 57 to 60, which compare folderPath for equality and leave subfolders alone.
constexpr PrefixKind kDeleteThumbKinds[] = {
    {SQLQK_DELETE_THUMB_MINI_UNDER, TF_ThumbnailMini, u"ThumbnailMini"},
    {SQLQK_DELETE_THUMB_SMALL_UNDER, TF_ThumbnailSmall, u"ThumbnailSmall"},
    {SQLQK_DELETE_THUMB_MEDIUM_UNDER, TF_ThumbnailMedium, u"ThumbnailMedium"},
    {SQLQK_DELETE_THUMB_LARGE_UNDER, TF_ThumbnailLarge, u"ThumbnailLarge"},
};

// The array size N is deduced from the argument, so a table can grow without touching the callers.
// The returned pointer refers to a constexpr table at namespace scope and stays valid; null means
// that the kind is not in this table and the constructor goes on to the next one.
template <typename T, size_t N>
const T* FindKind(const T (&table)[N], int kind) {
  for (const T& entry : table) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// CSQLQuery, first constructor

CSQLQuery::CSQLQuery(int kind, int offset, int count, int /*reserved*/, const WCHAR* s1,
                     const WCHAR* s2, const WCHAR* s3, const WCHAR* s4, const WCHAR* s5) {
  // Text values are bound as given (NULL is empty); the U forms are
  // upper-cased a-z.
  const std::u16string S1 = s1 != nullptr ? s1 : u"";
  const std::u16string S2 = s2 != nullptr ? s2 : u"";
  const std::u16string S3 = s3 != nullptr ? s3 : u"";
  const std::u16string S4 = s4 != nullptr ? s4 : u"";
  const std::u16string S5 = s5 != nullptr ? s5 : u"";
  // The upper-cased forms are made once here because the fixed kinds, the prefix kinds and several
  // cases of the switch share them.
  const std::u16string U1 = ToUpper(S1);
  const std::u16string U2 = ToUpper(S2);

  // The tables are tried one after another and each match returns, so the switch at the end sees
  // only kinds that no table holds.
  if (const FixedKind* fixed = FindKind(kFixedKinds, kind)) {
    // Format sees only the catalogue text and the two numbers. The text value is bound separately,
    // so a percent sign in an album or folder name cannot be taken for a format code.
    const std::u16string text = fixed->paged ? Format(fixed->text, offset, count)
                                             : std::u16string(fixed->text);
    switch (fixed->value) {
      case Value::kNone: SetBound(text, {}); break;
      case Value::kS1: SetBound(text, {S1}); break;
      case Value::kU1: SetBound(text, {U1}); break;
    }
    tableFlag = fixed->tableFlag;
    return;
  }

  // Holds the bound values in the order in which their "?" appear in the finished statement.
  // PrefixCondition appends its own values here, so anything standing before its condition has to
  // be in the vector before the call, and anything after it is added later.
  std::vector<std::u16string> values;
  if (const PrefixKind* under = FindKind(kUnderKinds, kind)) {
    // The prefix is U1 as plain text, with no backslash added, unlike the thumbnail kinds below:
    // "C:\A" selects rows whose folderPath is "C:\A" or "C:\A\B", but also "C:\AB".
    const std::u16string where = PrefixCondition(u"folderPath", U1, &values);
    SetBound(Format(u"SELECT _id, mediaFullPath FROM %s WHERE %s", under->table, where),
             std::move(values));
    tableFlag = under->tableFlag;
    return;
  }
  if (const PrefixKind* move = FindKind(kMoveFolderKinds, kind)) {
    // kMovedPath needs the old folder with its closing backslash, while the WHERE clause compares
    // folderPath with U2 itself; the two forms must not be exchanged.
    const std::u16string oldPrefix = FolderPrefix(U2);
    // Seven values follow the seven "?": new folder, its last component, the four of kMovedPath
    // (old, old, new, old), then the old folder for WHERE. Moving "C:\OLD" to "C:\NEW", the old
    // prefix "C:\OLD\" has 7 characters, so "C:\OLD\P.JPG" is cut from character 8 and becomes
    // "C:\NEW\P.JPG". Only rows directly in the old folder match; rows of its subfolders keep
    // their values. S3 supplies the new inWatchingList number.
    SetBound(Format(u"UPDATE %s SET inWatchingList = %d, folderPath = ?, folderName = ?, "
                    u"mediaFullPath = %s WHERE folderPath = ?",
                    move->table, LeadingInt(S3), kMovedPath),
             {U1, LastPathComponent(U1), oldPrefix, oldPrefix, FolderPrefix(U1), oldPrefix, U2});
    tableFlag = move->tableFlag;
    return;
  }
  if (const PrefixKind* move = FindKind(kMoveThumbKinds, kind)) {
    // Only the paths below the old folder move, never those of a sibling
    // whose name merely begins with the same text.
    const std::u16string oldPrefix = FolderPrefix(U2);
    // The new and old prefixes belong to the SET clause, which comes before WHERE, so they go in
    // before PrefixCondition adds its values.
    values = {FolderPrefix(U1), oldPrefix};
    const std::u16string where = PrefixCondition(u"mediaFullPath", oldPrefix, &values);
    // No CASE is needed here as in kMovedPath, because the WHERE clause already limits the update
    // to paths that begin with the old prefix. The rest of the path is kept whatever its depth:
    // "C:\OLD\SUB\P.JPG" becomes "C:\NEW\SUB\P.JPG".
    SetBound(Format(u"UPDATE %s SET mediaFullPath = ? || substr(mediaFullPath, length(?) + 1) "
                    u"WHERE %s",
                    move->table, where),
             std::move(values));
    tableFlag = move->tableFlag;
    return;
  }
  if (const PrefixKind* del = FindKind(kDeleteThumbKinds, kind)) {
    // A drive root already ends in its backslash ("C:\"); other folders
    // get one, so the rows of "C:\AB" never match the folder "C:\A".
    const std::u16string where = PrefixCondition(u"mediaFullPath", FolderPrefix(U1), &values);
    SetBound(Format(u"DELETE FROM %s WHERE %s", del->table, where), std::move(values));
    tableFlag = del->tableFlag;
    return;
  }

  std::u16string ids;  // a host's id list, checked and rewritten
  // On a refused list this records E_INVALIDARG and the caller skips SetBound, which leaves the
  // text empty. The list has to be written into the text because one "?" stands for a single
  // value, not for a whole IN list.
  auto needIds = [&]() {
    if (CanonicalIdList(S1, &ids)) return true;
    buildResult = E_INVALIDARG;
    return false;
  };

  // These kinds need more than one table entry can describe: extra numbers, an id list, a checked
  // column name or several values.
  switch (kind) {
    case SQLQK_MUSIC_BY_NAME_PREFIX: {
      // S1 keeps its case here, so the prefix has to be spelled as the stored names are, although
      // the result is sorted without regard to case.
      const std::u16string where = PrefixCondition(u"mediaName", S1, &values);
      SetBound(Format(u"SELECT " QXML_MUSIC_COLUMNS u" FROM MusicInfo WHERE %s" QXML_BY_NAME,
                      where, offset, count),
               std::move(values));
      tableFlag = 2;
      break;
    }
    case SQLQK_MUSIC_BY_IDS:
      // The rows are MusicInfo rows, so they carry the MusicInfo flag.
      if (needIds()) {
        SetBound(Format(u"SELECT " QXML_MUSIC_COLUMNS u" FROM MusicInfo WHERE _id IN (%s)"
                            QXML_BY_NAME,
                        ids, offset, count),
                 {});
      }
      // Set outside the check, so the object reports its table even when the id list was refused.
      tableFlag = 2;
      break;
    case SQLQK_PLAYLISTS_UNDER_NAME: {
      // U1 goes in first because "mediaName = ?" stands before the prefix condition. With "ROCK"
      // the statement finds "ROCK" itself and "ROCK\LIVE", but not "ROCKABILLY", since the prefix
      // carries a backslash.
      values = {U1};
      const std::u16string below = PrefixCondition(u"mediaName", FolderPrefix(U1), &values);
      SetBound(Format(u"SELECT _id, mediaName FROM PlaylistInfo WHERE mediaName = ? OR %s", below),
               std::move(values));
      tableFlag = 8;
      break;
    }
    case SQLQK_MUSIC_BY_ITUNES_ID:
      // The id is parsed as a 64-bit number and written as digits, so there is nothing to bind and
      // no text from the caller enters the statement.
      SetBound(Format(u"SELECT _id, mediaFullPath, iTunesDBID FROM MusicInfo WHERE iTunesDBID = "
                      u"%lld",
                      LeadingInt64(S1)),
               {});
      tableFlag = 2;
      break;
    case SQLQK_MOVE_MEDIA_PLAYLIST_FOLDER: {
      const std::u16string oldPrefix = FolderPrefix(U2);
      // Kept apart from kMoveFolderKinds because it sets three watch states, from S3, S4 and S5,
      // and has no folderName to fill. That leaves six values: new folder, the four of kMovedPath,
      // and the old folder for WHERE.
      SetBound(Format(u"UPDATE MediaPlayListInfo SET inPictureWatchingList = %d, "
                      u"inMusicWatchingList = %d, inVideoWatchingList = %d, folderPath = ?, "
                      u"mediaFullPath = %s WHERE folderPath = ?",
                      LeadingInt(S3), LeadingInt(S4), LeadingInt(S5), kMovedPath),
               {U1, oldPrefix, oldPrefix, FolderPrefix(U1), oldPrefix, U2});
      tableFlag = 0x4000;
      break;
    }
    case SQLQK_DELETE_ADDED_MUSIC_BY_IDS:
      if (needIds()) {
        // The state test stays next to the id list, so an id whose row is not in state 2 is
        // ignored rather than deleted.
        SetBound(Format(u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and _id IN (%s)", ids),
                 {});
      }
      tableFlag = 2;
      break;
    case SQLQK_DELETE_ADDED_PLAYLISTS_BY_IDS:
      if (needIds()) {
        SetBound(Format(u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= 2 and _id IN "
                        u"(%s)",
                        ids),
                 {});
      }
      tableFlag = 0x4000;
      break;
    case SQLQK_MUSIC_PATHS_BY_TAG: {
      // s1 names a MusicInfo column; the name goes into the statement only
      // when the schema has it.
      DWORD fieldId = 0;
      // The null test comes first because s1 itself, not S1, is passed to the lookup and to the
      // quoting. A lookup that succeeds but reports FID_COUNT is refused as well.
      if (s1 != nullptr && SUCCEEDED(::GetFieldIdByName(TF_MusicInfo, s1, &fieldId)) &&
          fieldId != FID_COUNT) {
        // A "?" can stand for a value but not for a column name, so the name is quoted into the
        // text and only S2 is bound. GROUP BY album gives one path for each album that has a
        // matching row, and rows in state 2 are left out.
        SetBound(Format(u"SELECT mediaFullPath FROM MusicInfo WHERE %s = ? and inWatchingList "
                        u"IN (1,3,4) GROUP BY album",
                        QuoteSqlIdentifier(s1)),
                 {S2});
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
  // A kind of the first constructor ends here with an empty text, a table flag of 0 and
  // BuildResult() still S_OK.
  if (kind < SQLQK_COUNT_ROWS || kind > SQLQK_WATCHING_FOLDER_EXACT) return;
  const std::u16string S1 = s1 != nullptr ? s1 : u"";
  const std::u16string S2 = s2 != nullptr ? s2 : u"";
  // Only the WatchingList kinds (66, 71 and 72) use T, where an unknown type counts as pictures.
  // The table and column lookups below get mediaType unchanged, so for them an unknown type gives
  // an empty name instead.
  const int T = (mediaType == 1 || mediaType == 2 || mediaType == 4) ? mediaType : 1;
  const char16_t* infoTable = InfoTableOfType(mediaType);
  const char16_t* column = PlaylistColumnOfType(mediaType);
  const std::u16string F = ToUpper(S2);
  // Kinds 68 and 70: the folder F and every folder below it.
  std::vector<std::u16string> values;
  // Built for every kind to keep the cases short, though only kinds 68 and 70 use it. With F
  // "C:\A" the prefix is "C:\A\", which matches "C:\A\B" but not "C:\AB".
  const std::u16string folderBelow = PrefixCondition(u"folderPath", FolderPrefix(F), &values);
  // Matches the folder itself, whose folderPath has no closing backslash and so escapes the prefix
  // condition. It is added last because both statements place "folderPath = ?" after folderBelow.
  values.push_back(F);

  switch (kind) {
    case SQLQK_COUNT_ROWS: {
      // The flag comes from mediaType even though the table comes from s1; nothing here compares
      // the two, so the caller has to pass a matching pair.
      tableFlag = mediaType;
      // A missing name leaves the text empty with S_OK, whereas a name the schema does not know
      // gives E_INVALIDARG.
      if (s1 == nullptr) break;
      DWORD flag = 0;
      // The call serves only as a test that the table exists; the flag it returns is not used.
      if (SUCCEEDED(::GetTableFlagByName(s1, &flag))) {
        SetBound(Format(u"SELECT COUNT(*) FROM %s", QuoteSqlIdentifier(s1)), {});
      } else {
        buildResult = E_INVALIDARG;
      }
      break;
    }
    case SQLQK_WATCHING_LIST_OF_TYPE:
      SetBound(Format(u"SELECT * FROM WatchingList Where mediaType = %d", T), {});
      tableFlag = 0x200000;
      break;
    case SQLQK_SET_WATCH_STATE:
      tableFlag = mediaType;
      // A missing state is not reported as an error: the text stays empty and BuildResult() stays
      // S_OK, so a caller that needs to notice has to look at the text.
      if (p5 == nullptr || p6 == nullptr) break;
      // The new state is written first and the old one second, the reverse of the parameter order:
      // *p5 = 1 and *p6 = 2 give "SET inWatchingList = 2 WHERE inWatchingList = 1".
      SetBound(Format(u"UPDATE %s SET inWatchingList = %d WHERE inWatchingList = %d",
                      QuoteSqlIdentifier(infoTable), *p6, *p5),
               {});
      break;
    case SQLQK_SET_WATCH_STATE_IN_FOLDER:
      tableFlag = mediaType;
      // The folder is required as well. A NULL s2 would otherwise be treated as an empty folder
      // name and still produce an update.
      if (p5 == nullptr || p6 == nullptr || s2 == nullptr) break;
      // The parentheses matter because AND binds tighter than OR: without them, rows directly in
      // the folder would change whatever their old state was.
      SetBound(Format(u"UPDATE %s SET inWatchingList = %d WHERE inWatchingList = %d AND (%s OR "
                      u"folderPath = ?)",
                      QuoteSqlIdentifier(infoTable), *p6, *p5, folderBelow),
               std::move(values));
      break;
    case SQLQK_SET_PLAYLIST_WATCH_STATE:
      tableFlag = 0x4000;
      if (p5 == nullptr || p6 == nullptr) break;
      // The same column is both tested and set, so the states that a playlist holds for the other
      // two media types are not touched.
      SetBound(Format(u"UPDATE MediaPlayListInfo SET %s = %d WHERE %s = %d",
                      QuoteSqlIdentifier(column), *p6, QuoteSqlIdentifier(column), *p5),
               {});
      break;
    case SQLQK_SET_PLAYLIST_WATCH_STATE_IN_FOLDER:
      tableFlag = 0x4000;
      if (p5 == nullptr || p6 == nullptr || s2 == nullptr) break;
      // Same folder condition as kind 68, with the same need for parentheses and the same value
      // order, but applied to one state column of MediaPlayListInfo.
      SetBound(Format(u"UPDATE MediaPlayListInfo SET %s = %d WHERE %s = %d AND (%s OR folderPath "
                      u"= ?)",
                      QuoteSqlIdentifier(column), *p6, QuoteSqlIdentifier(column), *p5,
                      folderBelow),
               std::move(values));
      break;
    case SQLQK_WATCHING_FOLDER:
      tableFlag = 0x200000;
      // The folder arrives in s1 here, not in s2 as for kinds 68 and 70, and it is matched by
      // equality, so subfolders are not returned.
      if (s1 == nullptr) break;
      SetBound(Format(u"SELECT * FROM WatchingList Where mediaType = %d and folderPath = ?", T),
               {ToUpper(S1)});
      break;
    case SQLQK_WATCHING_FOLDER_EXACT:
      tableFlag = 0x200000;
      if (s1 == nullptr) break;
      // p5, p6 and p7 fill IsDefault, IsWin7 and IsCustom in that order. A NULL pointer still adds
      // its condition, as "= 0", so it narrows the result and does not mean that any value will
      // do.
      SetBound(Format(u"SELECT * FROM WatchingList Where mediaType = %d and folderPath = ? and "
                      u"IsDefault = %d and IsWin7 = %d and IsCustom = %d",
                      T, p5 != nullptr ? *p5 : 0, p6 != nullptr ? *p6 : 0,
                      p7 != nullptr ? *p7 : 0),
               {ToUpper(S1)});
      break;
    // Not reached: the range check at the top lets through only kinds 65 to 72, and each of them
    // has a case.
    default:
      break;
  }
}

#undef QXML_MUSIC_COLUMNS
#undef QXML_BY_NAME
