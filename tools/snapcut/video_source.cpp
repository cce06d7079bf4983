/*
 * Opens one video through FFmpeg, collects its facts and decodes single frames near requested
 * times into RGB rasters. The order of calls is Open, OpenDecoder, then GrabFrame followed by
 * RenderFitted: a grab leaves its frame in held_, and rendering draws from there. FFmpeg reads
 * through the descriptor opened here and is refused further files. position_ carries the last
 * decoded timestamp from one grab to the next, so a later point may be reached without a seek. One
 * deadline bounds both FFmpeg's blocking calls and the decoding loop.
 */
#include "tools/snapcut/video_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace snapcut {

namespace {

// Demuxers that read one file and open no other.
constexpr const char* kFormats =
    "mov,matroska,webm,avi,asf,flv,mpeg,mpegts,mpegvideo,h264,hevc,m4v,ogg,rm,dv,mxf,nut,wtv,ivf,"
    "gxf,yuv4mpegpipe";
constexpr int64_t kProbeBytes = int64_t{5} << 20;
constexpr int64_t kAnalyzeMicroseconds = 5 * int64_t{AV_TIME_BASE};
constexpr int kIoBufferBytes = 64 << 10;
// Per grab: frames decoded and packets read before it settles for what it has.
constexpr int kFrameBudget = 900;
// Counts packets of all streams, so a file with much audio between its video packets cannot keep a
// grab reading without end.
constexpr int kPacketBudget = 20000;
constexpr AVRational k100ns = {1, 10000000};

// FFmpeg expects AVERROR_EOF at the end of the file, not the 0 that read() returns.
int ReadFd(void* opaque, uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t n = read(fd, buf, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
  }
}

// With AVSEEK_SIZE FFmpeg asks for the file size and the position must not move. AVSEEK_FORCE is a
// flag of FFmpeg's own and is masked out before lseek sees it.
int64_t SeekFd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t r = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
}

// Any file FFmpeg would open besides the one handed to it.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// FFmpeg polls this during blocking work; a result of 1 makes it give up with an error.
int DeadlinePassed(void* opaque) {
  return VideoSource::Clock::now() >= *static_cast<VideoSource::Clock::time_point*>(opaque) ? 1 : 0;
}

// An unknown ratio comes back as 0/1; square pixels are assumed then, which also keeps callers
// from dividing by zero.
AVRational SampleAspect(AVFormatContext* fmt, AVStream* st, AVFrame* frame) {
  const AVRational sar = av_guess_sample_aspect_ratio(fmt, st, frame);
  if (sar.num <= 0 || sar.den <= 0) return AVRational{1, 1};
  return sar;
}

}  // namespace

// Also runs after an Open that stopped halfway, as the FFmpeg free functions used here accept null
// pointers. The format context goes before the io_ it reads through, and io_ before its
// descriptor. The buffer is freed through io_ because libavformat may have replaced the one
// allocated in Open.
VideoSource::~VideoSource() {
  sws_freeContext(sws_);
  av_frame_free(&held_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&dec_);
  avformat_close_input(&fmt_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) close(fd_);
}

