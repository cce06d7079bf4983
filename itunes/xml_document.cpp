/*
 * Owns the memory behind one XML parse. A text buffer, from calloc or from an anonymous mapping,
 * is filled by its user and then moved into a document, which frees it in the way it was obtained.
 * While the parse runs, nodes and attributes come from one bump arena and names from a second, so
 * rewinding the first after a dropped element leaves the names valid. At the end the text is cut
 * to the part still in use.
 */
#include "itunes/xml_document.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// XmlTextBuffer

namespace {

// A mapped of 0 marks a malloc-family block, so the size must travel with the pointer through each
// move and release. A null pointer with 0 is harmless, since free ignores it.
void FreeText(WCHAR* p, size_t mapped) {
  if (mapped != 0) {
    munmap(p, mapped);
  } else {
    std::free(p);
  }
}

}  // namespace

XmlTextBuffer::~XmlTextBuffer() { FreeText(data_, mapped_); }

XmlTextBuffer::XmlTextBuffer(XmlTextBuffer&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.length_ = 0;
  other.capacity_ = 0;
  other.mapped_ = 0;
}

XmlTextBuffer& XmlTextBuffer::operator=(XmlTextBuffer&& other) noexcept {
  if (this != &other) {
    FreeText(data_, mapped_);
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
    other.mapped_ = 0;
  }
  return *this;
}

bool XmlTextBuffer::AllocateMapped(size_t units) {
  // Keeps (units + 1) * sizeof(WCHAR) from wrapping round to a small size.
  if (units >= (SIZE_MAX / sizeof(WCHAR)) - 1) return false;
  const size_t bytes = (units + 1) * sizeof(WCHAR);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  // The old buffer goes only once the new one exists, so a failed call leaves the object as it
  // was.
  FreeText(data_, mapped_);
  data_ = static_cast<WCHAR*>(p);  // zero-filled
  length_ = units;
  capacity_ = units;
  mapped_ = bytes;
  return true;
}

bool XmlTextBuffer::Allocate(size_t units) {
  if (units >= (SIZE_MAX / sizeof(WCHAR)) - 1) return false;
  // calloc: the pages of a large buffer are only touched as they are
  // written, and the text always ends with a NUL.
  auto* p = static_cast<WCHAR*>(std::calloc(units + 1, sizeof(WCHAR)));
  if (p == nullptr) return false;
  FreeText(data_, mapped_);
  data_ = p;
  length_ = units;
  capacity_ = units;
  mapped_ = 0;
  return true;
}

void XmlTextBuffer::SetLength(size_t units) {
  if (data_ == nullptr) return;
  // The terminator may land on data_[capacity_], because both allocators reserve one unit more
  // than the capacity.
  if (units > capacity_) units = capacity_;
  length_ = units;
  data_[units] = 0;
}

// Clears mapped_ too, so a caller must read it beforehand. The XmlDocument constructor does, as
// its mapped_ is declared, and so initialised, before text_.
WCHAR* XmlTextBuffer::Release() {
  WCHAR* p = data_;
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  mapped_ = 0;
  return p;
}

// ---------------------------------------------------------------------------
// XmlArena

namespace {
constexpr size_t kMaxChunk = 1024 * 1024;
// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
constexpr size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }
}  // namespace

XmlArena::~XmlArena() {
  for (const Chunk& c : chunks_) std::free(c.memory);
}

void XmlArena::Rewind(const Mark& mark) {
  // No chunk was taken since the mark, so moving the cursor back is enough.
  if (chunks_.size() <= mark.chunks) {
    cursor_ = mark.cursor;
    left_ = mark.left;
    return;
  }
  size_t keep = chunks_.size();
  for (size_t i = mark.chunks; i < chunks_.size(); ++i) {
    if (chunks_[i].ordinary) {
      keep = i;
      break;
    }
  }
  Chunk kept{nullptr, 0, true};
  for (size_t i = mark.chunks; i < chunks_.size(); ++i) {
    if (i == keep) {
      kept = chunks_[i];
      continue;
    }
    std::free(chunks_[i].memory);
    reserved_ -= chunks_[i].bytes;
  }
  chunks_.resize(mark.chunks);
  if (kept.memory != nullptr) {
    chunks_.push_back(kept);
    cursor_ = static_cast<char*>(kept.memory);
    left_ = kept.bytes;
  } else {
    // Only large blocks came after the mark; they never move the cursor, so the marked chunk is
    // still current.
    cursor_ = mark.cursor;
    left_ = mark.left;
  }
}

