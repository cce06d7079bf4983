// Video parsing: the parse wrapper of video files and its pass, which fill
// the VideoInfo record (base fields from the directory entry, the frame
// facts from the video-thumbnail program, the Windows Media attributes of
// the file), make the medium and large thumbnails, and write the scene
// images.
//
// The library never decodes video in its own process: it starts the
// video-thumbnail program snapcut.exe (beside the library, see
// tools/snapcut/snapcut_options.h), waits for it and reads the answer
// files it leaves in the cache folder:
//   - thumbnail mode: one image of a given size and an information file of
//     frame facts; the run waits at most kThumbnailTimeoutMs;
//   - scene mode: up to six scene images, each with an information file,
//     taken and written to the database one by one while the program still
//     runs (polled every kScenePollMs, at most kScenePolls times).
// A run obeys the calling scanning thread's interrupt, run gate and stop
// request (ScanRunControl): an interrupt stops the program; a thumbnail
// run interrupted while its thread's run gate is closed waits at the gate
// (or for the stop request) and then runs again from scratch.
//
// Answer files are named after a new GUID in the cache folder; they are
// removed after every run, whatever its outcome, and those of earlier runs
// that a crash left behind are swept by SweepCacheFolder. Every image is
// checked (JPEG signature, size cap, a whole decode) before it is stored.
//
// Thumbnail and VideoInfo records are appended to the caller's record
// list (one reference each) and written by the scan's commit; scene rows
// are written at once through IAgent. Runs on the thread of the scan that
// calls it; no state besides the test settings, which are set before any
// scan.
#ifndef QXML_MEDIA_VIDEO_H_
#define QXML_MEDIA_VIDEO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "data/scan_file.h"
#include "data/scan_run_control.h"
#include "media/record_set.h"
#include "qxml/base.h"

class CQueryResult;

namespace qxml {

// The waits of one run.
constexpr DWORD kThumbnailTimeoutMs = 30000;
constexpr DWORD kScenePollMs = 1000;
constexpr int kScenePolls = 181;
// The most scenes a run makes, and the box of a scene image.
constexpr int kMaxVideoScenes = 6;
constexpr int kSceneImageSize = 160;
constexpr DWORD kSceneResolution = 240;
// The DBKind of the scene rows.
constexpr DBKind kSceneDBKind = 5;
// The largest answer image stored (a larger one is not a thumbnail).
constexpr uint64_t kMaxAnswerImageBytes = uint64_t{8} << 20;

class VideoPass final {
 public:
  VideoPass(LibraryContext* ctx, const ScanRunControl* runs) : ctx_(ctx), runs_(runs) {}

  // The wrapper: the video lookup (IsVideoRecordExist), then the pass with
  // the narrowed mask; the set is released. 0 when a string is NULL, the
  // lookup left nothing to do or the pass failed, else 1.
  int ParseVideoEx(CQueryResult* out, const ScanFileData& find, const WCHAR* fileName,
                   const WCHAR* folder, const WCHAR* path, const WCHAR* ext, DWORD mask,
                   DBLocation location);

  // The pass over the set the lookup filled: the OR of the base field
  // writes, the attribute read and the scene step; E_FAIL for a DAT file
  // that is not RIFF (nothing appended) and a NULL argument.
  HRESULT ParseVideoPassEx(ParseRecordSet& set, CQueryResult* out, const WCHAR* path,
                           const WCHAR* folder, const WCHAR* fileName, const WCHAR* ext,
                           const ScanFileData& find, DWORD mask, DBLocation location);

  // Thumbnail mode for the bits of mask: the frame facts into slot 0
  // (METADATA; the pass appends that record), ThumbnailLarge and
  // ThumbnailMedium (appended to out). S_OK.
  HRESULT ParseVideoThumbnailEx(ParseRecordSet& set, const WCHAR* videoPath,
                                const std::string& posixVideo, CQueryResult* out,
                                const FILETIME* lastWrite, DWORD mask);

  // Scene mode: the stored scenes of queryPath (videoPath when NULL) are
  // queried when queryScenes is non-zero and overwritten in scenePTS order;
  // further scenes are inserted. The result of the scene query (S_OK when
  // none was made).
  HRESULT ParseVideoThumbnail(int queryScenes, const FILETIME* lastWrite, const WCHAR* videoPath,
                              const std::string& posixVideo, const WCHAR* queryPath,
                              DBLocation location, DBKind kind);

