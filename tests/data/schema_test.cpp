// The schema lists and their lookups.
#include "data/schema.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "platform/text.h"

namespace {

std::string U8(const WCHAR* s) { return s ? qxml::Utf16ToUtf8(s) : std::string("(null)"); }

TEST(SchemaTest, ListsAreCompleteAndConsistent) {
  const TableDef* tables = GetTableDefs();
  std::set<DWORD> ids;
  size_t columns = 0;
  DWORD mask = 0;
  for (size_t t = 0; t < kTableCount; ++t) {
    const TableDef& def = tables[t];
    EXPECT_EQ(__builtin_popcount(def.flag), 1) << U8(def.name);
    // A name occurs once per table, so a lookup by name has one answer.
    std::set<std::string> names;
    EXPECT_EQ(mask & def.flag, 0u) << U8(def.name);
    mask |= def.flag;
    for (size_t c = 0; c < def.columnCount; ++c) {
      const ColumnDef& col = def.columns[c];
      EXPECT_TRUE(ids.insert(col.fieldId).second) << col.fieldId;
      EXPECT_TRUE(names.insert(U8(col.name)).second) << U8(def.name) << "." << U8(col.name);
      EXPECT_EQ(GetTableOfField(col.fieldId), def.flag) << col.fieldId;
      const std::string type = col.sqlType;
      EXPECT_TRUE(type == "INTEGER" || type == "BIGINT" || type == "TEXT" || type == "BLOB");
      // The declared type follows the value kind where the kind is fixed.
      switch (col.kind) {
        case ValueKind::kDword: EXPECT_EQ(type, "INTEGER") << U8(col.name); break;
        case ValueKind::kInt64: EXPECT_EQ(type, "BIGINT") << U8(col.name); break;
        case ValueKind::kText: EXPECT_EQ(type, "TEXT") << U8(col.name); break;
        case ValueKind::kBlob: EXPECT_EQ(type, "BLOB") << U8(col.name); break;
        case ValueKind::kNone: break;
      }
      ++columns;
    }
  }
  EXPECT_EQ(mask, kAllTablesMask);
  EXPECT_EQ(columns, 317u);
  EXPECT_EQ(*ids.begin(), 2u);
  EXPECT_EQ(*ids.rbegin(), kMaxFieldId);
  EXPECT_EQ(ids.size(), 317u);
}

// The catalogue's columns as existing database files and hosts know them:
// per table, in list order, the FieldIds, the exact names and the value
// kinds (d 32-bit, q 64-bit, t text, b blob, - none fixed).
TEST(SchemaTest, ColumnsOfEveryTable) {
  static const struct {
    DWORD flag;
    const char* table;
    const char* ids;
    const char* names;
    const char* kinds;
  } kTables[] = {
    {0x1, "PictureInfo",
     "2,3,4,5,317,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,"
     "31,32,33,34,35,36,37,38",
     "_id,mediaType,mediaName,title,ByTitle,folderPath,mediaFullPath,mediaSize,"
     "mediaFormat,mediaRating,mediaDate,mediaAccessDate,mediaModifyDate,modifyYear,"
     "modifyMonth,actor,mediaTag,mediaYear,mediaMonth,mediaCategory,isShare,album,"
     "cachePath,applyEffect,redoEffect,comment,ResolutionX,ResolutionY,mediaDuration,"
     "exifDate,orientation,hasSmallThumbnail,hasLargeThumbnail,isCompleteRecord,"
     "isValidPic,CameraInfo,folderName,inWatchingList",
     "d-tttttqtdqqqdd-tdd-------tt-td--ddttd"},
    {0x2, "MusicInfo",
     "39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,"
     "67,68,69,70,71,72,73,74,75,76,77",
     "_id,mediaName,title,byTitle,folderPath,mediaFullPath,mediaSize,mediaFormat,"
     "mediaDuration,byDuration,mediaRating,mediaDate,mediaAccessDate,mediaModifyDate,"
     "modifyYear,modifyMonth,genre,byGenre,artist,byArtist,mediaComposer,producer,album,"
     "byAlbum,mediaAlbumArtist,mediaTag,trackNumber,mediaYear,isShare,isDRMProtected,"
     "isCompleteRecord,iTunesDBID,folderName,inWatchingList,albumID,artistID,genreID,"
     "rightFlags,persistentID",
     "dtttttqtqqdqqqddttttttttt-dd-dd-tdtttdt"},
    {0x4, "VideoInfo",
     "78,79,80,318,81,82,83,84,85,86,87,88,89,90,91,92,93,94,95,96,97,98,99,100,101,102,"
     "103,104,106,107,108,109,110,111,105,112,113,114,115,116",
     "_id,mediaName,title,byTitle,folderPath,mediaFullPath,mediaSize,mediaFormat,"
     "mediaDuration,mediaRating,mediaDate,mediaAccessDate,mediaModifyDate,modifyYear,"
     "modifyMonth,genre,actor,author,producer,director,mediaTag,mediaYear,mediaMonth,"
     "channelName,mediaProgramName,mediaProgramRating,mediaCategory,album,width,height,"
     "aspectRatioX,aspectRatioY,orientation,comment,isShare,isMovie,isRecordedTV,"
     "isCompleteRecord,folderName,inWatchingList",
     "dtttttqtqdqqqddttttt-dd---t-dddd-----dtd"},
    {0x8, "PlaylistInfo",
     "133,134,135,136,137,138,139,140,141,142",
     "_id,Type,mediaName,mediaCount,mediaEntry,isShare,mediaDate,mediaModifyDate,"
     "mediaSize,MediaThumbnailPath",
     "ddt----q--"},
    {0x4000, "MediaPlayListInfo",
     "117,118,119,120,121,122,123,124,125,126,127,128,129,130,131,132",
     "_id,mediaName,folderPath,mediaFullPath,mediaCount,mediaModifyDate,photoCount,"
     "musicCount,videoCount,othersCount,IsQXPlaylist,title,byTitle,inPictureWatchingList,"
     "inMusicWatchingList,inVideoWatchingList",
     "dtttdqdddddttddd"},
    {0x10, "MediaThumbnail",
     "143,144,145,146,147",
     "ThumbnailID,mediaFullPath,resolution,thumbnail,largeThumbnail",
     "d----"},
    {0x20, "VideoScene",
     "148,149,150,151,152,153,154,155",
     "_id,mediaFullPath,resolution,scenePTS,tag,thumbnail,mediaModifyDate,recordTimeStamp",
     "dtdq-bq-"},
    {0x40, "ChannelInfo",
     "156,157,158,159,160,161,162,163,164,165,166,167,168,169,170,171",
     "ID,ComposedID,ClassType,VideoDev,ChannelName,ChannelNum,CNICode0,CNICode1,CNICode2,"
     "CNICode3,ServiceID,TSID,OriNetworkID,PhysicalCh,MajorCh,MinorCh",
     "----------------"},
    {0x80, "Schedule",
     "172,173,174,175,176,177,178,179,180,181,182,183,184,185,186,187,188,189,190,191,192,"
     "193,194,195,196,197,198,199,200,201,202",
     "ID,ScheduleType,StartTime,EndTime,RepeatMode,Priority,Enable,Status,VideoDev ,"
     "AudioDev,CountryCode ,TuningSpace,Channel,AnalogInputType,"
     "AnalogCrossBarInputTypeIndex,TVFormat,AnalogAudioModeIndex,Quality,FilePath,"
     "ChannelName,SubTitle,ProgramName,EPGStartTime,EPGEndTime,EPGSource,EPGQXMLID,"
     "EPGSignalType,EPGSignal,EPGProvider,SeriesNum,SerialID",
     "-------------------------------"},
    {0x100, "EPGChannelInfo",
     "203,204,205,206,207,208,209,210,211",
     "ID,Provider,SignalType,ChannelName,ChannelNum,CNICode0,CNICode1,CNICode2,CNICode3",
     "---------"},
    {0x200, "EPGOriginalChannelMapping",
     "212,213,214,215,216",
     "ID,Provider,SignalType,ChannelName,ChannelNum",
     "-----"},
    {0x400, "EPGCustomizedChannelMapping",
     "217,218,219,220,221",
     "ID,Provider,SignalType,ChannelName,ChannelNum",
     "-----"},
    {0x800, "EPGProgram",
     "222,223,224,225,226,227,228,229,230,231,232,233,234,235,236,237,238,239,240,241,242,"
     "243,244,245,246,247,248,249,250,251,252,253,254,255,256,257,258,259",
     "ID,ComposedID,ClassType,ChannelName,ChannelNum,StartTime,EndTime,Title,Category,"
     "Genre,LastUpdateTime,EpisodeTitle,EpisodeNum,StartRating,TVRating,Topic,AudioMode,"
     "Country,Year,Presenter,StudioGuest,Director,Actor,LongInfo,ShortInfo,ImagePath,"
     "Is_Episode,Is_PrimeTime,Is_Monochrone,Is_Bilingual,Is_Subtitle,Is_Encrypted,"
     "Is_BlindProgram,Is_Recommendation,Is_LiveProgram,Is_Dolby,Is_WideScreen,"
     "Is_RepeatProgram",
     "--------------------------------------"},
    {0x1000, "EPGConnectInfo",
     "260,261,262,263,264,265,266",
     "ID,ExpiryTime,Country,Package,KeyType,LogoPath1,LogoPath2",
     "-------"},
    {0x2000, "EPGLocalProvider",
     "267,268,269,270,271,272",
     "ID,LocalProviderID,City,ServiceType,LongInfo,Provider",
     "------"},
    {0x10000, "ThumbnailAlbumArt",
     "273,274,275,276,277,278,279,280",
     "ThumbnailID,mediaType,albumName,resolution,mediaModifyDate,thumbnail,"
     "recordTimeStamp,albumAndArtist",
     "ddtd-bqt"},
    {0x20000, "ThumbnailSmall",
     "281,282,283,284,285,286,287,288",
     "ThumbnailID,mediaType,mediaFullPath,resolution,mediaModifyDate,thumbnail,"
     "recordTimeStamp,isExif",
     "ddtdqbqd"},
    {0x40000, "ThumbnailMedium",
     "289,290,291,292,293,294,295",
     "ThumbnailID,mediaType,mediaFullPath,resolution,mediaModifyDate,thumbnail,"
     "recordTimeStamp",
     "ddtdqbq"},
    {0x80000, "ThumbnailLarge",
     "296,297,298,299,300,301,302",
     "ThumbnailID,mediaType,mediaFullPath,resolution,mediaModifyDate,thumbnail,"
     "recordTimeStamp",
     "ddtdqbq"},
    {0x100000, "ThumbnailMini",
     "303,304,305,306,307,308,309",
     "ThumbnailID,mediaType,mediaFullPath,resolution,mediaModifyDate,thumbnail,"
     "recordTimeStamp",
     "ddt-qbq"},
    {0x200000, "WatchingList",
     "310,311,312,313,314,315,316",
     "_id,mediaType,folderPath,AlreadyScanned,IsDefault,IsWin7,IsCustom",
     "ddtdddd"},

  };
  ASSERT_EQ(std::size(kTables), kTableCount);
  for (const auto& t : kTables) {
    const TableDef* def = GetTableDefByFlag(t.flag);
    ASSERT_NE(def, nullptr) << t.table;
    EXPECT_EQ(U8(def->name), t.table);
    std::string ids, names, kinds;
    for (size_t c = 0; c < def->columnCount; ++c) {
      const ColumnDef& col = def->columns[c];
      if (c != 0) {
        ids += ',';
        names += ',';
      }
      ids += std::to_string(col.fieldId);
      names += U8(col.name);
      kinds += "-dqtb"[static_cast<int>(col.kind)];
    }
    EXPECT_EQ(ids, t.ids) << t.table;
    EXPECT_EQ(names, t.names) << t.table;
    EXPECT_EQ(kinds, t.kinds) << t.table;
  }
}

TEST(SchemaTest, TableListOrderAndSearchOrder) {
  static const DWORD kListOrder[kTableCount] = {
      0x1,   0x2,   0x4,    0x8,    0x10,    0x20,    0x4000,  0x40,     0x80,     0x100,  0x200,
      0x400, 0x800, 0x1000, 0x2000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000};
  for (size_t t = 0; t < kTableCount; ++t) EXPECT_EQ(GetTableDefs()[t].flag, kListOrder[t]);
  EXPECT_EQ(kTableSearchOrder[4], 0x4000u);
  EXPECT_EQ(kTableSearchOrder[5], 0x10u);
}

TEST(SchemaTest, KeyListAndKinds) {
  static const DWORD kKeys[] = {2, 39, 78, 133, 143, 148, 156, 222, 117, 273, 281, 289, 296, 303, 310};
  std::set<DWORD> keys(std::begin(kKeys), std::end(kKeys));
  for (DWORD id = 0; id <= kMaxFieldId + 1; ++id) {
    EXPECT_EQ(IsPrimaryKeyField(id), keys.count(id) == 1) << id;
  }
  static const struct {
    DWORD flag;
    DWORD key;
    int32_t kind;
  } kTables[] = {
      {0x1, 2, 0},      {0x2, 39, 0},       {0x4, 78, 0},       {0x8, 133, 0},
      {0x10, 143, -1},  {0x20, 148, 5},     {0x4000, 117, 0},   {0x40, 156, -1},
      {0x80, 0, -1},    {0x800, 222, -1},   {0x2000, 0, -1},    {0x10000, 273, 4},
      {0x20000, 281, 1}, {0x40000, 289, 2}, {0x80000, 296, 3},  {0x100000, 303, 6},
      {0x200000, 310, 0},
  };
  for (const auto& c : kTables) {
    const TableDef* def = GetTableDefByFlag(c.flag);
    ASSERT_NE(def, nullptr) << c.flag;
    EXPECT_EQ(def->keyFieldId, c.key) << c.flag;
    EXPECT_EQ(def->dbKind, c.kind) << c.flag;
  }
}

TEST(SchemaTest, FieldIdByName) {
  static const struct {
    DWORD mask;
    const WCHAR* name;
    HRESULT hr;
    DWORD id;
  } kCases[] = {
      {0x1 | 0x2, u"title", S_OK, 5},  // PictureInfo is searched first
      {0x2, u"title", S_OK, 41},
      {0x1, u"byTitle", E_FAIL, 0},    // PictureInfo's column is "ByTitle"
      {0x1, u"ByTitle", S_OK, 317},
      {0x4, u"byTitle", S_OK, 318},
      {0, u"COUNT", S_OK, 1},
      {0x2, u"COUNT", S_OK, 1},
      {0x1, u"_id", S_OK, 2},
      {0x4000 | 0x2, u"_id", S_OK, 39},  // MusicInfo before MediaPlayListInfo
      {0x4000 | 0x8, u"_id", S_OK, 133}, // PlaylistInfo before MediaPlayListInfo
      {0x4000, u"_id", S_OK, 117},
      {0x80, u"VideoDev ", S_OK, 180},
      {0x80, u"VideoDev", E_FAIL, 0},
      {0x40, u"VideoDev", S_OK, 159},
      {0x80, u"CountryCode ", S_OK, 182},
      {0x80, u"CountryCode", E_FAIL, 0},
      {0x4, u"isShare", S_OK, 105},
      {0x2, u"MEDIAFULLPATH", E_FAIL, 0},  // exact, case-sensitive
      {0, u"title", E_FAIL, 0},
      {0x8000, u"title", E_FAIL, 0},
      {0x2, u"count", E_FAIL, 0},
      {0x2, u"", E_FAIL, 0},
  };
  for (const auto& c : kCases) {
    DWORD id = 0xDEAD;
    EXPECT_EQ(GetFieldIdByName(c.mask, c.name, &id), c.hr) << U8(c.name) << " mask " << c.mask;
    EXPECT_EQ(id, c.hr == S_OK ? c.id : 0xDEADu) << U8(c.name);
  }
  DWORD id = 0;
  EXPECT_EQ(GetFieldIdByName(0x2, nullptr, &id), E_FAIL);
  // Counted form: the name need not be terminated.
  const WCHAR row[] = u"mediaFullPathXYZ";
  EXPECT_EQ(GetFieldIdByName(0x2, row, 13, &id), S_OK);
  EXPECT_EQ(id, 44u);
  EXPECT_EQ(GetFieldIdByName(0x2, row, 12, &id), E_FAIL);
}

TEST(SchemaTest, TableLookups) {
  static const struct {
    DWORD flag;
    const WCHAR* name;
  } kNames[] = {
      {0x1, u"PictureInfo"}, {0x4000, u"MediaPlayListInfo"}, {0x200000, u"WatchingList"},
      {0x3, nullptr},        {0x8000, nullptr},              {0, nullptr},
      {0x400000, nullptr},   {0x80000000u, nullptr},
  };
  for (const auto& c : kNames) {
    const WCHAR* got = GetTableNameByFlag(c.flag);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr) << c.flag;
    } else {
      EXPECT_EQ(U8(got), U8(c.name));
      DWORD flag = 0;
      EXPECT_EQ(GetTableFlagByName(c.name, &flag), S_OK);
      EXPECT_EQ(flag, c.flag);
    }
  }
  DWORD flag = 0x77;
  EXPECT_EQ(GetTableFlagByName(u"pictureinfo", &flag), E_FAIL);
  EXPECT_EQ(GetTableFlagByName(u"PictureInfo ", &flag), E_FAIL);
  EXPECT_EQ(GetTableFlagByName(u"VersionList", &flag), E_FAIL);
  EXPECT_EQ(GetTableFlagByName(nullptr, &flag), E_FAIL);
  EXPECT_EQ(flag, 0x77u);
}

