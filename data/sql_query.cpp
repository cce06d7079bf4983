// The query objects: the base class, the fixed query classes and the
// asynchronous copy. The statement kinds are in sql_query_kinds.cpp.
#include "data/sql_query.h"

#include "data/sql_query_text.h"
#include "data/sql_text.h"
#include "platform/text.h"
#include "qxml/media_library.h"
#include "qxml/record.h"

using qxml::Format;
using qxml::QuoteSqlIdentifier;
using qxml::ToUpper;

// ---------------------------------------------------------------------------
// CSQLQueryBasic

const WCHAR* CSQLQueryBasic::GetSQL() {
  // Text in overrideSql wins over the other two, which is how SelectByPaths delivers a statement
  // whose values are already written in. The returned pointer refers to a string this object owns,
  // so it is good only while the object lives and that string is not changed.
  if (!overrideSql.empty()) return overrideSql.c_str();
  if (!boundSql.empty()) {
    // The readable text is built on the first call that needs it, so a bound query pays for it
    // only when asked. The once flag lets several threads make that first call together: one
    // builds sql and the others wait, and later calls return the same buffer.
    std::call_once(sqlInlined, [this] { sql = qxml::InlineValues(boundSql, boundValues); });
  }
  return sql.c_str();
}

// Values pair with the "?" marks from left to right, so both must agree in number and order. Call
// this before the first GetSQL: sqlInlined fires once per object, so a statement set afterwards
// would not be inlined and sql, cleared here, would stay empty. overrideSql is left alone and
// still takes precedence.
void CSQLQueryBasic::SetBound(std::u16string text, std::vector<std::u16string> values) {
  sql.clear();
  boundSql = std::move(text);
  boundValues = std::move(values);
}

std::u16string CSQLQueryBasic::EscapeQuote(std::u16string_view s) {
  // The one sanitising place of text that enters SQL: lone surrogates
  // become U+FFFD, then quotes are doubled.
  return SqlTextValue(s);
}

// ---------------------------------------------------------------------------
// Fixed query classes

namespace {

// The fixed classes upper-case (a-z) their text argument; NULL is empty.
std::u16string UpperValue(const WCHAR* s) { return s == nullptr ? u"" : ToUpper(s); }

// The most values one statement binds; a longer list of paths is written
// into the text instead.
constexpr size_t kMaxBoundPaths = 32766;

}  // namespace

// The rows of table whose path is one of paths, as the listed columns.
void CSQLQueryBasic::SelectByPaths(std::u16string_view columns, std::u16string_view table,
                                   const std::vector<std::u16string>& paths) {
  // The limit is inclusive: 32766 paths are still bound, 32767 go into the text.
  const bool bound = paths.size() <= kMaxBoundPaths;
  std::u16string list;
  if (bound) {
    // Each path needs one mark and all but the first a comma, so three paths give "?,?,?", 5 units
    // of the 6 reserved. No paths give "IN ()", which SQLite accepts and which matches no row.
    list.reserve(paths.size() * 2);
    for (size_t i = 0; i < paths.size(); ++i) list += i == 0 ? u"?" : u",?";
  } else {
    list = qxml::BuildSqlTextList(paths);
  }
  // Columns and table are pasted in unquoted, because a "?" can stand only for a value. Pass fixed
  // names here, as the four callers below do.
  std::u16string text =
      Format(u"SELECT %s FROM %s WHERE mediaFullPath IN (%s)", columns, table, list);
  // Paths are bound exactly as given; unlike the single-path classes, nothing here upper-cases
  // them.
  if (bound) {
    SetBound(std::move(text), paths);
  } else {
    // With no values left to bind, boundSql stays empty and GetSQL returns this text directly.
    overrideSql = std::move(text);
  }
}

CQueryAllPictureInFolderSortByDate::CQueryAllPictureInFolderSortByDate(const WCHAR* folder) {
  SetBound(u"SELECT * FROM PictureInfo WHERE folderPath = ? ORDER BY mediaDate",
           {UpperValue(folder)});
  tableFlag = TF_PictureInfo;
}

CQueryAllMusicInFolderSortByDate::CQueryAllMusicInFolderSortByDate(const WCHAR* folder) {
  SetBound(u"SELECT * FROM MusicInfo WHERE folderPath = ? ORDER BY mediaDate",
           {UpperValue(folder)});
  tableFlag = TF_MusicInfo;
}

CQueryAllVideoInFolderSortByDate::CQueryAllVideoInFolderSortByDate(const WCHAR* folder) {
  SetBound(u"SELECT * FROM VideoInfo WHERE folderPath = ? ORDER BY mediaDate",
           {UpperValue(folder)});
  tableFlag = TF_VideoInfo;
}