bool VideoSource::Open(const std::string& path, std::string* error) {
  // O_NONBLOCK: a FIFO must not hold the program up; it is refused below.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "cannot read the video (not a regular file)";
    return false;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return false;
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, &fd_, ReadFd, nullptr, SeekFd);
  fmt_ = avformat_alloc_context();
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  held_ = av_frame_alloc();
  if (io_ == nullptr || fmt_ == nullptr || packet_ == nullptr || frame_ == nullptr ||
      held_ == nullptr) {
    // Once io_ exists it owns the buffer and the destructor frees both; before that the buffer
    // must be freed here.
    if (io_ == nullptr) av_free(buffer);
    *error = "out of memory";
    return false;
  }
  fmt_->pb = io_;
  fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt_->io_open = RefuseNestedOpen;
  fmt_->interrupt_callback.callback = DeadlinePassed;
  // FFmpeg keeps this pointer, and io_ keeps one to fd_, so the object must stay at its address
  // while fmt_ is open.
  fmt_->interrupt_callback.opaque = &deadline_;
  fmt_->probesize = kProbeBytes;
  fmt_->max_analyze_duration = kAnalyzeMicroseconds;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "format_whitelist", kFormats, 0);
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "protocol_blacklist", "", 0);
  const int r = avformat_open_input(&fmt_, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    *error = "not a video file of a known container format";
    return false;  // fmt_ was freed by the failed open
  }
  if (avformat_find_stream_info(fmt_, nullptr) < 0) {
    *error = "cannot read the streams of the video";
    return false;
  }
  // Takes the video stream with the largest picture, the first one on a tie. Starting at -1 lets a
  // stream of still unknown size (area 0) be chosen. Attached pictures are cover art and are
  // skipped.
  int best = -1;
  int64_t bestArea = -1;
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    const AVStream* s = fmt_->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const int64_t area = int64_t{s->codecpar->width} * s->codecpar->height;
    if (area > bestArea) {
      best = static_cast<int>(i);
      bestArea = area;
    }
  }
  stream_ = best;
  // The container's duration is in microseconds: 90 s is 90000000 there and 900000000 in 100-ns
  // units. The stream's own duration is used below when this one is missing.
  if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0) {
    facts_.duration = av_rescale_q(fmt_->duration, AV_TIME_BASE_Q, k100ns);
  }
  // A file without video still opens, so its duration can go into the information file;
  // OpenDecoder is what refuses it.
  if (stream_ < 0) return true;
  AVStream* s = fmt_->streams[stream_];
  if (facts_.duration == 0 && s->duration != AV_NOPTS_VALUE && s->duration > 0) {
    facts_.duration = av_rescale_q(s->duration, s->time_base, k100ns);
  }
  if (s->start_time != AV_NOPTS_VALUE) {
    start_ = s->start_time;
  } else if (fmt_->start_time != AV_NOPTS_VALUE) {
    start_ = av_rescale_q(fmt_->start_time, AV_TIME_BASE_Q, s->time_base);
  }
  facts_.width = s->codecpar->width;
  facts_.height = s->codecpar->height;
  if (facts_.width > 0 && facts_.height > 0) {
    const AVRational sar = SampleAspect(fmt_, s, nullptr);
    // A 1440x1080 picture with 4:3 pixels gives 5760:3240, reduced to 16:9.
    av_reduce(&facts_.aspectX, &facts_.aspectY, int64_t{facts_.width} * sar.num,
              int64_t{facts_.height} * sar.den, INT_MAX);
  }
  return true;
}

bool VideoSource::OpenDecoder(std::string* error) {
  if (stream_ < 0) {
    *error = "the file has no video stream";
    return false;
  }
  AVStream* s = fmt_->streams[stream_];
  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (codec == nullptr) {
    *error = "no decoder for the video stream";
    return false;
  }
  dec_ = avcodec_alloc_context3(codec);
  if (dec_ == nullptr || avcodec_parameters_to_context(dec_, s->codecpar) < 0) {
    *error = "cannot set up the decoder";
    return false;
  }
  dec_->pkt_timebase = s->time_base;
  // Slice threads only: frame threads would hold back a keyframe until
  // several later frames were sent.
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown, so at least one thread is asked
  // for, and at most eight.
  dec_->thread_count = static_cast<int>(std::min(cpus, 8u));
  dec_->thread_type = FF_THREAD_SLICE;
  // 2^26 pixels is 8192 x 8192; the decoder refuses larger pictures before it allocates them.
  dec_->max_pixels = int64_t{1} << 26;
  if (avcodec_open2(dec_, codec, nullptr) < 0) {
    *error = "cannot open the decoder";
    return false;
  }
  return true;
}

// With a time base of 1/90000 and start_ 9000, ts 189000 is 180000 ticks in, or 2 s: 20000000.
int64_t VideoSource::ToRelative(int64_t ts) const {
  const AVStream* s = fmt_->streams[stream_];
  return av_rescale_q(ts - start_, s->time_base, k100ns);
}