TEST(SchemaTest, TableOfFieldAndNames) {
  static const struct {
    DWORD id;
    DWORD table;
  } kCases[] = {{0, 0}, {1, 0}, {2, 0x1}, {317, 0x1}, {318, 0x4}, {105, 0x4}, {117, 0x4000},
                {132, 0x4000}, {133, 0x8}, {222, 0x800}, {316, 0x200000}, {319, 0}, {70000, 0}};
  for (const auto& c : kCases) EXPECT_EQ(GetTableOfField(c.id), c.table) << c.id;

  EXPECT_EQ(U8(GetFieldNameInMask(0x2, 44)), "mediaFullPath");
  EXPECT_EQ(GetFieldNameInMask(0x1, 44), nullptr);
  EXPECT_EQ(U8(GetFieldNameInMask(0, 1)), "COUNT");
  EXPECT_EQ(U8(GetFieldNameInMask(0x80, 182)), "CountryCode ");
}

TEST(SchemaTest, MapsSurviveInitAndFree) {
  InitFieldNameMaps();
  InitFieldNameMaps();
  DWORD id = 0;
  ASSERT_EQ(GetFieldIdByName(0x2, u"title", &id), S_OK);
  FreeFieldNameMaps();
  // Records can outlive the last library object: lookups still answer.
  EXPECT_EQ(GetFieldIdByName(0x2, u"title", &id), S_OK);
  EXPECT_EQ(id, 41u);
  EXPECT_EQ(GetTableOfField(41), 0x2u);
}

TEST(SchemaTest, StatementsQuoteIdentifiers) {
  std::vector<std::string> sql = BuildSchemaStatements();
  ASSERT_GE(sql.size(), kTableCount + 1);
  EXPECT_EQ(sql[0].rfind("CREATE TABLE \"PictureInfo\" (\"_id\" INTEGER PRIMARY KEY, ", 0), 0u);
  EXPECT_NE(sql[8].find("\"VideoDev \" TEXT"), std::string::npos);
  EXPECT_NE(sql[1].find("\"mediaFullPath\" TEXT UNIQUE"), std::string::npos);
  EXPECT_EQ(sql[kTableCount].rfind("CREATE TABLE \"VersionList\"", 0), 0u);
}

}  // namespace
