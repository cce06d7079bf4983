// SQL query objects: a statement text plus the TableFlag of the rows it
// yields. The query worker prepares the text and gives that flag to every
// record it reads; the execute worker runs the text unchanged; the
// asynchronous path copies both values into a CSQLQueryAsync.
//
// The library's own query classes build their text in their constructor:
// CSQLQuery from a statement kind (SQLQueryKind) and the fixed classes
// (CQuerySingleMedia ...) from their arguments. Most of them keep their
// statement with a "?" for each text value beside the values to bind
// (BoundSQL, BoundValues), so the query worker prepares one statement for
// every value; GetSQL gives the same statement with the values written in
// as SQL string literals through CSQLQueryBasic::EscapeQuote (lone
// surrogates replaced, single quotes doubled), the text any other reader
// (the execute worker, a host) runs. Table and column names that arrive as
// arguments are checked against the schema and written double-quoted; id
// lists are parsed as integers and written again. A constructor never
// fails: an argument it refuses leaves the text empty and BuildResult()
// E_INVALIDARG, and a kind without a statement leaves the text empty
// (BuildResult() S_OK). Texts have no length limit.
//
// Objects are not thread-safe; they are built on the stack of the code that
// runs them, or owned by the queued request that runs them later.
#ifndef QXML_DATA_SQL_QUERY_H_
#define QXML_DATA_SQL_QUERY_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qxml/sql_query.h"
#include "qxml/base.h"

// Statement kinds of CSQLQuery. Kinds 65 to 72 belong to the second
// constructor, every other kind to the first. Kinds 0, 1, 3 to 6, 9, 19 to
// 21, 23 to 25, 29 and any kind outside 0 to 85 have no statement.
enum SQLQueryKind : int {
  SQLQK_PICTURE_YEAR_FOLDERS = 2,
  SQLQK_MUSIC_PAGE = 7,
  SQLQK_MUSIC_BY_NAME_PREFIX = 8,
  SQLQK_MUSIC_OF_ALBUM = 10,
  SQLQK_MUSIC_ARTISTS = 11,
  SQLQK_MUSIC_OF_ARTIST = 12,
  SQLQK_MUSIC_GENRES = 13,
  SQLQK_MUSIC_OF_GENRE = 14,
  SQLQK_PLAYLISTS_BY_NAME = 15,
  SQLQK_PLAYLIST_ENTRIES = 16,
  SQLQK_MUSIC_BY_IDS = 17,
  SQLQK_MUSIC_IN_FOLDER = 18,
  SQLQK_VIDEO_YEAR_FOLDERS = 22,
  SQLQK_PICTURE_BY_PATH = 26,
  SQLQK_MUSIC_BY_PATH = 27,
  SQLQK_VIDEO_BY_PATH = 28,
  SQLQK_SCENES_BY_PATH = 30,
  SQLQK_MEDIA_PLAYLIST_BY_PATH = 31,
  SQLQK_PLAYLIST_ID_BY_NAME = 32,
  SQLQK_PICTURES_UNDER = 33,
  SQLQK_MUSIC_UNDER = 34,
  SQLQK_VIDEOS_UNDER = 35,
  SQLQK_MEDIA_PLAYLISTS_UNDER = 36,
  SQLQK_PLAYLISTS_UNDER_NAME = 37,
  SQLQK_ALBUM_ART_BY_KEY = 38,
  SQLQK_THUMB_SMALL_BY_PATH = 39,
  SQLQK_THUMB_MEDIUM_BY_PATH = 40,
  SQLQK_THUMB_LARGE_BY_PATH = 41,
  SQLQK_THUMB_MINI_BY_PATH = 42,
  SQLQK_MUSIC_BY_ITUNES_ID = 43,
  SQLQK_DELETE_ITUNES_MUSIC = 44,
  SQLQK_DELETE_M4P_MUSIC = 45,
  SQLQK_RESET_ITUNES_MUSIC_STATE = 46,
  SQLQK_DELETE_ITUNES_PLAYLISTS = 47,
  SQLQK_MOVE_PICTURE_FOLDER = 48,
  SQLQK_MOVE_MUSIC_FOLDER = 49,
  SQLQK_MOVE_VIDEO_FOLDER = 50,
  SQLQK_MOVE_MEDIA_PLAYLIST_FOLDER = 51,
  SQLQK_MOVE_THUMB_MINI = 52,
  SQLQK_MOVE_THUMB_SMALL = 53,
  SQLQK_MOVE_THUMB_MEDIUM = 54,
  SQLQK_MOVE_THUMB_LARGE = 55,
  SQLQK_PLAYLIST_PAGE = 56,
  SQLQK_DELETE_PICTURES_IN_FOLDER = 57,
  SQLQK_DELETE_MUSIC_IN_FOLDER = 58,
  SQLQK_DELETE_VIDEOS_IN_FOLDER = 59,
  SQLQK_DELETE_MEDIA_PLAYLISTS_IN_FOLDER = 60,
  SQLQK_DELETE_THUMB_MINI_UNDER = 61,
  SQLQK_DELETE_THUMB_SMALL_UNDER = 62,
  SQLQK_DELETE_THUMB_MEDIUM_UNDER = 63,
  SQLQK_DELETE_THUMB_LARGE_UNDER = 64,
  SQLQK_COUNT_ROWS = 65,
  SQLQK_WATCHING_LIST_OF_TYPE = 66,
  SQLQK_SET_WATCH_STATE = 67,
  SQLQK_SET_WATCH_STATE_IN_FOLDER = 68,
  SQLQK_SET_PLAYLIST_WATCH_STATE = 69,
  SQLQK_SET_PLAYLIST_WATCH_STATE_IN_FOLDER = 70,
  SQLQK_WATCHING_FOLDER = 71,
  SQLQK_WATCHING_FOLDER_EXACT = 72,
  SQLQK_PICTURE_BRIEF_BY_PATH = 73,
  SQLQK_DELETE_ADDED_MUSIC = 74,
  SQLQK_DELETE_ADDED_MUSIC_BY_IDS = 75,
  SQLQK_DELETE_ADDED_MUSIC_BY_ALBUM = 76,
  SQLQK_DELETE_ADDED_MUSIC_BY_ARTIST = 77,
  SQLQK_DELETE_ADDED_MUSIC_BY_GENRE = 78,
  SQLQK_DELETE_ADDED_MUSIC_BY_PATH = 79,
  SQLQK_DELETE_ADDED_PLAYLISTS = 80,
  SQLQK_DELETE_ADDED_PLAYLISTS_BY_IDS = 81,
  SQLQK_DELETE_ADDED_PLAYLISTS_BY_PATH = 82,
  SQLQK_ITUNES_TRACK_STAMPS = 83,
  SQLQK_ITUNES_PLAYLISTS = 84,
  SQLQK_MUSIC_PATHS_BY_TAG = 85,
};

