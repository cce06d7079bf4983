// The SQL query objects: the text and TableFlag of every statement kind and
// fixed class, the checks of outside input, and the statements run on the
// real schema.
#include "data/sql_query.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>

#include "data/connection.h"
#include "data/schema.h"
#include "data/sql_query_text.h"
#include "platform/text.h"
#include "qxml/result_codes.h"

namespace {

using qxml::Utf16ToUtf8;

// There is no branch for null here. Queries without a statement are expected to give an empty
// string, and the tests below read GetSQL without asking first.
std::string U8(const WCHAR* s) { return Utf16ToUtf8(s); }

// A path with mixed case, a quote and a LIKE wildcard.
constexpr const char16_t* kPath = u"c:\\Rock_1\\O'Brien.mp3";

// One row gives the texts for the first constructor and what must come out of it: statement, flag
// and build result. A kind may have several rows when its input can be missing, refused or oddly
// spelled.
struct FirstCase {
  int kind;
  // The role of the texts depends on the kind. In the folder moves s1 is the new folder, s2 the
  // old one and s3 the watch state; kind 51 takes three states, for pictures, music and videos,
  // from s3, s4 and s5.
  const char16_t* s1;
  const char16_t* s2;
  const char16_t* s3;
  const char16_t* s4;
  const char16_t* s5;
  // Empty means that no statement may be built, either because the kind has none or because its
  // input was refused.
  const char16_t* sql;
  // The flag follows from the kind, not from success: kind 75 keeps flag 2 when its id list is
  // refused, while a kind without a statement has flag 0.
  int flag;
  // The default also covers kinds without a statement. They give an empty text and S_OK, so an
  // error code marks refused input only.
  HRESULT build = S_OK;
};

// offset 100 and count 50 throughout.
const FirstCase kFirstCases[] = {
    // Kinds without a statement.
    {0, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {1, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {3, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {9, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {19, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {25, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {29, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {65, u"MusicInfo", nullptr, nullptr, nullptr, nullptr, u"", 0},
    {72, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {86, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    {-1, kPath, nullptr, nullptr, nullptr, nullptr, u"", 0},
    // The kinds the library builds.
    {26, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, inWatchingList, mediaFullPath, mediaRating, modifyYear, modifyMonth, mediaYear, mediaMonth, mediaDate, mediaModifyDate, isCompleteRecord FROM PictureInfo WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     1},
    {26, nullptr, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, inWatchingList, mediaFullPath, mediaRating, modifyYear, modifyMonth, mediaYear, mediaMonth, mediaDate, mediaModifyDate, isCompleteRecord FROM PictureInfo WHERE mediaFullPath = '')",
     1},
    {27, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, inWatchingList, album, mediaFullPath, mediaRating, modifyYear, modifyMonth, mediaDate, mediaModifyDate, mediaDuration, isCompleteRecord, mediaAlbumArtist FROM MusicInfo WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     2},
    {28, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, inWatchingList, mediaFullPath, mediaRating, modifyYear, modifyMonth, mediaDate, mediaModifyDate, mediaDuration, isCompleteRecord FROM VideoInfo WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     4},
    {30, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, mediaFullPath, mediaModifyDate FROM VideoScene WHERE mediaFullPath = 'c:\Rock_1\O''Brien.mp3' ORDER BY scenePTS)",
     0x20},
    {31, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, inPictureWatchingList, inMusicWatchingList, inVideoWatchingList, mediaFullPath, mediaModifyDate FROM MediaPlayListInfo WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3' )",
     0x4000},
    {38, u"Album's_Artist", nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT ThumbnailID, albumAndArtist FROM ThumbnailAlbumArt WHERE albumAndArtist = 'Album''s_Artist')",
     0x10000},
    {39, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT ThumbnailID, mediaFullPath, mediaModifyDate, isExif FROM ThumbnailSmall WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     0x20000},
    {40, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT ThumbnailID, mediaFullPath, mediaModifyDate FROM ThumbnailMedium WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     0x40000},
    {41, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT ThumbnailID, mediaFullPath, mediaModifyDate FROM ThumbnailLarge WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     0x80000},
    {42, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT ThumbnailID, mediaFullPath, mediaModifyDate FROM ThumbnailMini WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     0x100000},
    {56, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaName FROM PlaylistInfo ORDER BY _id ASC LIMIT 100,50", 8},
    {57, u"c:\\Pics", nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM PictureInfo WHERE folderPath = 'C:\PICS')", 1},
    {58, u"c:\\Pics", nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM MusicInfo WHERE folderPath = 'C:\PICS')", 2},
    {59, u"c:\\Pics", nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM VideoInfo WHERE folderPath = 'C:\PICS')", 4},
    {60, u"c:\\Pics", nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM MediaPlayListInfo WHERE folderPath = 'C:\PICS')", 0x4000},
    {61, u"c:\\50%_off|x", nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM ThumbnailMini WHERE (mediaFullPath >= 'C:\50%_OFF|X\' AND mediaFullPath < 'C:\50%_OFF|X]'))",
     0x100000},
    {62, u"c:\\", nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM ThumbnailSmall WHERE (mediaFullPath >= 'C:\' AND mediaFullPath < 'C:]'))",
     0x20000},
    {63, u"c:\\a'b", nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM ThumbnailMedium WHERE (mediaFullPath >= 'C:\A''B\' AND mediaFullPath < 'C:\A''B]'))",
     0x40000},
    {64, u"c:\\a\\", nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM ThumbnailLarge WHERE (mediaFullPath >= 'C:\A\' AND mediaFullPath < 'C:\A]'))",
     0x80000},
    {73, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, inWatchingList, mediaFullPath, folderPath, mediaRating, mediaDate, ResolutionX, ResolutionY FROM PictureInfo WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     1},
    {74, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2", 2},
    {75, u" 3, -4 ,+5,0012", nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and _id IN (3,-4,5,12)", 2},
    {75, u"1) OR (1=1", nullptr, nullptr, nullptr, nullptr, u"", 2, E_INVALIDARG},
    {75, nullptr, nullptr, nullptr, nullptr, nullptr, u"", 2, E_INVALIDARG},
    {76, u"Al'bum", nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and albumID = 'Al''bum'", 2},
    {77, u"Art", nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and artistID = 'Art'", 2},
    {78, u"Gen", nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MusicInfo WHERE inWatchingList= 2 and genreID = 'Gen'", 2},
    {79, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM MusicInfo WHERE inWatchingList= 2 and mediaFullPath = 'c:\Rock_1\O''Brien.mp3')",
     2},
    {80, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= 2", 0x4000},
    {81, u"7", nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= 2 and _id IN (7)", 0x4000},
    {81, u"7,", nullptr, nullptr, nullptr, nullptr, u"", 0x4000, E_INVALIDARG},
    {81, u"99999999999999999999", nullptr, nullptr, nullptr, nullptr, u"", 0x4000,
     E_INVALIDARG},
    {82, kPath, nullptr, nullptr, nullptr, nullptr,
     uR"(DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList= 2 and mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
     0x4000},
    {83, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, persistentID, mediaModifyDate FROM MusicInfo WHERE "
     u"inWatchingList IN (3,4)",
     2},
    {84, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, mediaName, musicCount FROM MediaPlayListInfo WHERE "
     u"inMusicWatchingList = 3",
     0x4000},
    {85, u"artist", u"O'Neil", nullptr, nullptr, nullptr,
     u"SELECT mediaFullPath FROM MusicInfo WHERE \"artist\" = 'O''Neil' and inWatchingList IN "
     u"(1,3,4) GROUP BY album",
     2},
    {85, u"artist = artist --", u"x", nullptr, nullptr, nullptr, u"", 2, E_INVALIDARG},
    {85, u"COUNT", u"x", nullptr, nullptr, nullptr, u"", 2, E_INVALIDARG},
    {85, u"Artist", u"x", nullptr, nullptr, nullptr, u"", 2, E_INVALIDARG},
    // The kinds no operation builds.
    {2, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT mediaYear, folderPath, COUNT(*) AS COUNT FROM PictureInfo WHERE mediaYear IS NOT "
     u"NULL AND folderPath IS NOT NULL GROUP BY mediaYear, folderPath LIMIT 100,50",
     1},
    {22, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT mediaYear, folderPath, COUNT(*) AS COUNT FROM VideoInfo WHERE mediaYear IS NOT "
     u"NULL AND folderPath IS NOT NULL GROUP BY mediaYear, folderPath LIMIT 100,50",
     4},
    {7, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, mediaName, mediaDuration, mediaRating FROM MusicInfo ORDER BY "
     u"upper(mediaName) LIMIT 100,50",
     2},
    {8, u"Ab_c%'", nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, mediaName, mediaDuration, mediaRating FROM MusicInfo WHERE "
     u"(mediaName >= 'Ab_c%''' AND mediaName < 'Ab_c%(') ORDER BY upper(mediaName) LIMIT 100,50",
     2},
    {10, u"Alb", nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, mediaName, mediaDuration, mediaRating FROM MusicInfo WHERE "
     u"album = 'Alb' ORDER BY upper(mediaName) LIMIT 100,50",
     2},
    {11, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT artist, COUNT(*) AS COUNT FROM MusicInfo WHERE artist IS NOT NULL GROUP BY artist "
     u"ORDER BY upper(artist) LIMIT 100,50",
     2},
    {12, u"Art", nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, mediaName, mediaDuration, mediaRating FROM MusicInfo WHERE "
     u"artist = 'Art' ORDER BY upper(mediaName) LIMIT 100,50",
     2},
    {13, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT genre, COUNT(*) AS COUNT FROM MusicInfo WHERE genre IS NOT NULL GROUP BY genre "
     u"ORDER BY upper(genre) LIMIT 100,50",
     2},
    {14, u"Pop", nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, mediaName, mediaDuration, mediaRating FROM MusicInfo WHERE "
     u"genre = 'Pop' ORDER BY upper(mediaName) LIMIT 100,50",
     2},
    {15, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaName, mediaCount FROM PlaylistInfo ORDER BY upper(mediaName) LIMIT "
     u"100,50",
     8},
    {16, u"List", nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaEntry FROM PlaylistInfo WHERE mediaName = 'List'", 8},
    {17, u"1,2", nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, mediaName, mediaDuration, mediaRating FROM MusicInfo WHERE _id "
     u"IN (1,2) ORDER BY upper(mediaName) LIMIT 100,50",
     2},
    {17, u"1;DROP TABLE MusicInfo", nullptr, nullptr, nullptr, nullptr, u"", 2, E_INVALIDARG},
    {18, u"c:\\m", nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, mediaFullPath, mediaName, mediaDuration, mediaRating FROM MusicInfo WHERE folderPath = 'C:\M' ORDER BY upper(mediaName) LIMIT 100,50)",
     2},
    {32, u"c:\\m", nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id FROM PlaylistInfo WHERE mediaName = 'C:\M')", 8},
    {33, u"c:\\a_b", nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, mediaFullPath FROM PictureInfo WHERE (folderPath >= 'C:\A_B' AND folderPath < 'C:\A_C'))",
     1},
    {34, u"c:\\a", nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, mediaFullPath FROM MusicInfo WHERE (folderPath >= 'C:\A' AND folderPath < 'C:\B'))",
     2},
    {35, u"c:\\a", nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, mediaFullPath FROM VideoInfo WHERE (folderPath >= 'C:\A' AND folderPath < 'C:\B'))",
     4},
    {36, u"c:\\a", nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, mediaFullPath FROM MediaPlayListInfo WHERE (folderPath >= 'C:\A' AND folderPath < 'C:\B'))",
     0x4000},
    {37, u"c:\\a", nullptr, nullptr, nullptr, nullptr,
     uR"(SELECT _id, mediaName FROM PlaylistInfo WHERE mediaName = 'C:\A' OR (mediaName >= 'C:\A\' AND mediaName < 'C:\A]'))",
     8},
    {43, u" 123abc", nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, iTunesDBID FROM MusicInfo WHERE iTunesDBID = 123", 2},
    {43, u"x", nullptr, nullptr, nullptr, nullptr,
     u"SELECT _id, mediaFullPath, iTunesDBID FROM MusicInfo WHERE iTunesDBID = 0", 2},
    {44, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MusicInfo WHERE inWatchingList = 3", 2},
    {45, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MusicInfo WHERE mediaFormat = 'M4P'", 2},
    {46, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"UPDATE MusicInfo SET inWatchingList = 1 WHERE inWatchingList = 4", 2},
    {47, nullptr, nullptr, nullptr, nullptr, nullptr,
     u"DELETE FROM MediaPlayListInfo WHERE inMusicWatchingList = 3", 0x4000},
    {48, u"c:\\new", u"c:\\old", u"1", nullptr, nullptr,
     uR"(UPDATE PictureInfo SET inWatchingList = 1, folderPath = 'C:\NEW', folderName = 'NEW', mediaFullPath = CASE WHEN substr(mediaFullPath, 1, length('C:\OLD\')) = 'C:\OLD\' THEN 'C:\NEW\' || substr(mediaFullPath, length('C:\OLD\') + 1) ELSE mediaFullPath END WHERE folderPath = 'C:\OLD')",
     1},
    {49, u"d:\\", u"c:\\x", u"0", nullptr, nullptr,
     uR"(UPDATE MusicInfo SET inWatchingList = 0, folderPath = 'D:\', folderName = 'D:\', mediaFullPath = CASE WHEN substr(mediaFullPath, 1, length('C:\X\')) = 'C:\X\' THEN 'D:\' || substr(mediaFullPath, length('C:\X\') + 1) ELSE mediaFullPath END WHERE folderPath = 'C:\X')",
     2},
    {50, u"c:\\a\\b", u"c:\\x", nullptr, nullptr, nullptr,
     uR"(UPDATE VideoInfo SET inWatchingList = 0, folderPath = 'C:\A\B', folderName = 'B', mediaFullPath = CASE WHEN substr(mediaFullPath, 1, length('C:\X\')) = 'C:\X\' THEN 'C:\A\B\' || substr(mediaFullPath, length('C:\X\') + 1) ELSE mediaFullPath END WHERE folderPath = 'C:\X')",
     4},
    {51, u"c:\\n", u"c:\\o", u"1", u"0", u"2",
     uR"(UPDATE MediaPlayListInfo SET inPictureWatchingList = 1, inMusicWatchingList = 0, inVideoWatchingList = 2, folderPath = 'C:\N', mediaFullPath = CASE WHEN substr(mediaFullPath, 1, length('C:\O\')) = 'C:\O\' THEN 'C:\N\' || substr(mediaFullPath, length('C:\O\') + 1) ELSE mediaFullPath END WHERE folderPath = 'C:\O')",
     0x4000},
    {52, u"c:\\n", u"c:\\o_1", nullptr, nullptr, nullptr,
     uR"(UPDATE ThumbnailMini SET mediaFullPath = 'C:\N\' || substr(mediaFullPath, length('C:\O_1\') + 1) WHERE (mediaFullPath >= 'C:\O_1\' AND mediaFullPath < 'C:\O_1]'))",
     0x100000},
    {53, u"c:\\n", u"c:\\o", nullptr, nullptr, nullptr,
     uR"(UPDATE ThumbnailSmall SET mediaFullPath = 'C:\N\' || substr(mediaFullPath, length('C:\O\') + 1) WHERE (mediaFullPath >= 'C:\O\' AND mediaFullPath < 'C:\O]'))",
     0x20000},
    {54, u"c:\\n", u"c:\\o", nullptr, nullptr, nullptr,
     uR"(UPDATE ThumbnailMedium SET mediaFullPath = 'C:\N\' || substr(mediaFullPath, length('C:\O\') + 1) WHERE (mediaFullPath >= 'C:\O\' AND mediaFullPath < 'C:\O]'))",
     0x40000},
    {55, u"c:\\n", u"c:\\o", nullptr, nullptr, nullptr,
     uR"(UPDATE ThumbnailLarge SET mediaFullPath = 'C:\N\' || substr(mediaFullPath, length('C:\O\') + 1) WHERE (mediaFullPath >= 'C:\O\' AND mediaFullPath < 'C:\O]'))",
     0x80000},
};

TEST(SQLQuery, FirstConstructorKinds) {
  for (const FirstCase& c : kFirstCases) {
    // The numbers 100 and 50 show up as LIMIT 100,50, which SQLite reads as offset first and count
    // second. Kinds without paging ignore them, as kind 26 does.
    CSQLQuery q(c.kind, 100, 50, 0, c.s1, c.s2, c.s3, c.s4, c.s5);
    EXPECT_EQ(U8(q.GetSQL()), U8(c.sql)) << "kind " << c.kind;
    // Callers learn from the flag which table a statement concerns without parsing its text, so it
    // is checked apart from the SQL.
    EXPECT_EQ(q.GetTableFlag(), c.flag) << "kind " << c.kind;
    // Numbers are treated in two ways. Id lists are strict: 0012 is rewritten as 12, but a comma
    // at the end gives E_INVALIDARG. Kind 43 is lenient: it reads 123 from 123abc and 0 from x,
    // and still reports S_OK.
    EXPECT_EQ(q.BuildResult(), c.build) << "kind " << c.kind;
  }
}

// The counterpart for the second constructor, which takes a media type, two texts and three
// optional numbers given by pointer.
struct SecondCase {
  int kind;
  // Mostly a table flag of a media type. Kind 65 hands it on unchanged as the TableFlag, even 3.
  // The queries on WatchingList replace a type they do not take, such as 0, 8 or 16, by 1.
  int mediaType;
  // A table name for kind 65, which must match a schema name exactly, so musicinfo is refused. For
  // kinds 71 and 72 it is the watched folder.
  const char16_t* s1;
  // The folder of kinds 68 and 70. Without it kind 68 builds nothing, instead of changing the rows
  // of every folder.
  const char16_t* s2;
  bool p5, p6, p7;  // pass 5, 7, 9 or NULL
  // In kinds 68 and 70 the folder condition has two parts: the range covers what lies below the
  // folder and the equality covers the folder itself, whose path has no backslash at its end.
  const char16_t* sql;
  int flag;
  HRESULT build = S_OK;
};

const SecondCase kSecondCases[] = {
    {65, 0x20000, u"ThumbnailSmall", nullptr, false, false, false,
     u"SELECT COUNT(*) FROM \"ThumbnailSmall\"", 0x20000},
    {65, 3, u"Schedule", nullptr, false, false, false, u"SELECT COUNT(*) FROM \"Schedule\"", 3},
    {65, 2, u"MusicInfo; DROP TABLE MusicInfo", nullptr, false, false, false, u"", 2,
     E_INVALIDARG},
    {65, 2, u"musicinfo", nullptr, false, false, false, u"", 2, E_INVALIDARG},
    {65, 2, nullptr, nullptr, false, false, false, u"", 2},
    {66, 4, nullptr, nullptr, false, false, false,
     u"SELECT * FROM WatchingList Where mediaType = 4", 0x200000},
    {66, 8, nullptr, nullptr, false, false, false,
     u"SELECT * FROM WatchingList Where mediaType = 1", 0x200000},
    {67, 2, nullptr, nullptr, true, true, false,
     u"UPDATE \"MusicInfo\" SET inWatchingList = 7 WHERE inWatchingList = 5", 2},
    {67, 2, nullptr, nullptr, false, true, false, u"", 2},
    {67, 2, nullptr, nullptr, true, false, false, u"", 2},
    {68, 1, nullptr, u"c:\\pic_s", true, true, false,
     uR"(UPDATE "PictureInfo" SET inWatchingList = 7 WHERE inWatchingList = 5 AND ((folderPath >= 'C:\PIC_S\' AND folderPath < 'C:\PIC_S]') OR folderPath = 'C:\PIC_S'))",
     1},
    {68, 1, nullptr, u"c:\\", true, true, false,
     uR"(UPDATE "PictureInfo" SET inWatchingList = 7 WHERE inWatchingList = 5 AND ((folderPath >= 'C:\' AND folderPath < 'C:]') OR folderPath = 'C:\'))",
     1},
    {68, 1, nullptr, nullptr, true, true, false, u"", 1},
    {69, 4, nullptr, nullptr, true, true, false,
     u"UPDATE MediaPlayListInfo SET \"InVideoWatchingList\" = 7 WHERE \"InVideoWatchingList\" = 5",
     0x4000},
    {70, 2, nullptr, u"d:\\m's", true, true, false,
     uR"(UPDATE MediaPlayListInfo SET "InMusicWatchingList" = 7 WHERE "InMusicWatchingList" = 5 AND ((folderPath >= 'D:\M''S\' AND folderPath < 'D:\M''S]') OR folderPath = 'D:\M''S'))",
     0x4000},
    {71, 0, u"c:\\w", nullptr, false, false, false,
     uR"(SELECT * FROM WatchingList Where mediaType = 1 and folderPath = 'C:\W')", 0x200000},
    {71, 2, nullptr, nullptr, false, false, false, u"", 0x200000},
    {72, 2, u"c:\\w", nullptr, true, false, true,
     uR"(SELECT * FROM WatchingList Where mediaType = 2 and folderPath = 'C:\W' and IsDefault = 5 and IsWin7 = 0 and IsCustom = 9)",
     0x200000},
    {72, 16, u"c:\\w", nullptr, false, false, false,
     uR"(SELECT * FROM WatchingList Where mediaType = 1 and folderPath = 'C:\W' and IsDefault = 0 and IsWin7 = 0 and IsCustom = 0)",
     0x200000},
    // Kinds of the first constructor give nothing here.
    {26, 1, u"c:\\w", nullptr, false, false, false, u"", 0},
    {64, 1, u"c:\\w", nullptr, false, false, false, u"", 0},
};

TEST(SQLQuery, SecondConstructorKinds) {
  // Three different values show in the text which pointer went where: kind 67 sets 7 where the
  // column holds 5, and kind 72 writes 5 for IsDefault and 9 for IsCustom.
  const int five = 5, seven = 7, nine = 9;
  for (const SecondCase& c : kSecondCases) {
    // A null pointer means two things. Kind 67 needs both the old and the new state and gives no
    // statement if one is missing; kind 72 writes 0 in place of a missing value.
    CSQLQuery q(c.kind, c.mediaType, c.s1, c.s2, c.p5 ? &five : nullptr, c.p6 ? &seven : nullptr,
                c.p7 ? &nine : nullptr);
    EXPECT_EQ(U8(q.GetSQL()), U8(c.sql)) << "kind " << c.kind << " type " << c.mediaType;
    EXPECT_EQ(q.GetTableFlag(), c.flag) << "kind " << c.kind;
    // Missing input is not an error here: kind 71 without a folder has an empty text, its usual
    // flag and S_OK. Only a table name that is not in the schema gives E_INVALIDARG.
    EXPECT_EQ(q.BuildResult(), c.build) << "kind " << c.kind;
  }
}

TEST(SQLQuery, FixedClasses) {
  struct Case {
    // Held through the base class, since the loop below needs only the text, flag and result that
    // all these classes share.
    std::unique_ptr<CSQLQueryBasic> q;
    const char16_t* sql;
    int flag;
  };
  // The quote checks the doubling and the lower-case letters check the folding: the folder must
  // come out as C:\PICS''N.
  const char16_t* folder = u"c:\\Pics'n";
  Case cases[] = {
      {std::make_unique<CQueryAllPictureInFolderSortByDate>(folder),
       uR"(SELECT * FROM PictureInfo WHERE folderPath = 'C:\PICS''N' ORDER BY mediaDate)", 1},
      {std::make_unique<CQueryAllMusicInFolderSortByDate>(folder),
       uR"(SELECT * FROM MusicInfo WHERE folderPath = 'C:\PICS''N' ORDER BY mediaDate)", 2},
      {std::make_unique<CQueryAllVideoInFolderSortByDate>(folder),
       uR"(SELECT * FROM VideoInfo WHERE folderPath = 'C:\PICS''N' ORDER BY mediaDate)", 4},
      {std::make_unique<CQueryAllMediaPlayListInFolderSortByDate>(folder),
       uR"(SELECT * FROM MediaPlayListInfo WHERE folderPath = 'C:\PICS''N')", 0x4000},
      {std::make_unique<CQuerySpecificMusicID>(kPath),
       uR"(SELECT _id FROM MusicInfo WHERE mediaFullPath == 'C:\ROCK_1\O''BRIEN.MP3')", 2},
      {std::make_unique<CQueryIsFolderPlaylistExisted>(u"Band's"),
       uR"(SELECT * FROM PlaylistInfo WHERE mediaName = 'BAND''S' AND Type>= 100)", 8},
      {std::make_unique<CQuerySingleMedia>(1, kPath),
       uR"(SELECT * FROM "PictureInfo" WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')", 1},
      {std::make_unique<CQuerySingleMedia>(2, kPath),
       uR"(SELECT * FROM "MusicInfo" WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')", 2},
      {std::make_unique<CQuerySingleMedia>(4, kPath),
       uR"(SELECT * FROM "VideoInfo" WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')", 4},
      {std::make_unique<CQuerySingleMedia>(0x4000, kPath),
       uR"(SELECT * FROM "MediaPlayListInfo" WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
       0x4000},
      {std::make_unique<CQuerySingleMedia>(8, kPath),
       uR"(SELECT * FROM "" WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')", 8},
      {std::make_unique<CQuerySingleMedia>(1, nullptr),
       uR"(SELECT * FROM "PictureInfo" WHERE mediaFullPath = '')", 1},
      {std::make_unique<CQuerySingleMediaEx>(0x10, kPath),
       uR"(SELECT "ThumbnailID", "mediaFullPath" FROM "MediaThumbnail" WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
       0x10},
      {std::make_unique<CQuerySingleMediaEx>(0x20, kPath),
       uR"(SELECT "_id", "mediaFullPath" FROM "VideoScene" WHERE mediaFullPath = 'C:\ROCK_1\O''BRIEN.MP3')",
       0x20},
      {std::make_unique<CQuerySingleMediaEx>(0x20000, u"a"),
       uR"(SELECT "ThumbnailID", "mediaFullPath" FROM "ThumbnailSmall" WHERE mediaFullPath = 'A')",
       0x20000},
      {std::make_unique<CQuerySingleMediaEx>(0x40000, u"a"),
       uR"(SELECT "ThumbnailID", "mediaFullPath" FROM "ThumbnailMedium" WHERE mediaFullPath = 'A')",
       0x40000},
      {std::make_unique<CQuerySingleMediaEx>(0x80000, u"a"),
       uR"(SELECT "ThumbnailID", "mediaFullPath" FROM "ThumbnailLarge" WHERE mediaFullPath = 'A')",
       0x80000},
      {std::make_unique<CQuerySingleMediaEx>(0x100000, u"a"),
       uR"(SELECT "ThumbnailID", "mediaFullPath" FROM "ThumbnailMini" WHERE mediaFullPath = 'A')",
       0x100000},
      {std::make_unique<CQuerySingleMediaEx>(1, u"a"),
       uR"(SELECT  FROM "" WHERE mediaFullPath = 'A')", 1},
      {std::make_unique<CQuerySpecificPictures>(std::vector<std::u16string>{u"c:\\a'1", u"C:\\b"}),
       uR"(SELECT _id,mediaFullPath,mediaDate, mediaRating, inWatchingList FROM PictureInfo WHERE mediaFullPath IN ('c:\a''1','C:\b'))",
       1},
      {std::make_unique<CQuerySpecificVideos>(std::vector<std::u16string>{u"v"}),
       uR"(SELECT _id,mediaFullPath,mediaDate, mediaRating, inWatchingList FROM VideoInfo WHERE mediaFullPath IN ('v'))",
       4},
      {std::make_unique<CQuerySpecificMusics>(std::vector<std::u16string>{}),
       uR"(SELECT _id,mediaFullPath,mediaDate, inWatchingList FROM MusicInfo WHERE mediaFullPath IN ())",
       2},
      {std::make_unique<CQuerySpecificMediaPlayLists>(std::vector<std::u16string>{u"p", u"q"}),
       uR"(SELECT _id,mediaFullPath, inPictureWatchingList, inMusicWatchingList, inVideoWatchingList FROM MediaPlayListInfo WHERE mediaFullPath IN ('p','q'))",
       0x4000},
  };
  for (Case& c : cases) {
    // Classes for a single path or folder compare it in upper case, while the path lists keep the
    // case they were given, so c:\a'1 stays in lower case there. A list without paths gives IN (),
    // which SQLite takes as an empty set and so matches no row.
    EXPECT_EQ(U8(c.q->GetSQL()), U8(c.sql));
    // CQuerySingleMedia and CQuerySingleMediaEx report the number they were given as the flag, 8
    // and 1 included, for which the expected table name is empty.
    EXPECT_EQ(c.q->GetTableFlag(), c.flag) << U8(c.sql);
    EXPECT_EQ(c.q->BuildResult(), S_OK);
  }
}

TEST(SQLQuery, TextsHaveNoLengthLimit) {
  const std::u16string longPath(30000, u'a');
  CSQLQuery q(SQLQK_PICTURE_BY_PATH, 0, 0, 0, longPath.c_str(), nullptr, nullptr, nullptr,
              nullptr);
  // Copied into a string of its own so that find can be used on it.
  const std::u16string sql = q.GetSQL();
  // The closing quote is part of the search, so a text cut short after some thousand characters
  // would not pass.
  EXPECT_NE(sql.find(std::u16string(30000, u'A') + u"'"), std::u16string::npos);
  std::vector<std::u16string> many(2000, std::u16string(20, u'p'));
  CQuerySpecificMusics list(many);
  // Each path of 20 characters takes 23 in the list, with its two quotes and a comma. The last one
  // has no comma, but the words before the list more than make up for it, so a complete text is
  // longer than 46000.
  EXPECT_GT(qxml::WcsLen(list.GetSQL()), 2000u * 23);
}

// A list of paths binds one value per path, quotes and all; a list longer
// than one statement can bind writes its values into the text.
TEST(SQLQuery, PathListsBindOneValuePerPath) {
  // The third path is half of a surrogate pair on its own, which is not valid UTF-16 and has no
  // UTF-8 form.
  const std::vector<std::u16string> paths = {u"C:\\A'1", u"c:\\b", std::u16string(1, u'\xD800')};
  CQuerySpecificPictures q(paths);
  EXPECT_EQ(U8(q.BoundSQL().c_str()),
            "SELECT _id,mediaFullPath,mediaDate, mediaRating, inWatchingList FROM PictureInfo "
            "WHERE mediaFullPath IN (?,?,?)");
  // Bound values never become part of the SQL text, so they need no doubling or folding and must
  // equal the input unit for unit, the lone surrogate included.
  EXPECT_EQ(q.BoundValues(), paths);
  // The text with its values written in has to be valid SQL by itself. The quote is doubled, and
  // the lone surrogate is read as U+FFFD, the bytes EF BF BD in UTF-8.
  EXPECT_NE(U8(q.GetSQL()).find("IN ('C:\\A''1','c:\\b','\xEF\xBF\xBD')"), std::string::npos)
      << U8(q.GetSQL());

  // SQLite limits the parameters of one statement, by default to 32766, and 40000 paths are above
  // that.
  const std::vector<std::u16string> many(40000, u"p");
  CQuerySpecificMusics list(many);
  // An empty bound text tells the caller that only the form with written-in values can be run.
  EXPECT_TRUE(list.BoundSQL().empty());
  EXPECT_NE(U8(list.GetSQL()).find("IN ('p','p',"), std::string::npos);
}

TEST(SQLQuery, AsyncCopyKeepsTextAndFlag) {
  std::u16string text = u"SELECT 1";
  auto* copy = new CSQLQueryAsync(text.c_str(), 0x20);
  // Changing the source after construction shows whether the query holds its own copy. A kept
  // pointer would now read X in place of S.
  text[0] = u'X';
  EXPECT_EQ(U8(copy->GetSQL()), "SELECT 1");
  EXPECT_EQ(copy->GetTableFlag(), 0x20);
  delete copy;
  // A null text is taken as an empty one, so GetSQL still gives a string that can be read.
  CSQLQueryAsync empty(nullptr, 3);
  EXPECT_EQ(U8(empty.GetSQL()), "");
}

TEST(SQLQuery, EscapeQuoteReplacesLoneSurrogatesThenDoublesQuotes) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"O'Brien", u"O''Brien"},
      {u"''", u"''''"},
      {u"plain", u"plain"},
      {std::u16string(u"a\xD800'b"), std::u16string(u"a\xFFFD''b")},
      {std::u16string(u"\xDC00"), std::u16string(u"\xFFFD")},
      {u"\U0001F600'", u"\U0001F600''"},
  };
  // The order matters for a surrogate in front of a quote: a\xD800'b becomes a\xFFFD''b. Left in
  // place, the surrogate could be paired with the quote by a later decoder and upset the doubling.
  // A complete pair such as U+1F600 passes unchanged.
  for (const Case& c : cases) EXPECT_EQ(CSQLQueryBasic::EscapeQuote(c.in), c.out);
}

TEST(SQLQuery, CanonicalIdLists) {
  // The accepted rows show the cleaning: blanks around a number go and -0 turns into 0. Blanks
  // between digits, empty items and anything after the digits make the whole list fail.
  struct Case {
    const char16_t* in;
    const char16_t* out;  // nullptr: refused
  } cases[] = {
      {u"1", u"1"},
      {u"1,2,3", u"1,2,3"},
      {u" 1 ,\t2 ", u"1,2"},
      {u"-0", u"0"},
      {u"9223372036854775807", u"9223372036854775807"},
      {u"-9223372036854775808", u"-9223372036854775808"},
      {u"9223372036854775808", nullptr},
      {u"", nullptr},
      {u" ", nullptr},
      {u"1,,2", nullptr},
      {u",1", nullptr},
      {u"1,", nullptr},
      {u"+", nullptr},
      {u"1.5", nullptr},
      {u"0x10", nullptr},
      {u"1 2", nullptr},
      {u"1) OR (1=1", nullptr},
      {u"1'", nullptr},
  };
  for (const Case& c : cases) {
    // The old content must survive a refusal, so it starts as a text that no accepted list can
    // produce.
    std::u16string out = u"untouched";
    // The value range is that of a signed 64-bit number. Its two ends are accepted and
    // 9223372036854775808, one above, is refused rather than cut down to the limit.
    const bool ok = qxml::CanonicalIdList(c.in, &out);
    if (c.out == nullptr) {
      EXPECT_FALSE(ok) << U8(c.in);
      EXPECT_EQ(out, u"untouched");
    } else {
      EXPECT_TRUE(ok) << U8(c.in);
      EXPECT_EQ(U8(out.c_str()), U8(c.out));
    }
  }
}

TEST(SQLQueryText, NumberReadersAndPathPieces) {
  struct Num {
    const char16_t* in;
    int64_t value;
  } nums[] = {
      {u"12", 12},       {u"  -7x", -7},  {u"+3", 3},  {u"", 0},  {u"abc", 0},
      {u"99999999999999999999", INT64_MAX}, {u"-99999999999999999999", INT64_MIN},
  };
  // This reader never refuses. It skips blanks, takes a sign and digits up to the first other
  // character, and gives 0 if there are none. A value too large in either direction stops at the
  // 64-bit limit, unlike in the id lists above.
  for (const Num& n : nums) EXPECT_EQ(qxml::LeadingInt64(n.in), n.value) << U8(n.in);
  // The narrow form has to stop at the limits of int. 99999999999 fits in 64 bits, so a plain cast
  // of the wide result would give some other number.
  EXPECT_EQ(qxml::LeadingInt(u"99999999999"), INT_MAX);
  EXPECT_EQ(qxml::LeadingInt(u"-99999999999"), INT_MIN);

  struct Text {
    std::u16string in, prefix, last, like;
  } texts[] = {
      {u"C:\\A", u"C:\\A\\", u"A", u"C:\\A%"},
      {u"C:\\", u"C:\\", u"C:\\", u"C:\\%"},
      {u"C:\\A\\B_1\\", u"C:\\A\\B_1\\", u"B_1", u"C:\\A\\B|_1\\%"},
      {u"x|%", u"x|%\\", u"x|%", u"x|||%%"},
      {u"", u"\\", u"", u"%"},
  };
  for (const Text& t : texts) {
    EXPECT_EQ(U8(qxml::FolderPrefix(t.in).c_str()), U8(t.prefix.c_str()));
    EXPECT_EQ(U8(qxml::LastPathComponent(t.in).c_str()), U8(t.last.c_str()));
    // The bar is the escape character and has to be escaped itself. In x|% the bar becomes two
    // bars and the percent sign gets one in front; the last % is the wildcard.
    EXPECT_EQ(U8(qxml::LikePrefixPattern(t.in).c_str()), U8(t.like.c_str()));
  }
}

// ---------------------------------------------------------------------------
// The statements on the real schema.

class SQLQueryOnSchema : public ::testing::Test {
 protected:
  // Each test gets its own empty database in memory, built from the statements the schema module
  // makes, so table and column names are checked against the real definitions.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    for (const std::string& stmt : BuildSchemaStatements()) {
      ASSERT_EQ(sqlite3_exec(db_, stmt.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << stmt;
    }
  }
  // sqlite3_close refuses while statements are still open, so each test has to finalize what it
  // prepared.
  void TearDown() override { sqlite3_close(db_); }

  // The assertion inside leaves only this helper. A test whose setup fails is reported but goes on
  // to its own checks.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err ? err : "");
    // Freeing null does nothing, so no test is needed for the usual case without an error text.
    sqlite3_free(err);
  }
  // Takes the statement through the library's own executor instead of plain SQLite calls, using
  // the text with its values written in.
  HRESULT Run(ISQLQuery& q) { return qxml::ExecCmd(db_, q.GetSQL(), nullptr, false); }
  // The values of one text column, in rowid order, joined by '|'.
  std::string Column(const std::string& table, const std::string& column,
                     const std::string& where = "1") {
    // The tests compare a whole column as one string, so a wrong row shows together with its
    // neighbours. Rows come in the order they were inserted, which lets the expected text list
    // them by position.
    std::string out;
    sqlite3_stmt* s = nullptr;
    const std::string sql =
        "SELECT \"" + column + "\" FROM \"" + table + "\" WHERE " + where + " ORDER BY rowid";
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    // If the prepare failed, s is null and the step returns an error code instead of a row, so the
    // loop ends at once.
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!out.empty()) out += "|";
      const unsigned char* t = sqlite3_column_text(s, 0);
      // SQLite turns numbers into text here, which lets watch states be read the same way. The
      // pointer lasts only until the next step, so the bytes are copied right away.
      out += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(s);
    return out;
  }

  sqlite3* db_ = nullptr;
};

// Every statement the catalogue can make is valid SQL on the template's
// schema: its tables and columns exist.
TEST_F(SQLQueryOnSchema, EveryStatementPrepares) {
  // Counts the statements that were compiled, so a kind that stops producing one is noticed though
  // the loop skips it.
  int prepared = 0;
  // The range goes past the last kind on both sides of the gaps; kinds without a statement drop
  // out below.
  for (int kind = 0; kind <= 90; ++kind) {
    // The texts have to suit whatever kind reads them: 1,2 is a valid id list and also passes as a
    // path or name, while the tag kind needs a real column name.
    CSQLQuery q(kind, 0, 10, 0, kind == SQLQK_MUSIC_PATHS_BY_TAG ? u"genre" : u"1,2", u"c:\\x",
                u"1", u"2", u"3");
    if (q.GetSQL()[0] == 0) continue;
    sqlite3_stmt* s = nullptr;
    // Preparing resolves each table and column name without running anything, so the deletes among
    // the kinds change no rows.
    EXPECT_EQ(sqlite3_prepare16_v2(db_, q.GetSQL(), -1, &s, nullptr), SQLITE_OK)
        << "kind " << kind << ": " << U8(q.GetSQL()) << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    ++prepared;
  }
  const int five = 5, seven = 7;
  for (int type : {1, 2, 4}) {
    for (int kind = SQLQK_COUNT_ROWS; kind <= SQLQK_WATCHING_FOLDER_EXACT; ++kind) {
      // WatchingList serves kind 65 as a table name and kinds 71 and 72 as a folder text. With
      // both states and a folder given, no kind has a reason to build nothing.
      CSQLQuery q(kind, type, u"WatchingList", u"c:\\x", &five, &seven, &five);
      // Here an empty text is a failure, not a kind to skip, as each kind from 65 to 72 has a
      // statement for these three types.
      ASSERT_NE(q.GetSQL()[0], 0) << kind;
      sqlite3_stmt* s = nullptr;
      EXPECT_EQ(sqlite3_prepare16_v2(db_, q.GetSQL(), -1, &s, nullptr), SQLITE_OK)
          << "kind " << kind << ": " << U8(q.GetSQL()) << ": " << sqlite3_errmsg(db_);
      sqlite3_finalize(s);
      ++prepared;
    }
  }
  // 64 kinds of the first constructor give a statement; the second gives 8 kinds times 3 media
  // types. Adding a kind means raising this number.
  EXPECT_EQ(prepared, 64 + 24);
  std::vector<std::unique_ptr<CSQLQueryBasic>> fixed;
  fixed.push_back(std::make_unique<CQueryAllPictureInFolderSortByDate>(u"c:\\x"));
  fixed.push_back(std::make_unique<CQueryAllMusicInFolderSortByDate>(u"c:\\x"));
  fixed.push_back(std::make_unique<CQueryAllVideoInFolderSortByDate>(u"c:\\x"));
  fixed.push_back(std::make_unique<CQueryAllMediaPlayListInFolderSortByDate>(u"c:\\x"));
  fixed.push_back(std::make_unique<CQuerySpecificMusicID>(u"c:\\x"));
  fixed.push_back(std::make_unique<CQueryIsFolderPlaylistExisted>(u"x"));
  // The media types and flags in these two loops are the ones with a table of their own. Any other
  // would give an empty table name, which cannot be prepared.
  for (int type : {1, 2, 4, 0x4000}) fixed.push_back(std::make_unique<CQuerySingleMedia>(type, u"x"));
  for (int flag : {0x10, 0x20, 0x20000, 0x40000, 0x80000, 0x100000}) {
    fixed.push_back(std::make_unique<CQuerySingleMediaEx>(flag, u"x"));
  }
  const std::vector<std::u16string> paths = {u"a", u"b"};
  fixed.push_back(std::make_unique<CQuerySpecificPictures>(paths));
  fixed.push_back(std::make_unique<CQuerySpecificVideos>(paths));
  fixed.push_back(std::make_unique<CQuerySpecificMusics>(paths));
  fixed.push_back(std::make_unique<CQuerySpecificMediaPlayLists>(paths));
  for (auto& q : fixed) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare16_v2(db_, q->GetSQL(), -1, &s, nullptr), SQLITE_OK)
        << U8(q->GetSQL()) << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
  }
}

// The rows a query kind reads carry the columns of its own table: SQLite
// reports the origin table and column the row reader maps to FieldIds.
TEST_F(SQLQueryOnSchema, ResultColumnsReportTheirOrigin) {
  // The stored path is in upper case because the query folds its argument before comparing. A row
  // stored as c:\a.mp3 would not be found.
  Exec("INSERT INTO MusicInfo(mediaFullPath, album, inWatchingList) VALUES('C:\\A.MP3', 'x', 1)");
  CSQLQuery q(SQLQK_MUSIC_BY_PATH, 0, 0, 0, u"c:\\a.mp3", nullptr, nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare16_v2(db_, q.GetSQL(), -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  for (int i = 0; i < sqlite3_column_count(s); ++i) {
    // SQLite gives null here for a computed column, and in a library built without column metadata
    // these functions do not exist.
    ASSERT_NE(sqlite3_column_table_name(s, i), nullptr) << i;
    EXPECT_STREQ(sqlite3_column_table_name(s, i), "MusicInfo");
    DWORD id = 0;
    // The origin name is the column's name in the table, whatever alias the statement uses. It
    // arrives as UTF-8 and is converted, because the schema lookup works on UTF-16.
    EXPECT_EQ(GetFieldIdByName(TF_MusicInfo,
                               qxml::Utf8ToUtf16(sqlite3_column_origin_name(s, i)).c_str(), &id),
              S_OK);
  }
  // The first column is _id, and its declared type comes back as written in the CREATE TABLE
  // statement.
  EXPECT_STREQ(sqlite3_column_decltype(s, 0), "INTEGER");
  sqlite3_finalize(s);
}

TEST_F(SQLQueryOnSchema, ThumbnailDeletesReachOnlyTheFolderTree) {
  // The rows sit around the border of the match: two below the folder, a wildcard lookalike, a
  // longer name, the folder path itself and the same folder on another drive.
  Exec(R"(INSERT INTO ThumbnailMini(mediaFullPath) VALUES
      ('C:\A_B\1.JPG'), ('C:\A_B\SUB\2.JPG'), ('C:\AXB\3.JPG'), ('C:\A_B2\4.JPG'),
      ('C:\A_B'), ('D:\A_B\5.JPG'))");
  CSQLQuery del(SQLQK_DELETE_THUMB_MINI_UNDER, 0, 0, 0, u"c:\\a_b", nullptr, nullptr, nullptr,
                nullptr);
  EXPECT_EQ(Run(del), S_OK);
  EXPECT_EQ(Column("ThumbnailMini", "mediaFullPath"),
            R"(C:\AXB\3.JPG|C:\A_B2\4.JPG|C:\A_B|D:\A_B\5.JPG)");
  CSQLQuery root(SQLQK_DELETE_THUMB_MINI_UNDER, 0, 0, 0, u"c:\\", nullptr, nullptr, nullptr,
                 nullptr);
  EXPECT_EQ(Run(root), S_OK);
  EXPECT_EQ(Column("ThumbnailMini", "mediaFullPath"), R"(D:\A_B\5.JPG)");
}

TEST_F(SQLQueryOnSchema, WatchStateInFolderTakesTheFolderAndItsTree) {
  // The last row lies in the tree but holds state 3, so it tests the state condition apart from
  // the folder condition.
  Exec(R"(INSERT INTO PictureInfo(folderPath, inWatchingList) VALUES
      ('C:\P%1', 0), ('C:\P%1\SUB', 0), ('C:\P%12', 0), ('C:\PX1', 0), ('C:\P%1\SUB', 3))");
  const int oldState = 0, newState = 1;
  CSQLQuery q(SQLQK_SET_WATCH_STATE_IN_FOLDER, 1, nullptr, u"c:\\p%1", &oldState, &newState,
              nullptr);
  EXPECT_EQ(Run(q), S_OK);
  // Only the first two rows meet both conditions. C:\P%12 merely begins with the same text, and
  // C:\PX1 would match only if % were a wildcard.
  EXPECT_EQ(Column("PictureInfo", "inWatchingList"), "1|1|0|0|3");
}

TEST_F(SQLQueryOnSchema, FolderMovesRewriteThePathPrefixOnly) {
  // The third row belongs to the folder by its folderPath while its full path points elsewhere,
  // which is the case the CASE expression in the statement is there for.
  Exec(R"(INSERT INTO PictureInfo(folderPath, folderName, mediaFullPath, inWatchingList) VALUES
      ('C:\OLD', 'OLD', 'C:\OLD\A.JPG', 0), ('C:\OLDER', 'OLDER', 'C:\OLDER\B.JPG', 0),
      ('C:\OLD', 'OLD', 'X:\ELSEWHERE\C.JPG', 0))");
  CSQLQuery move(SQLQK_MOVE_PICTURE_FOLDER, 0, 0, 0, u"d:\\new", u"c:\\old", u"1", nullptr,
                 nullptr);
  EXPECT_EQ(Run(move), S_OK);
  EXPECT_EQ(Column("PictureInfo", "mediaFullPath"),
            R"(D:\NEW\A.JPG|C:\OLDER\B.JPG|X:\ELSEWHERE\C.JPG)");
  // The folder columns and the watch state change for each row of the folder, also for the one
  // whose full path stayed.
  EXPECT_EQ(Column("PictureInfo", "folderPath"), R"(D:\NEW|C:\OLDER|D:\NEW)");
  EXPECT_EQ(Column("PictureInfo", "folderName"), "NEW|OLDER|NEW");
  EXPECT_EQ(Column("PictureInfo", "inWatchingList"), "1|0|1");

  Exec(R"(INSERT INTO ThumbnailSmall(mediaFullPath) VALUES
      ('C:\OLD\A.JPG'), ('C:\OLD\S\B.JPG'), ('C:\OLDER\C.JPG'))");
  // Thumbnail tables are matched by the full path alone, so one statement moves the files of the
  // folder and those of its subfolders.
  CSQLQuery thumbs(SQLQK_MOVE_THUMB_SMALL, 0, 0, 0, u"d:\\new", u"c:\\old", nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(Run(thumbs), S_OK);
  EXPECT_EQ(Column("ThumbnailSmall", "mediaFullPath"),
            R"(D:\NEW\A.JPG|D:\NEW\S\B.JPG|C:\OLDER\C.JPG)");
}

// The prefix kinds compare their prefix exactly: a row of another folder
// whose path differs only in its a-z case is never reached, nor one whose
// path holds a LIKE wildcard where the prefix has a plain character.
TEST_F(SQLQueryOnSchema, PrefixKindsLeaveLowerCaseRowsOfOtherFolders) {
  struct Case {
    int kind;
    // Also picks the constructor below; a type other than 0 means the state kinds, which take
    // their folder as the second text.
    int mediaType;  // 0: the first constructor
    const char* table;
    const char* column;  // the column the kind compares
    const char* watchColumn;  // the column set by kinds 68 and 70, else NULL
    const char* bound;        // the expected BoundSQL tail
  } cases[] = {
      {SQLQK_MUSIC_BY_NAME_PREFIX, 0, "MusicInfo", "mediaName", nullptr,
       "WHERE (mediaName >= ? AND mediaName < ?) ORDER BY upper(mediaName) LIMIT 0,100"},
      {SQLQK_PICTURES_UNDER, 0, "PictureInfo", "folderPath", nullptr,
       "WHERE (folderPath >= ? AND folderPath < ?)"},
      {SQLQK_MUSIC_UNDER, 0, "MusicInfo", "folderPath", nullptr,
       "WHERE (folderPath >= ? AND folderPath < ?)"},
      {SQLQK_VIDEOS_UNDER, 0, "VideoInfo", "folderPath", nullptr,
       "WHERE (folderPath >= ? AND folderPath < ?)"},
      {SQLQK_MEDIA_PLAYLISTS_UNDER, 0, "MediaPlayListInfo", "folderPath", nullptr,
       "WHERE (folderPath >= ? AND folderPath < ?)"},
      {SQLQK_PLAYLISTS_UNDER_NAME, 0, "PlaylistInfo", "mediaName", nullptr,
       "WHERE mediaName = ? OR (mediaName >= ? AND mediaName < ?)"},
      {SQLQK_MOVE_THUMB_MINI, 0, "ThumbnailMini", "mediaFullPath", nullptr,
       "WHERE (mediaFullPath >= ? AND mediaFullPath < ?)"},
      {SQLQK_DELETE_THUMB_MINI_UNDER, 0, "ThumbnailMini", "mediaFullPath", nullptr,
       "WHERE (mediaFullPath >= ? AND mediaFullPath < ?)"},
      {SQLQK_DELETE_THUMB_SMALL_UNDER, 0, "ThumbnailSmall", "mediaFullPath", nullptr,
       "WHERE (mediaFullPath >= ? AND mediaFullPath < ?)"},
      {SQLQK_DELETE_THUMB_MEDIUM_UNDER, 0, "ThumbnailMedium", "mediaFullPath", nullptr,
       "WHERE (mediaFullPath >= ? AND mediaFullPath < ?)"},
      {SQLQK_DELETE_THUMB_LARGE_UNDER, 0, "ThumbnailLarge", "mediaFullPath", nullptr,
       "WHERE (mediaFullPath >= ? AND mediaFullPath < ?)"},
      {SQLQK_SET_WATCH_STATE_IN_FOLDER, 2, "MusicInfo", "folderPath", "inWatchingList",
       "AND ((folderPath >= ? AND folderPath < ?) OR folderPath = ?)"},
      {SQLQK_SET_PLAYLIST_WATCH_STATE_IN_FOLDER, 2, "MediaPlayListInfo", "folderPath",
       "inMusicWatchingList", "AND ((folderPath >= ? AND folderPath < ?) OR folderPath = ?)"},
  };
  for (const Case& c : cases) {
    const std::string t = c.table, col = c.column;
    // Some tables occur in several cases, and rows left from an earlier one would spoil the
    // expected lists or clash with the unique path of MusicInfo.
    Exec("DELETE FROM \"" + t + "\"");
    // Ours: the folder itself and a row below it (kind 8 matches names).
    // Not ours: the same texts in lower case, and a wildcard lookalike.
    const bool names = c.kind == SQLQK_MUSIC_BY_NAME_PREFIX;
    // Row 0 is the one to be reached. Row 1 differs only in case, and row 2 has an X where a LIKE
    // pattern would let the underscore stand for any character.
    const char* rows[] = {names ? "AB_C SONG" : "C:\\AB_C\\SUB", names ? "ab_c song" : "c:\\ab_c\\sub",
                          names ? "ABXC SONG" : "C:\\ABXC\\SUB"};
    for (const char* v : rows) {
      std::string insert = "INSERT INTO \"" + t + "\"(\"" + col + "\"";
      // The searches read back the full path, so it needs a value where another column is
      // compared. The playlist search reads the name itself and does without.
      const bool withPath = col != "mediaFullPath" && t != "PlaylistInfo";
      if (withPath) insert += ", mediaFullPath";
      if (c.watchColumn != nullptr) insert += std::string(", \"") + c.watchColumn + "\"";
      insert += ") VALUES('" + std::string(v) + "'";
      if (withPath) insert += ", '" + std::string(v) + "\\F'";
      // The rows start in state 5, the old state passed to the query, so the folder condition
      // alone decides which of them change.
      if (c.watchColumn != nullptr) insert += ", 5";
      // Columns and values were appended under the same conditions in the same order; a change to
      // one list needs the same change to the other.
      Exec(insert + ")");
    }
    const int five = 5, seven = 7;
    std::unique_ptr<CSQLQuery> q;
    if (c.mediaType != 0) {
      // The states given are 5 as the old and 7 as the new one, matching the rows inserted above.
      q = std::make_unique<CSQLQuery>(c.kind, c.mediaType, nullptr, u"c:\\ab_c", &five, &seven,
                                      nullptr);
    } else {
      // The move kind reads both texts, new folder and old folder, and gets the same one twice.
      // The other kinds here use only the first.
      q = std::make_unique<CSQLQuery>(c.kind, 0, 100, 0, names ? u"AB_C" : u"c:\\ab_c",
                                      u"c:\\ab_c", nullptr, nullptr, nullptr);
    }
    const std::string bound = U8(q->BoundSQL().c_str());
    // Only a part of the text is compared, as the kinds begin differently. What counts is that the
    // range stands with question marks and no value in it.
    EXPECT_NE(bound.find(c.bound), std::string::npos) << c.kind << ": " << bound;
    // The prefix and its upper bound are bound, the folder with its backslash
    // where the kind reaches below a folder.
    const auto& values = q->BoundValues();
    // The comparison relies on the numbering: the thumbnail deletes and both folder state kinds
    // lie at or above this constant. The four searches by folderPath lie below it and use the
    // folder without a backslash.
    const bool folderTree = c.kind >= SQLQK_DELETE_THUMB_MINI_UNDER ||
                            c.kind == SQLQK_PLAYLISTS_UNDER_NAME ||
                            c.kind == SQLQK_MOVE_THUMB_MINI;
    const std::string prefix = names ? "AB_C" : folderTree ? "C:\\AB_C\\" : "C:\\AB_C";
    // The upper end is the prefix with its last character raised by one: C becomes D, and the
    // backslash becomes a closing bracket.
    const std::string upper = names ? "AB_D" : folderTree ? "C:\\AB_C]" : "C:\\AB_D";
    bool found = false;
    // The two values must be neighbours, but other values may stand around them, such as the
    // folder for the equality test. Writing i + 1 on the left keeps an empty list from wrapping
    // below zero.
    for (size_t i = 0; i + 1 < values.size(); ++i) {
      if (Utf16ToUtf8(values[i]) == prefix && Utf16ToUtf8(values[i + 1]) == upper) found = true;
    }
    EXPECT_TRUE(found) << c.kind;

    // These are the kinds that select. Their result is read row by row, while the others change
    // the table and are judged by what is left in it.
    if (c.kind == SQLQK_MUSIC_BY_NAME_PREFIX || (c.kind >= SQLQK_PICTURES_UNDER &&
                                                 c.kind <= SQLQK_PLAYLISTS_UNDER_NAME)) {
      sqlite3_stmt* s = nullptr;
      ASSERT_EQ(sqlite3_prepare16_v2(db_, q->GetSQL(), -1, &s, nullptr), SQLITE_OK) << c.kind;
      std::string got;
      while (sqlite3_step(s) == SQLITE_ROW) {
        // Column 0 is _id in each of these statements; column 1 is the full path, or the name for
        // the playlist search.
        got += reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        got += "|";
      }
      sqlite3_finalize(s);
      const std::string own = names ? "AB_C SONG" : rows[0];
      // A single entry with one bar proves both sides: the own row was found and neither lookalike
      // was. The added \F comes from the full path given at the insert.
      EXPECT_EQ(got, (c.kind == SQLQK_PLAYLISTS_UNDER_NAME ? own : own + "\\F") + "|")
          << c.kind;
    } else {
      EXPECT_EQ(Run(*q), S_OK) << c.kind;
      // The rows not to be reached, in the order of their insertion. After a delete they are all
      // that remains.
      const std::string untouched = std::string("c:\\ab_c\\sub") + "|C:\\ABXC\\SUB";
      if (c.watchColumn != nullptr) {
        // Only the first row goes from 5 to 7.
        EXPECT_EQ(Column(t, c.watchColumn), "7|5|5") << c.kind;
      } else if (c.kind == SQLQK_MOVE_THUMB_MINI) {
        // Moved to the new folder (here the same text), the others not.
        EXPECT_EQ(Column(t, col), "C:\\AB_C\\SUB|" + untouched) << c.kind;
      } else {
        EXPECT_EQ(Column(t, col), untouched) << c.kind;
      }
    }
  }
}

// Where a prefix has no upper bound, the exact compare goes through substr.
TEST(SQLQueryText, PrefixBoundsAndConditions) {
  struct Case {
    std::u16string prefix;
    bool has;
    std::u16string bound;
  } cases[] = {
      {u"C:\\A", true, u"C:\\B"},
      {u"C:\\", true, u"C:]"},
      {u"a\uD7FF", true, u"a\uE000"},
      {u"a\uFFFF", true, u"a\U00010000"},
      {u"a\U0001F600", true, u"a\U0001F601"},
      {u"a\U0010FFFF", false, u""},
      {u"", false, u""},
  };
  for (const Case& c : cases) {
    std::u16string out = u"untouched";
    // The bound is the next code point, not the next 16-bit unit. U+D7FF is followed by U+E000,
    // because the surrogates between them are no characters, and U+FFFF is followed by a pair.
    // U+10FFFF has no successor, so no bound is given.
    EXPECT_EQ(qxml::PrefixUpperBound(c.prefix, &out), c.has) << U8(c.prefix.c_str());
    // Without a bound the content of the output is left open, so it is compared only on success.
    if (c.has) {
      EXPECT_EQ(out, c.bound) << U8(c.prefix.c_str());
    }
  }
  std::vector<std::u16string> values;
  // The empty prefix has no last character to raise and so takes the other form. The same text is
  // bound twice, once for its length and once for the comparison.
  EXPECT_EQ(U8(qxml::PrefixCondition(u"col", u"", &values).c_str()),
            "substr(col, 1, length(?)) = ?");
  EXPECT_EQ(values, (std::vector<std::u16string>{u"", u""}));
  // Only a question mark outside quotes takes a value. Those in the literal and in the quoted name
  // are skipped, so the two values go to the first and the last place.
  EXPECT_EQ(U8(qxml::InlineValues(u"a = ? AND b = '?' AND \"?\" = ?", {u"x'y", u"z"}).c_str()),
            "a = 'x''y' AND b = '?' AND \"?\" = 'z'");
}

TEST_F(SQLQueryOnSchema, TagPathsGroupByAlbum) {
  // The two Pop rows of album A have different states that both count, so they test the grouping;
  // the row in state 2 tests the state list 1, 3, 4.
  Exec(R"(INSERT INTO MusicInfo(mediaFullPath, album, genre, inWatchingList) VALUES
      ('C:\1.MP3', 'A', 'Pop', 1), ('C:\2.MP3', 'A', 'Pop', 3), ('C:\3.MP3', 'B', 'Pop', 4),
      ('C:\4.MP3', 'C', 'Pop', 2), ('C:\5.MP3', 'D', 'Rock', 1))");
  // The column name comes from outside too. It is accepted since genre is a MusicInfo column and
  // is written in double quotes, while Pop becomes a text value.
  CSQLQuery q(SQLQK_MUSIC_PATHS_BY_TAG, 0, 0, 0, u"genre", u"Pop", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare16_v2(db_, q.GetSQL(), -1, &s, nullptr), SQLITE_OK);
  int rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) ++rows;
  sqlite3_finalize(s);
  EXPECT_EQ(rows, 2);  // albums A and B; C is a host row, D another genre
}

// A lone surrogate before a quote must not let the rest of the value run as
// SQL, neither through SQLite's own UTF-16 prepare nor through ours.
TEST_F(SQLQueryOnSchema, LoneSurrogateBeforeAQuoteChangesOnlyItsOwnRows) {
  Exec(R"(INSERT INTO MusicInfo(mediaFullPath, folderPath) VALUES ('C:\A\1.MP3', 'C:\A'),
      ('C:\B\2.MP3', 'C:\B'))");
  // Doubling alone would not hold here. A decoder that joins the surrogate with the first of the
  // two quotes leaves the second to end the literal, and OR 1=1 would then delete both rows.
  const std::u16string evil = std::u16string(u"C:\\A\xD800") + u"' OR 1=1 OR folderPath='";
  CSQLQuery q(SQLQK_DELETE_MUSIC_IN_FOLDER, 0, 0, 0, evil.c_str(), nullptr, nullptr, nullptr,
              nullptr);
  sqlite3_stmt* s = nullptr;
  // SQLite's UTF-16 entry point does its own decoding, so this run shows that the text from GetSQL
  // no longer holds the surrogate.
  ASSERT_EQ(sqlite3_prepare16_v2(db_, q.GetSQL(), -1, &s, nullptr), SQLITE_OK);
  // A delete returns no rows and is done after one step, whether or not anything matched; the rows
  // are counted at the end.
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  // The second run takes the library's path, which starts from the same text. Success with no row
  // removed is the right outcome, as no folder has this name.
  EXPECT_EQ(Run(q), S_OK);
  EXPECT_EQ(Column("MusicInfo", "folderPath"), R"(C:\A|C:\B)");
}

TEST_F(SQLQueryOnSchema, RefusedInputLeavesNothingToRun) {
  CSQLQuery q(SQLQK_DELETE_ADDED_MUSIC_BY_IDS, 0, 0, 0, u"1) OR (1=1", nullptr, nullptr, nullptr,
              nullptr);
  EXPECT_EQ(q.BuildResult(), E_INVALIDARG);
  // The refused list leaves an empty text, and the executor reports that as a failure. A caller
  // that forgets to ask BuildResult still gets an error and no rows are deleted.
  EXPECT_EQ(Run(q), E_FAIL);
}

}  // namespace
