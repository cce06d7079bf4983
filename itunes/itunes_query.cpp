/*
 * Builds two catalogue reads as SQL text plus bound values, which SetBound takes together; a
 * caller only constructs the object and hands it to the agent's Query.
 */
#include "itunes/itunes_query.h"

CQuerySpecificITunesData::CQuerySpecificITunesData(uint32_t type,
                                                   const std::vector<std::u16string>* ids) {
  const bool music = type == 2;
  tableFlag = music ? 2 : 0x4000;
  if (ids == nullptr || ids->empty()) return;
  std::u16string text = music ? u"SELECT _id, mediaFullPath, inWatchingList, persistentID FROM "
                                u"MusicInfo WHERE persistentID IN ("
                              : u"SELECT _id, mediaFullPath, inMusicWatchingList FROM "
                                u"MediaPlayListInfo WHERE mediaFullPath IN (";
  text.reserve(text.size() + ids->size() * 2 + 1);
  // One mark per id with commas between: three ids give ?,?,? and the bracket after it, six
  // characters in all.
  for (size_t i = 0; i < ids->size(); ++i) text += i == 0 ? u"?" : u",?";
  text += u")";
  SetBound(std::move(text), *ids);
}

CQueryITunesMusicPaths::CQueryITunesMusicPaths() {
  tableFlag = 2;
  SetBound(u"SELECT _id, mediaFullPath FROM MusicInfo", {});
}