// The base of the library's query classes. Slots: GetSQL, GetTableFlag, the
// virtual destructor.
class CSQLQueryBasic : public ISQLQuery {
 public:
  CSQLQueryBasic() = default;
  virtual ~CSQLQueryBasic() = default;

  // overrideSql when it is not empty, else sql. The text of a bound
  // statement with its values written in is built on the first call: the
  // library's own lookups bind their values and never ask for it.
  const WCHAR* GetSQL() override;
  int GetTableFlag() override { return tableFlag; }

  // S_OK, or E_INVALIDARG when the constructor refused an argument (an id
  // list that is not a list of integers, a table or column name the schema
  // does not have); the text is empty then.
  [[nodiscard]] HRESULT BuildResult() const { return buildResult; }

  // The statement with "?" for each text value, and the values in
  // parameter order (raw: the bind converts them to UTF-8, which replaces a
  // lone surrogate by U+FFFD as EscapeQuote does). Empty for an object
  // whose text carries every value itself.
  const std::u16string& BoundSQL() const { return boundSql; }
  const std::vector<std::u16string>& BoundValues() const { return boundValues; }

  // s with every unpaired surrogate replaced by U+FFFD and every single
  // quote doubled: the form of a text value between single quotes in SQL.
  static std::u16string EscapeQuote(std::u16string_view s);

 protected:
  // Sets the bound statement and its values; sql, the statement with the
  // values written in, follows on the first GetSQL.
  void SetBound(std::u16string text, std::vector<std::u16string> values);
  // The rows of table whose path is one of paths, as the listed columns:
  // one bound value per path (the values written into the text when there
  // are more than a statement can bind).
  void SelectByPaths(std::u16string_view columns, std::u16string_view table,
                     const std::vector<std::u16string>& paths);

  std::u16string sql;          // the statement text of the kind classes
  std::once_flag sqlInlined;   // sql built from boundSql and boundValues
  std::u16string overrideSql;  // the text of the list classes
  std::u16string boundSql;
  std::vector<std::u16string> boundValues;
  int tableFlag = 0;
  HRESULT buildResult = S_OK;
};

