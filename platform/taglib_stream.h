// TagLib over the files the tag readers open: a read-only TagLib stream
// over a file the caller has already opened, so TagLib parses the same open
// file (and its read window) as the container readers instead of opening
// the path once more (the file must outlive the stream, and the stream
// every TagLib file made over it), and the attached picture of a parsed
// file.
#ifndef QXML_PLATFORM_TAGLIB_STREAM_H_
#define QXML_PLATFORM_TAGLIB_STREAM_H_

#include <tfile.h>
#include <tiostream.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media_containers.h"

namespace qxml {

class ReadOnlyFileStream final : public TagLib::IOStream {
 public:
  // name: the file's path; TagLib picks the format by its extension.
  ReadOnlyFileStream(const ReadOnlyFile& file, std::string name)
      : file_(file), name_(std::move(name)) {}

  TagLib::FileName name() const override { return name_.c_str(); }
  // Up to length bytes from the position (fewer at the end of the file,
  // none when the file cannot be read any more).
  TagLib::ByteVector readBlock(unsigned long length) override;
  // Never writes.
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  void truncate(long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  void seek(long offset, Position p = Beginning) override;
  void clear() override {}
  long tell() const override { return position_; }
  long length() override { return static_cast<long>(file_.Size()); }

 private:
  const ReadOnlyFile& file_;
  const std::string name_;
  long position_ = 0;
};

// The first attached picture of a parsed file (ASF WM/Picture, ID3v2 APIC,
// FLAC or Xiph PICTURE, MP4 covr) into *data, as ExtractWmAttachedPicture
// (platform/music_tags.h) gives it; false with *data empty when there is
// none or it is above the cap.
bool AttachedPictureOfFile(TagLib::File* file, std::vector<uint8_t>* data);

}  // namespace qxml

#endif  // QXML_PLATFORM_TAGLIB_STREAM_H_