CQueryAllMediaPlayListInFolderSortByDate::CQueryAllMediaPlayListInFolderSortByDate(
    const WCHAR* folder) {
  // There is no ORDER BY here, unlike the three folder queries above, so the row order is not to
  // be relied on.
  SetBound(u"SELECT * FROM MediaPlayListInfo WHERE folderPath = ?", {UpperValue(folder)});
  tableFlag = TF_MediaPlayListInfo;
}

// Returns the _id column alone, not the whole row.
CQuerySpecificMusicID::CQuerySpecificMusicID(const WCHAR* path) {
  SetBound(u"SELECT _id FROM MusicInfo WHERE mediaFullPath == ?", {UpperValue(path)});
  tableFlag = TF_MusicInfo;
}

CQueryIsFolderPlaylistExisted::CQueryIsFolderPlaylistExisted(const WCHAR* folderName) {
  // Only the name is bound; the Type condition is a fixed part of the statement.
  SetBound(u"SELECT * FROM PlaylistInfo WHERE mediaName = ? AND Type>= 100",
           {UpperValue(folderName)});
  tableFlag = TF_PlaylistInfo;
}

CQuerySingleMedia::CQuerySingleMedia(int mediaType, const WCHAR* path) {
  // The table is chosen from fixed names and then placed in the text as a quoted identifier, since
  // SQLite cannot bind a table name.
  const char16_t* table = mediaType == MEDIA_TYPE_PICTURE    ? u"PictureInfo"
                          : mediaType == MEDIA_TYPE_MUSIC    ? u"MusicInfo"
                          : mediaType == MEDIA_TYPE_VIDEO    ? u"VideoInfo"
                          : mediaType == MEDIA_TYPE_PLAYLIST ? u"MediaPlayListInfo"
                                                             : u"";
  SetBound(Format(u"SELECT * FROM %s WHERE mediaFullPath = ?", qxml::QuoteSqlIdentifier(table)),
           {UpperValue(path)});
  // Holds the caller's media type number itself, where most other classes here set a TF_ constant.
  tableFlag = mediaType;
}

CQuerySingleMediaEx::CQuerySingleMediaEx(int flag, const WCHAR* path) {
  const char16_t* table = u"";
  // The four Thumbnail tables and MediaThumbnail select ThumbnailID as their first column;
  // VideoScene replaces it with _id. The second column is mediaFullPath in both cases.
  const char16_t* key = u"ThumbnailID";
  switch (flag) {
    case TF_MediaThumbnail: table = u"MediaThumbnail"; break;
    case TF_VideoScene: table = u"VideoScene"; key = u"_id"; break;
    case TF_ThumbnailSmall: table = u"ThumbnailSmall"; break;
    case TF_ThumbnailMedium: table = u"ThumbnailMedium"; break;
    case TF_ThumbnailLarge: table = u"ThumbnailLarge"; break;
    case TF_ThumbnailMini: table = u"ThumbnailMini"; break;
    default: break;
  }
  const std::u16string columns =
      table[0] == 0 ? std::u16string()
                    : qxml::QuoteSqlIdentifier(key) + u", " + qxml::QuoteSqlIdentifier(u"mediaFullPath");
  SetBound(Format(u"SELECT %s FROM %s WHERE mediaFullPath = ?", columns,
                  qxml::QuoteSqlIdentifier(table)),
           {UpperValue(path)});
  tableFlag = flag;
}

CQuerySpecificPictures::CQuerySpecificPictures(const std::vector<std::u16string>& paths) {
  SelectByPaths(u"_id,mediaFullPath,mediaDate, mediaRating, inWatchingList", u"PictureInfo",
                paths);
  tableFlag = TF_PictureInfo;
}

CQuerySpecificVideos::CQuerySpecificVideos(const std::vector<std::u16string>& paths) {
  SelectByPaths(u"_id,mediaFullPath,mediaDate, mediaRating, inWatchingList", u"VideoInfo",
                paths);
  tableFlag = TF_VideoInfo;
}

CQuerySpecificMusics::CQuerySpecificMusics(const std::vector<std::u16string>& paths) {
  // Without mediaRating, inWatchingList is the fourth column here but the fifth for pictures and
  // videos, which matters to code that reads by position.
  SelectByPaths(u"_id,mediaFullPath,mediaDate, inWatchingList", u"MusicInfo", paths);
  tableFlag = TF_MusicInfo;
}

CQuerySpecificMediaPlayLists::CQuerySpecificMediaPlayLists(
    const std::vector<std::u16string>& paths) {
  // This table has three watching-list columns, at positions three to five, and no date or rating
  // is selected.
  SelectByPaths(
      u"_id,mediaFullPath, inPictureWatchingList, inMusicWatchingList, inVideoWatchingList",
      u"MediaPlayListInfo", paths);
  tableFlag = TF_MediaPlayListInfo;
}

// ---------------------------------------------------------------------------
// CSQLQueryAsync

CSQLQueryAsync::CSQLQueryAsync(const WCHAR* sqlText, int flag)
    : sql(sqlText != nullptr ? sqlText : u""), tableFlag(flag) {}