// A statement from the catalogue of kinds.
class CSQLQuery : public CSQLQueryBasic {
 public:
  // Kinds 0 to 85 except 65 to 72. offset and count are the numbers of a
  // "LIMIT offset,count" clause; reserved is not read; s1 to s5 are the text
  // values, any of which may be NULL (an empty value).
  CSQLQuery(int kind, int offset, int count, int reserved, const WCHAR* s1, const WCHAR* s2,
            const WCHAR* s3, const WCHAR* s4, const WCHAR* s5);
  // Kinds 65 to 72: mediaType picks the table and columns (1 pictures,
  // 2 music, 4 videos); s1, s2 text values; p5, p6, p7 numbers (kinds 67 to
  // 70: OLD = *p5, NEW = *p6, both needed; kind 72: the three flags, NULL
  // meaning 0).
  CSQLQuery(int kind, int mediaType, const WCHAR* s1, const WCHAR* s2, const int* p5,
            const int* p6, const int* p7);
};

// SELECT * of the media rows of one folder, ordered by date.
class CQueryAllPictureInFolderSortByDate : public CSQLQueryBasic {
 public:
  explicit CQueryAllPictureInFolderSortByDate(const WCHAR* folder);
};
class CQueryAllMusicInFolderSortByDate : public CSQLQueryBasic {
 public:
  explicit CQueryAllMusicInFolderSortByDate(const WCHAR* folder);
};
class CQueryAllVideoInFolderSortByDate : public CSQLQueryBasic {
 public:
  explicit CQueryAllVideoInFolderSortByDate(const WCHAR* folder);
};
// The media playlists of one folder (no ordering).
class CQueryAllMediaPlayListInFolderSortByDate : public CSQLQueryBasic {
 public:
  explicit CQueryAllMediaPlayListInFolderSortByDate(const WCHAR* folder);
};
// The _id of the MusicInfo row of one path.
class CQuerySpecificMusicID : public CSQLQueryBasic {
 public:
  explicit CQuerySpecificMusicID(const WCHAR* path);
};
// The folder playlist (Type 100 or more) of one folder name.
class CQueryIsFolderPlaylistExisted : public CSQLQueryBasic {
 public:
  explicit CQueryIsFolderPlaylistExisted(const WCHAR* folderName);
};
// The whole info row of one path: mediaType 1, 2, 4 or 0x4000 picks
// PictureInfo, MusicInfo, VideoInfo or MediaPlayListInfo; another type
// gives an empty table name (the statement fails when run). TableFlag is
// the type.
class CQuerySingleMedia : public CSQLQueryBasic {
 public:
  CQuerySingleMedia(int mediaType, const WCHAR* path);
};
// Key and path of the rows of one path in a thumbnail or scene table:
// flag 0x10 MediaThumbnail, 0x20 VideoScene, 0x20000 ThumbnailSmall,
// 0x40000 ThumbnailMedium, 0x80000 ThumbnailLarge, 0x100000 ThumbnailMini;
// another flag gives empty columns and table. TableFlag is the flag.
class CQuerySingleMediaEx : public CSQLQueryBasic {
 public:
  CQuerySingleMediaEx(int tableFlag, const WCHAR* path);
};
// Brief rows of a list of paths (compared as given, not upper-cased).
class CQuerySpecificPictures : public CSQLQueryBasic {
 public:
  explicit CQuerySpecificPictures(const std::vector<std::u16string>& paths);
};
class CQuerySpecificVideos : public CSQLQueryBasic {
 public:
  explicit CQuerySpecificVideos(const std::vector<std::u16string>& paths);
};
class CQuerySpecificMusics : public CSQLQueryBasic {
 public:
  explicit CQuerySpecificMusics(const std::vector<std::u16string>& paths);
};
class CQuerySpecificMediaPlayLists : public CSQLQueryBasic {
 public:
  explicit CQuerySpecificMediaPlayLists(const std::vector<std::u16string>& paths);
};

// The copy of a caller's query that the asynchronous path keeps until its
// thread runs it. Slots: GetSQL, GetTableFlag only.
class CSQLQueryAsync final : public ISQLQuery {
 public:
  CSQLQueryAsync(const WCHAR* sqlText, int flag);  // NULL text: empty
  const WCHAR* GetSQL() override { return sql.c_str(); }
  int GetTableFlag() override { return tableFlag; }

 private:
  std::u16string sql;
  int tableFlag;
};

#endif  // QXML_DATA_SQL_QUERY_H_