  // Scene n of a run whose answer files are named after base (the POSIX
  // form of the base path): E_FAIL when its image or information file is
  // missing (nothing changed); else the row is written, the sink told, and
  // both files removed.
  HRESULT ProcessSceneData(IQueryResult* stored, const FILETIME* lastWrite,
                           const std::string& base, const WCHAR* videoPath, int n,
                           int storedCount, DBLocation location, DBKind kind);

  // Removes the answer files of earlier runs from the cache folder: names
  // of the program's forms (GUID, GUID.inf, GUID_n, GUID_n.inf, each also
  // with .part) last written more than olderThanSeconds ago, so the runs
  // of other processes sharing the folder keep theirs. How many went.
  int SweepCacheFolder(int64_t olderThanSeconds = kSweepAgeSeconds);
  static constexpr int64_t kSweepAgeSeconds = 600;

  // Tests: the waits of a run (thumbnail time-out, scene poll and count).
  void SetWaitsForTest(DWORD thumbnailTimeoutMs, DWORD scenePollMs, int scenePolls) {
    thumbTimeoutMs_ = thumbnailTimeoutMs;
    scenePollMs_ = scenePollMs;
    scenePolls_ = scenePolls;
  }

 private:
  // The cache folder's POSIX form and a new base path in it; false when
  // either cannot be made.
  bool NewBasePath(std::string* base) const;
  // The program's POSIX path; false when it is not known.
  bool ProgramPath(std::string* program) const;
  ScanRunEvents RunEvents() const;
  // Thumbnail mode; *factsRead tells whether the information file was read
  // into slot 0.
  void RunThumbnailMode(ParseRecordSet& set, const WCHAR* videoPath, const std::string& posixVideo,
                        CQueryResult* out, const FILETIME* lastWrite, DWORD mask, bool* factsRead);

  LibraryContext* const ctx_;
  const ScanRunControl* const runs_;
  DWORD thumbTimeoutMs_ = kThumbnailTimeoutMs;
  DWORD scenePollMs_ = kScenePollMs;
  int scenePolls_ = kScenePolls;
};

// The Windows Media attributes of the file into the VideoInfo record:
// Duration (only when the record holds none or a negative one), Author
// into actor and author, Title into title and byTitle when not empty,
// WM/Producer, WM/Director, WM/Category, WM/Genre (the empty text for each
// one missing). A file the attribute reader does not know as a media file
// (most containers but ASF) has none: the texts are emptied and S_OK. E_FAIL
// when the file cannot be opened (the record is unchanged).
[[nodiscard]] HRESULT ReadVideoWmMetadata(IMediaLibraryRecord* record,
                                          const std::string& posixPath);

// An information file of the program (one "key value" entry a line, lines
// of at most 1022 bytes, later lines override earlier ones): each output
// that is not NULL and whose key occurs gets its value (32-bit outputs the
// low 32 bits). 1 when the file could be opened, else 0.
[[nodiscard]] int ReadSnapcutInfoFile(const std::string& posixPath, int64_t* mediaDuration,
                                      uint32_t* width, uint32_t* height, uint32_t* aspectRatioX,
                                      uint32_t* aspectRatioY, int64_t* scenePTS);
// The first IsCompleted entry of an information file; -1 when there is
// none or the file cannot be opened.
int ReadSnapcutCompleted(const std::string& posixPath);

// The thumbnail-mode and scene-mode command lines (Windows quoting, every
// path in its POSIX form). image empty: the word null.
std::u16string SnapcutThumbnailCommandLine(const std::string& program, const std::string& video,
                                           int size, const std::string& image,
                                           const std::string& info,
                                           const std::u16string& priority);
std::u16string SnapcutSceneCommandLine(const std::string& program, const std::string& video,
                                       const std::string& base);

// True when bytes are an image the library stores: a JPEG (FF D8 FF) of at
// most kMaxAnswerImageBytes that decodes whole.
bool IsStorableAnswerImage(const std::vector<uint8_t>& bytes);

}  // namespace qxml

#endif  // QXML_MEDIA_VIDEO_H_
