// snapcut.exe: the library's video-thumbnail program (see snapcut_options.h
// for its command lines and answer files). The library never decodes video
// in its own process; it starts this program, waits for it and reads what
// it wrote.
//
// Exit status: 0 the work was done, 1 it could not be done (the information
// file of thumbnail mode still says IsCompleted 0), 2 a bad command line.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/image_codec.h"
#include "tools/snapcut/snapcut_options.h"
#include "tools/snapcut/video_source.h"

namespace snapcut {
namespace {

constexpr int kJpegQuality = 90;
// Mean luma (0-255) below which a frame counts as black.
constexpr double kBlackLuma = 24.0;
// Share of the video searched for a thumbnail frame that is not black:
// points at 10%, 20%, ... up to half of it.
constexpr int kThumbnailPoints = 5;
constexpr int64_t kSecond = 10000000;  // 100-ns units

void Complain(const std::string& text) {
  if (isatty(2)) std::fprintf(stderr, "snapcut: %s\n", text.c_str());
}

double MeanLuma(const qxml::Raster& r) {
  if (r.Empty()) return 0;
  double sum = 0;
  const size_t n = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
  const uint8_t* p = r.pixels.data();
  for (size_t i = 0; i < n; ++i, p += r.channels) sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  return sum / static_cast<double>(n);
}

bool PlaceJpeg(const qxml::Raster& raster, const std::string& path) {
  std::vector<uint8_t> jpeg;
  if (qxml::EncodeJpeg(raster, kJpegQuality, &jpeg) != qxml::ImageStatus::kOk) return false;
  return PlaceFile(path, jpeg.data(), jpeg.size());
}

bool PlaceText(const std::string& text, const std::string& path) {
  return PlaceFile(path, text.data(), text.size());
}

int RunThumbnail(const Options& o, VideoSource::Clock::time_point deadline) {
  VideoSource src(deadline);
  std::string error;
  bool done = false;
  if (src.Open(o.video, &error)) {
    if (o.size == 0) {
      done = src.HasVideo();
      if (!done) error = "the file has no video stream";
    } else if (src.OpenDecoder(&error)) {
      const int64_t duration = src.Facts().duration;
      qxml::Raster best;
      double bestLuma = -1;
      int64_t after = INT64_MIN;
      for (int k = 1; k <= kThumbnailPoints && !src.Expired(); ++k) {
        // Without a known duration: the start, then a few seconds in.
        const int64_t at = duration > 0 ? duration * k / 10 : (k - 1) * 2 * kSecond;
        int64_t pts = 0;
        if (!src.GrabFrame(at, after, &pts)) continue;
        after = pts;
        qxml::Raster r;
        if (!src.RenderFitted(o.size, &r)) continue;
        const double luma = MeanLuma(r);
        if (luma > bestLuma) {
          best = std::move(r);
          bestLuma = luma;
        }
        if (luma >= kBlackLuma) break;
      }
      if (best.Empty()) {
        error = "no frame could be decoded";
      } else {
        done = PlaceJpeg(best, o.image);
        if (!done) error = "cannot write the image";
      }
    }
  }
  if (!done) Complain(error);
  if (!PlaceText(ThumbnailInfoText(src.Facts(), done), o.info)) {
    Complain("cannot write the information file");
    return 1;
  }
  return done ? 0 : 1;
}

int RunScenes(const Options& o, VideoSource::Clock::time_point deadline) {
  VideoSource src(deadline);
  std::string error;
  if (!src.Open(o.video, &error) || !src.OpenDecoder(&error)) {
    Complain(error);
    return 1;
  }
  const int64_t duration = src.Facts().duration;
  int n = o.firstScene;
  int64_t after = INT64_MIN;
  for (int i = 0; i < o.sceneCount && !src.Expired(); ++i) {
    // The middle of each of sceneCount equal parts; every ten seconds when
    // the length is unknown.
    const int64_t at = duration > 0 ? duration * (2 * i + 1) / (2 * o.sceneCount) : i * 10 * kSecond;
    int64_t pts = 0;
    if (!src.GrabFrame(at, after, &pts)) {
      if (duration <= 0) break;
      continue;
    }
    after = pts;
    qxml::Raster r;
    if (!src.RenderFitted(o.size, &r)) continue;
    // The image is whole under its name before the information file says
    // the scene is ready.
    const std::string image = SceneImagePath(o.base, n);
    if (!PlaceJpeg(r, image)) break;
    if (!PlaceText(SceneInfoText(pts), SceneInfoPath(o.base, n))) {
      unlink(image.c_str());
      break;
    }
    ++n;
  }
  if (n == o.firstScene && o.sceneCount > 0) {
    Complain("no scene could be decoded");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace snapcut

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  snapcut::Options options;
  std::string error;
  if (!snapcut::ParseCommandLine(args, &options, &error)) {
    std::fprintf(stderr, "snapcut: %s\n", error.c_str());
    return 2;
  }
  snapcut::ApplyLimits(options);
  av_log_set_level(AV_LOG_QUIET);
  const auto deadline = snapcut::VideoSource::Clock::now() +
                        std::chrono::milliseconds(snapcut::WorkBudgetMs(options.mode));
  return options.mode == snapcut::Mode::kThumbnail ? snapcut::RunThumbnail(options, deadline)
                                                   : snapcut::RunScenes(options, deadline);
}