// Finds a frame for the point at that is later than after, leaves it in held_ and gives its time
// in *pts. Right after a seek the first such frame is good enough; otherwise decoding runs on to
// the point. When time, budget or file ends first, the latest frame kept so far is the answer.
// False means that held_ was not changed.
bool VideoSource::GrabFrame(int64_t at, int64_t after, int64_t* pts) {
  if (dec_ == nullptr) return false;
  AVStream* s = fmt_->streams[stream_];
  const int64_t target = start_ + av_rescale_q(std::max<int64_t>(at, 0), k100ns, s->time_base);
  // When the keyframe before the point is one the decoder has already
  // passed (and it stands before the point), decoding on from here costs
  // less than going back to that keyframe.
  const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(s, target, AVSEEK_FLAG_BACKWARD);
  // Decoder at 4 s, point at 5 s: with the keyframe at 3 s it reads on, with one at 4.5 s it
  // seeks, since that skips the frames between.
  const bool readOn = position_ != AV_NOPTS_VALUE && position_ < target && key != nullptr &&
                      key->timestamp <= position_;
  if (!readOn) {
    if (av_seek_frame(fmt_, stream_, target, AVSEEK_FLAG_BACKWARD) < 0) {
      // Some files seek only by bytes, or not at all: then read on from here.
      avformat_seek_file(fmt_, stream_, INT64_MIN, target, target, 0);
    }
    // Drops frames and references from the old place. It also ends draining, without which the
    // decoder would take no more packets.
    avcodec_flush_buffers(dec_);
    position_ = AV_NOPTS_VALUE;
  }
  bool first = !readOn;
  bool have = false;
  bool draining = false;
  int64_t havePts = 0;
  int64_t lastTs = AV_NOPTS_VALUE;
  int decoded = 0;
  int packets = 0;
  while (!Expired()) {
    // Takes out every finished frame before the next packet goes in, as a decoder with a full
    // output refuses new packets.
    for (;;) {
      const int r = avcodec_receive_frame(dec_, frame_);
      if (r == AVERROR(EAGAIN)) break;
      // Clearing position_ forces the next grab to seek, and so to flush the decoder, before it is
      // used again.
      if (r < 0) {  // drained, or the decoder gave up
        position_ = AV_NOPTS_VALUE;
        if (have) *pts = havePts;
        return have;
      }
      ++decoded;
      int64_t ts = frame_->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE) ts = frame_->pts;
      // Frames without any timestamp still need rising times: the first takes the target, later
      // ones the previous value plus one.
      if (ts == AV_NOPTS_VALUE) ts = lastTs == AV_NOPTS_VALUE ? target : lastTs + 1;
      lastTs = ts;
      position_ = ts;
      const int64_t rel = std::max<int64_t>(ToRelative(ts), 0);
      // After a seek this marks the first frame out, normally the keyframe before the point. It is
      // taken though it lies early: for 10 s with a keyframe at 8 s, the 8 s frame is returned
      // unless after rules it out.
      const bool keyframe = first;
      first = false;
      // Keeps scenes strictly rising, so two points that share a keyframe do not give the same
      // picture twice. INT64_MIN as after lets any frame pass.
      if (rel <= after) {
        av_frame_unref(frame_);
      } else {
        // av_frame_move_ref does not release what its target holds, so the older frame has to be
        // dropped first.
        av_frame_unref(held_);
        av_frame_move_ref(held_, frame_);
        have = true;
        havePts = rel;
        if (keyframe || rel >= at) {
          *pts = havePts;
          return true;
        }
      }
      if (decoded >= kFrameBudget) {
        if (have) *pts = havePts;
        return have;
      }
    }
    if (draining) break;
    const int r = av_read_frame(fmt_, packet_);
    if (r < 0) {
      // The null packet asks the decoder for the frames it still holds. The inner loop then
      // collects them, and the draining check ends the outer loop if none are left.
      avcodec_send_packet(dec_, nullptr);
      draining = true;
      continue;
    }
    const bool ours = packet_->stream_index == stream_;
    if (ours) avcodec_send_packet(dec_, packet_);  // a damaged packet is skipped
    av_packet_unref(packet_);
    if (++packets >= kPacketBudget) break;
  }
  if (have) *pts = havePts;
  return have;
}

// Scales held_ to the largest size of its display shape that fits the box. 1440x1080 with 4:3
// pixels displays as 1920x1080, so a box of 160 gives 160x90.
bool VideoSource::RenderFitted(int box, qxml::Raster* out) {
  if (held_ == nullptr || held_->width <= 0 || held_->height <= 0 || held_->format < 0 || box <= 0) {
    return false;
  }
  const AVPixelFormat format = static_cast<AVPixelFormat>(held_->format);
  if (!sws_isSupportedInput(format)) return false;
  const AVRational sar = SampleAspect(fmt_, fmt_->streams[stream_], held_);
  const double dispW = static_cast<double>(held_->width) * sar.num / sar.den;
  const double dispH = held_->height;
  int w = box;
  int h = box;
  if (dispW >= dispH) {
    h = static_cast<int>(std::lround(box * dispH / dispW));
  } else {
    w = static_cast<int>(std::lround(box * dispW / dispH));
  }
  w = std::clamp(w, 1, box);
  // Very flat pictures round to nothing: 8000x10 in a box of 160 gives height 0, raised to 1 here.
  h = std::clamp(h, 1, box);
  const bool shrink = w <= held_->width && h <= held_->height;
  // Reuses the scaler while sizes and format stay the same, and otherwise frees it and builds a
  // new one, so sws_ must take the result. Area averaging suits shrinking; bicubic is used once
  // either side grows.
  sws_ = sws_getCachedContext(sws_, held_->width, held_->height, format, w, h, AV_PIX_FMT_RGB24,
                              shrink ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws_ == nullptr) return false;
  out->width = w;
  out->height = h;
  out->channels = 3;
  out->pixels.assign(out->Stride() * static_cast<size_t>(h), 0);
  uint8_t* dst[4] = {out->pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(out->Stride()), 0, 0, 0};
  // A failed scale empties the raster, so no half-drawn picture reaches the caller.
  if (sws_scale(sws_, held_->data, held_->linesize, 0, held_->height, dst, dstStride) <= 0) {
    *out = qxml::Raster();
    return false;
  }
  return true;
}

}  // namespace snapcut
