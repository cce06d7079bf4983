/*
 * Opens a regular file or adopts a buffer, and serves reads at any offset from either. fd_ tells
 * the two apart: negative means the bytes are in memory. Size is fixed at creation and bounds each
 * read.
 */
#include "platform/image_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace qxml {

ImageSource::~ImageSource() {
  if (fd_ >= 0) close(fd_);
}

std::shared_ptr<const ImageSource> ImageSource::OpenFile(const std::string& posixPath,
                                                         ImageStatus* status) {
  if (status != nullptr) *status = ImageStatus::kFileNotFound;
  if (posixPath.empty()) return nullptr;
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; a regular
  // file ignores the flag.
  int fd = open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  // Checking the open descriptor, not the path, ties the type and size to the very file that is
  // read later.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  std::shared_ptr<ImageSource> src(new ImageSource());
  src->fd_ = fd;
  src->size_ = static_cast<uint64_t>(st.st_size);
  src->path_ = posixPath;
  if (status != nullptr) *status = ImageStatus::kOk;
  return src;
}

std::shared_ptr<const ImageSource> ImageSource::FromBytes(std::vector<uint8_t> bytes) {
  std::shared_ptr<ImageSource> src(new ImageSource());
  src->size_ = bytes.size();
  src->bytes_ = std::move(bytes);
  return src;
}

size_t ImageSource::ReadAt(uint64_t offset, void* buf, size_t n) const {
  if (offset >= size_ || n == 0) return 0;
  // Comparing with the remainder avoids offset + n, which could wrap.
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
  if (fd_ < 0) {
    std::memcpy(buf, bytes_.data() + offset, n);
    return n;
  }
  size_t done = 0;
  // pread may deliver less than asked, so it is repeated; 0 means the file has shrunk since
  // opening.
  while (done < n) {
    ssize_t r = pread(fd_, static_cast<uint8_t*>(buf) + done, n - done,
                      static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

}  // namespace qxml
