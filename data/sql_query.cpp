// The query objects: the base class, the fixed query classes and the
// asynchronous copy. The statement kinds are in sql_query_kinds.cpp.
#include "data/sql_query.h"

#include "data/sql_query_text.h"
#include "data/sql_text.h"
#include "platform/text.h"

using qxml::Format;
using qxml::QuoteSqlIdentifier;
using qxml::ToUpper;

// ---------------------------------------------------------------------------
// CSQLQueryBasic

const WCHAR* CSQLQueryBasic::GetSQL() {
  return overrideSql.empty() ? sql.c_str() : overrideSql.c_str();
}

void CSQLQueryBasic::SetBound(std::u16string text, std::vector<std::u16string> values) {
  sql = qxml::InlineValues(text, values);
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

// The rows of table whose path is one of paths, as the listed columns.
std::u16string SelectByPaths(std::u16string_view columns, std::u16string_view table,
                             const std::vector<std::u16string>& paths) {
  return Format(u"SELECT %s FROM %s WHERE mediaFullPath IN (%s)", columns, table,
                qxml::BuildSqlTextList(paths));
}

}  // namespace

CQueryAllPictureInFolderSortByDate::CQueryAllPictureInFolderSortByDate(const WCHAR* folder) {
  SetBound(u"SELECT * FROM PictureInfo WHERE folderPath = ? ORDER BY mediaDate",
           {UpperValue(folder)});
  tableFlag = 1;
}

CQueryAllMusicInFolderSortByDate::CQueryAllMusicInFolderSortByDate(const WCHAR* folder) {
  SetBound(u"SELECT * FROM MusicInfo WHERE folderPath = ? ORDER BY mediaDate",
           {UpperValue(folder)});
  tableFlag = 2;
}

CQueryAllVideoInFolderSortByDate::CQueryAllVideoInFolderSortByDate(const WCHAR* folder) {
  SetBound(u"SELECT * FROM VideoInfo WHERE folderPath = ? ORDER BY mediaDate",
           {UpperValue(folder)});
  tableFlag = 4;
}

CQueryAllMediaPlayListInFolderSortByDate::CQueryAllMediaPlayListInFolderSortByDate(
    const WCHAR* folder) {
  SetBound(u"SELECT * FROM MediaPlayListInfo WHERE folderPath = ?", {UpperValue(folder)});
  tableFlag = 0x4000;
}

CQuerySpecificMusicID::CQuerySpecificMusicID(const WCHAR* path) {
  SetBound(u"SELECT _id FROM MusicInfo WHERE mediaFullPath == ?", {UpperValue(path)});
  tableFlag = 2;
}

CQueryIsFolderPlaylistExisted::CQueryIsFolderPlaylistExisted(const WCHAR* folderName) {
  SetBound(u"SELECT * FROM PlaylistInfo WHERE mediaName = ? AND Type>= 100",
           {UpperValue(folderName)});
  tableFlag = 8;
}

CQuerySingleMedia::CQuerySingleMedia(int mediaType, const WCHAR* path) {
  const char16_t* table = mediaType == 1        ? u"PictureInfo"
                          : mediaType == 2      ? u"MusicInfo"
                          : mediaType == 4      ? u"VideoInfo"
                          : mediaType == 0x4000 ? u"MediaPlayListInfo"
                                                : u"";
  SetBound(Format(u"SELECT * FROM %s WHERE mediaFullPath = ?", qxml::QuoteSqlIdentifier(table)),
           {UpperValue(path)});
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
  SetBound(Format(u"SELECT %s FROM %s WHERE mediaFullPath = ?", columns,
                  qxml::QuoteSqlIdentifier(table)),
           {UpperValue(path)});
  tableFlag = flag;
}

CQuerySpecificPictures::CQuerySpecificPictures(const std::vector<std::u16string>& paths) {
  overrideSql = SelectByPaths(u"_id,mediaFullPath,mediaDate, mediaRating, inWatchingList",
                              u"PictureInfo", paths);
  tableFlag = 1;
}

CQuerySpecificVideos::CQuerySpecificVideos(const std::vector<std::u16string>& paths) {
  overrideSql = SelectByPaths(u"_id,mediaFullPath,mediaDate, mediaRating, inWatchingList",
                              u"VideoInfo", paths);
  tableFlag = 4;
}

CQuerySpecificMusics::CQuerySpecificMusics(const std::vector<std::u16string>& paths) {
  overrideSql =
      SelectByPaths(u"_id,mediaFullPath,mediaDate, inWatchingList", u"MusicInfo", paths);
  tableFlag = 2;
}

CQuerySpecificMediaPlayLists::CQuerySpecificMediaPlayLists(
    const std::vector<std::u16string>& paths) {
  overrideSql = SelectByPaths(
      u"_id,mediaFullPath, inPictureWatchingList, inMusicWatchingList, inVideoWatchingList",
      u"MediaPlayListInfo", paths);
  tableFlag = 0x4000;
}

// ---------------------------------------------------------------------------
// CSQLQueryAsync

CSQLQueryAsync::CSQLQueryAsync(const WCHAR* sqlText, int flag)
    : sql(sqlText != nullptr ? sqlText : u""), tableFlag(flag) {}
