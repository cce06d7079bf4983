// A video file opened with FFmpeg for snapcut: the facts of its best video
// stream, and frames decoded around chosen points, fitted into a box as RGB.
//
// The file is opened by this program (a regular file only) and handed to
// FFmpeg as its own I/O, so no URL in a name is ever interpreted; FFmpeg may
// open nothing else (no protocol but "file", no nested opens at all, so no
// playlists, concatenation or external references), only the container
// formats of kFormats are probed, probing is bounded, and every blocking
// call gives up once the work budget is spent.
//
// Not thread-safe; one object per file.
#ifndef QXML_TOOLS_SNAPCUT_VIDEO_SOURCE_H_
#define QXML_TOOLS_SNAPCUT_VIDEO_SOURCE_H_

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/image_types.h"
#include "tools/snapcut/snapcut_options.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwsContext;

namespace snapcut {

class VideoSource {
 public:
  using Clock = std::chrono::steady_clock;

  explicit VideoSource(Clock::time_point deadline) : deadline_(deadline) {}
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // Opens the container and reads its facts. False with *error when the
  // file is not a readable container of the allowed formats.
  bool Open(const std::string& path, std::string* error);
  // The container's duration and the video stream's size and display
  // aspect (zeros where unknown).
  const VideoFacts& Facts() const { return facts_; }
  // Opens the decoder of the best video stream (attached cover pictures do
  // not count). False with *error when there is none or it cannot decode.
  bool OpenDecoder(std::string* error);
  bool HasVideo() const { return stream_ >= 0; }

  // Decodes the frame for the point at (100-ns units from the start of the
  // video) that comes after the time after: it seeks to the keyframe at or
  // before at and takes that keyframe when it comes after after; otherwise
  // it decodes on to the first frame at or past at (or the last one after
  // after that the file has, within a frame budget). *pts is the frame's
  // time. False when no such frame could be decoded.
  bool GrabFrame(int64_t at, int64_t after, int64_t* pts);
  // The last grabbed frame, display aspect applied, fitted into a box x
  // box square (its longer side is box), as 3-channel RGB.
  bool RenderFitted(int box, qxml::Raster* out);

  bool Expired() const { return Clock::now() >= deadline_; }

 private:
  int64_t ToRelative(int64_t streamTs) const;

  Clock::time_point deadline_;
  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;  // being decoded
  AVFrame* held_ = nullptr;   // the last grabbed frame
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  int64_t start_ = 0;  // stream start time, in its time base
  // Time of the last frame decoded since the last seek; INT64_MIN
  // (AV_NOPTS_VALUE) for none.
  int64_t position_ = INT64_MIN;
  VideoFacts facts_;
};

}  // namespace snapcut

#endif  // QXML_TOOLS_SNAPCUT_VIDEO_SOURCE_H_