void* XmlArena::Allocate(size_t bytes) {
  bytes = Align8(bytes == 0 ? 1 : bytes);
  if (bytes <= left_) {
    void* p = cursor_;
    cursor_ += bytes;
    left_ -= bytes;
    return p;
  }
  // A large block gets a chunk of its own, so the current chunk's rest
  // stays usable and no chunk is mostly empty.
  if (bytes > nextChunk_ / 4) {
    void* p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    chunks_.push_back(Chunk{p, bytes, false});
    reserved_ += bytes;
    return p;
  }
  // The old chunk's tail is given up here. It is smaller than the request, hence under a quarter
  // of nextChunk_.
  void* c = std::malloc(nextChunk_);
  if (c == nullptr) throw std::bad_alloc();
  chunks_.push_back(Chunk{c, nextChunk_, true});
  reserved_ += nextChunk_;
  cursor_ = static_cast<char*>(c) + bytes;
  left_ = nextChunk_ - bytes;
  if (nextChunk_ < kMaxChunk) nextChunk_ *= 2;
  return c;
}

const WCHAR* XmlArena::CopyString(std::u16string_view s) {
  auto* p = static_cast<WCHAR*>(Allocate((s.size() + 1) * sizeof(WCHAR)));
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(WCHAR));
  p[s.size()] = 0;
  return p;
}

// ---------------------------------------------------------------------------
// XmlDocument

XmlDocument::XmlDocument(XmlTextBuffer&& text) : mapped_(text.mapped_), text_(text.Release()) {
  // Takes index 0 for unnamed nodes, so the first interned name gets 1.
  names_.push_back(nullptr);
}

XmlDocument::~XmlDocument() { FreeText(text_, mapped_); }

void XmlDocument::ShrinkText(size_t units) {
  if (text_ == nullptr) return;
  if (mapped_ != 0) {
    // Out of the mapping into an exact-sized block.
    auto* p = static_cast<WCHAR*>(std::malloc((units == 0 ? 1 : units) * sizeof(WCHAR)));
    // On failure the larger buffer simply stays in use.
    if (p == nullptr) return;
    if (units > 0) std::memcpy(p, text_, units * sizeof(WCHAR));
    FreeText(text_, mapped_);
    text_ = p;
    mapped_ = 0;
    return;
  }
  // Texts are addressed by offset, so the buffer may move.
  void* p = std::realloc(text_, (units == 0 ? 1 : units) * sizeof(WCHAR));
  if (p != nullptr) text_ = static_cast<WCHAR*>(p);
}

uint32_t XmlDocument::InternName(std::u16string_view name) {
  const size_t len = name.size();
  // For "key": 3 * 31 + 107 * 7 + 121 = 963, and 963 & 63 is slot 3. Colliding names replace each
  // other in the slot, which costs only a map lookup.
  const unsigned h = static_cast<unsigned>(len * 31u + (len ? name[0] * 7u + name[len - 1] : 0u)) & 63u;
  CacheSlot& slot = cache_[h];
  if (slot.name != nullptr && slot.length == len &&
      std::memcmp(slot.name, name.data(), len * sizeof(WCHAR)) == 0) {
    return slot.index;
  }
  uint32_t index;
  auto it = nameIndex_.find(name);
  if (it != nameIndex_.end()) {
    index = it->second;
  } else {
    const WCHAR* copy = namesArena_.CopyString(name);
    index = static_cast<uint32_t>(names_.size());
    names_.push_back(copy);
    // The key must view the arena copy: the caller's name points into the text buffer, which the
    // parse overwrites.
    nameIndex_.emplace(std::u16string_view(copy, len), index);
  }
  slot.name = names_[index];
  slot.length = static_cast<uint32_t>(len);
  slot.index = index;
  return index;
}
