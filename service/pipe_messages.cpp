// Encoding and decoding of the pipe messages (see pipe_messages.h).
#include "service/pipe_messages.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/debug_log.h"
#include "data/query_result.h"
#include "data/query_worker.h"
#include "data/record.h"
#include "data/schema.h"

namespace qxml::wire {

// Length a request body must have, counted from its leading 4-byte id, for each id whose layout is
// fixed; a path or playlist field takes 2 bytes per character at its full width, however short the
// text is. IPC_SET_MODULE_PRIORITY, for example, is id plus one number: 8. The result 0 means "no
// fixed length" and cannot be mistaken for a real one, because every listed body has at least the
// 4 bytes of its id. IPC_DATABASE_OPERATION lands there, since its size depends on its records or
// SQL text.
uint32_t FixedRequestBodyLen(uint32_t id) {
  switch (id) {
    case IPC_SET_CALLBACK:
      return 4 + 2 * kPathChars;
    case IPC_SET_MODULE_PRIORITY:
    case IPC_SET_ITUNES_SYNC_XML:
    case IPC_ABORT_BACKGROUND_SCAN:
      return 8;
    case IPC_REGISTER_MONITOR_FOLDER:
      return 4 + 2 * kPathChars + 8;
    case IPC_UNREGISTER_MONITOR_FOLDER:
      return 4 + 2 * kPathChars;
    case IPC_CANCEL_SEARCH_TASK:
    case IPC_PAUSE_ALL_SCAN:
    case IPC_RESUME_ALL_SCAN:
    case IPC_GET_LAST_BACKGROUND_SCAN_FOLDER:
    case IPC_SET_ITUNES_MINIMIZED:
    case IPC_PAUSE_BACKGROUND_SCAN:
    case IPC_RESUME_BACKGROUND_SCAN:
    case IPC_KICK_BACKGROUND_SCAN:
    case IPC_RESET_ALL_DB:
    case IPC_RESET_ALL_DRIVE_DB:
      return 4;
    case IPC_UPDATE_WATCHING_STATUS:
    case IPC_SET_MEDIA_TYPE_SCAN_COMPLETED:
      return 12;
    case IPC_BACKGROUND_SCAN:
      return 20;
    case IPC_ADD_DISPLAY_FOLDER:
      return 8 + 2 * kPathChars;
    case IPC_REMOVE_DISPLAY_FOLDER:
      return 12 + 2 * kPathChars;
    case IPC_GET_ITUNES_PLST_CONTENT:
      return 4 + 2 * kPlaylistIdChars + 8;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Bytes

void ByteWriter::U32(uint32_t v) {
  // The lowest byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02
  // 01. ReadU32At reverses exactly this order.
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  out_->insert(out_->end(), b, b + 4);
}

void ByteWriter::U64(uint64_t v) {
  // Low half first, so the eight bytes as a whole are little-endian too; ByteReader::U64 and the
  // ELEMENT_INT64 case of ReadRecordStream rely on that.
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}

void ByteWriter::Bytes(const void* data, size_t n) {
  // With nothing to append data is not looked at, so the null pointer an empty vector may hand out
  // is accepted.
  if (n == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out_->insert(out_->end(), p, p + n);
}

// Appends bare UTF-16 code units, low byte first, with neither length nor terminator; callers that
// need a terminator add Zeros(2) themselves.
void ByteWriter::Text(std::u16string_view text) {
  const size_t at = out_->size();
  out_->resize(at + 2 * text.size());
  // The pointer must be taken after the resize, which may move the buffer.
  uint8_t* p = out_->data() + at;
  for (char16_t c : text) {
    *p++ = static_cast<uint8_t>(c);
    *p++ = static_cast<uint8_t>(c >> 8);
  }
}

// Writes a field of exactly 2 * chars bytes, the text followed by zeros. The text ends at its
// first NUL, and what remains must be shorter than chars so that at least one terminator fits:
// "ab" in a field of 4 becomes 4 text bytes and 4 zero bytes, while "abcd" is refused. On false
// nothing has been appended.
bool ByteWriter::FixedText(std::u16string_view text, uint32_t chars) {
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  if (text.size() >= chars) return false;
  Text(text);
  Zeros(2 * (chars - text.size()));
  return true;
}

// Overwrites four bytes already present; the buffer is not grown, so offset + 4 must lie within
// its size.
void PutU32At(std::vector<uint8_t>* buf, size_t offset, uint32_t v) {
  PutU32At(buf->data(), offset, v);
}

void PutU32At(uint8_t* buf, size_t offset, uint32_t v) {
  uint8_t* p = buf + offset;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t ReadU32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The readers share one rule: the length is checked before anything is touched, so a false result
// leaves both the position and the output as they were.
bool ByteReader::U32(uint32_t* v) {
  if (Left() < 4) return false;
  *v = ReadU32At(p_ + pos_);
  pos_ += 4;
  return true;
}

bool ByteReader::I32(int32_t* v) {
  uint32_t u = 0;
  if (!U32(&u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}

bool ByteReader::U64(uint64_t* v) {
  // All eight bytes are asked for at once; two U32 calls could consume the low half and then fail
  // on the high one.
  if (Left() < 8) return false;
  const uint64_t lo = ReadU32At(p_ + pos_);
  const uint64_t hi = ReadU32At(p_ + pos_ + 4);
  *v = lo | (hi << 32);
  pos_ += 8;
  return true;
}

bool ByteReader::Skip(size_t n) {
  // Comparing n with what is left, instead of adding it to the position, keeps a huge length taken
  // from a message from wrapping round.
  if (Left() < n) return false;
  pos_ += n;
  return true;
}

// Hands out a pointer into the reader's own buffer without copying, so it is usable only while
// that buffer lives and stays unchanged.
bool ByteReader::View(size_t n, const uint8_t** data) {
  if (Left() < n) return false;
  *data = p_ + pos_;
  pos_ += n;
  return true;
}

// Reads a field of fixed width. A field without any NUL is accepted and yields all chars
// characters, so a caller copying into an array of the same width must keep room for the
// terminator itself, as ReadTrackText does.
bool ByteReader::FixedText(uint32_t chars, std::u16string* text) {
  const size_t bytes = 2 * static_cast<size_t>(chars);
  if (Left() < bytes) return false;
  const uint8_t* p = p_ + pos_;
  text->clear();
  for (uint32_t i = 0; i < chars; ++i) {
    const char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (c == 0) break;
    text->push_back(c);
  }
  // The whole field is consumed even when the text ended early, otherwise the next read would
  // start in the padding.
  pos_ += bytes;
  return true;
}

// ---------------------------------------------------------------------------
// Framing

std::vector<uint8_t> Frame(uint32_t id, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + body.size());
  ByteWriter w(&out);
  w.U32(id);
  // The length counts the body alone, not the two header words. The body carries an id of its own
  // in front (see BodyStart), so a request's id appears twice in the message.
  w.U32(static_cast<uint32_t>(body.size()));
  w.Bytes(body.data(), body.size());
  return out;
}

// The caller appends the request's arguments to this and passes the result to Frame. These 4 bytes
// are part of the length that FixedRequestBodyLen gives.
std::vector<uint8_t> BodyStart(uint32_t id) {
  std::vector<uint8_t> body;
  ByteWriter(&body).U32(id);
  return body;
}

// Reply id and HRESULT take the first 8 bytes and the payload follows. The result is a body only;
// it still needs a message header.
std::vector<uint8_t> AnswerBody(uint32_t replyId, HRESULT hr,
                                const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> body;
  body.reserve(8 + payload.size());
  ByteWriter w(&body);
  w.U32(replyId);
  w.I32(hr);
  w.Bytes(payload.data(), payload.size());
  return body;
}

// A complete message of four words: the header (id, body length 8), then the body (id again,
// S_OK), 16 bytes in all.
void CallbackReply(uint8_t out[16]) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.U32(kCallbackReplyId);
  w.U32(8);
  w.U32(kCallbackReplyId);
  w.I32(S_OK);
  std::memcpy(out, b.data(), kCallbackReplyBytes);
}

// ---------------------------------------------------------------------------
// Request 6

bool WriteOperationBlock(ByteWriter* w, const OperationBlock& b) {
  // Nine 4-byte numbers and then the fixed-width text; ReadOperationBlock must take them in the
  // same order. A text too long for its field gives false only after the numbers have been
  // appended, so the buffer then holds an incomplete message and must not be sent.
  w->U32(IPC_DATABASE_OPERATION);
  w->U32(b.operation);
  w->I32(b.location);
  w->U32(b.kind);
  w->U32(b.tableFlag);
  w->U32(b.sqlLength);
  w->I32(b.maxRows);
  w->U32(b.recordCount);
  w->U32(b.flag);
  return w->FixedText(b.text, kTagChars);
}

bool ReadOperationBlock(ByteReader* r, OperationBlock* b) {
  uint32_t id = 0;
  // The chain stops at the first value that is missing, leaving the earlier members of *b already
  // overwritten. The leading id is read past but not compared, so the caller has to know which
  // request this is.
  return r->U32(&id) && r->U32(&b->operation) && r->I32(&b->location) && r->U32(&b->kind) &&
         r->U32(&b->tableFlag) && r->U32(&b->sqlLength) && r->I32(&b->maxRows) &&
         r->U32(&b->recordCount) && r->U32(&b->flag) && r->FixedText(kTagChars, &b->text);
}

namespace {

// The header of a request 6 of total bytes and its block, into an emptied
// buffer.
bool StartOperationMessage(ByteWriter* w, uint64_t total, const OperationBlock& block) {
  // The total must be final here, because the header is written from it before any record or SQL
  // text exists. The id then goes out twice, in the header and as the first word of the block.
  w->Clear(static_cast<size_t>(total));
  w->U32(IPC_DATABASE_OPERATION);
  w->U32(static_cast<uint32_t>(total - kHeaderBytes));
  return WriteOperationBlock(w, block);
}

void ElementHeader(ByteWriter* w, uint32_t type, uint32_t size, uint32_t fieldId) {
  w->U32(type);
  w->U32(size);
  w->U32(fieldId);
}

}  // namespace

// Bytes that a record's fields take in the stream: the value bytes the record reports for each
// kind, plus one 12-byte element header per field. One DWORD field reported as 4 bytes thus counts
// 16. The begin and end elements are left out (28 bytes, added by SerializeRecords), and the sum
// has to agree with what WriteRecord emits, since it goes into the message header first.
uint32_t RecordFieldBytes(IMediaLibraryRecord* record) {
  DWORD total = 0, bytes = 0, n = 0;
  record->GetDWORDFieldsSize(&bytes, &n);
  total += bytes + kElementHeaderBytes * n;
  record->GetINT64FieldsSize(&bytes, &n);
  total += bytes + kElementHeaderBytes * n;
  record->GetStringFieldsSize(&bytes, &n);
  total += bytes + kElementHeaderBytes * n;
  record->GetBlobFieldsSize(&bytes, &n);
  total += bytes + kElementHeaderBytes * n;
  return total;
}

// Emits one record as a begin element holding the table flag, the fields grouped by kind, and an
// end element. Every element starts with type, payload size and field id, which is what lets
// ReadRecordStream step from one to the next.
void WriteRecord(ByteWriter* w, IMediaLibraryRecord* record) {
  ElementHeader(w, ELEMENT_BEGIN, 4, 0);
  w->U32(record->GetTableFlag());
  {
    std::vector<DWORD> ids, values;
    record->GetDWORDFields(&ids, &values);
    for (size_t i = 0; i < ids.size(); ++i) {
      ElementHeader(w, ELEMENT_DWORD, 4, ids[i]);
      w->U32(values[i]);
    }
  }
  {
    std::vector<DWORD> ids;
    std::vector<uint64_t> values;
    record->GetINT64Fields(&ids, &values);
    for (size_t i = 0; i < ids.size(); ++i) {
      ElementHeader(w, ELEMENT_INT64, 8, ids[i]);
      w->U64(values[i]);
    }
  }
  {
    std::vector<DWORD> ids, lens;
    std::vector<const WCHAR*> texts;
    record->GetStringFields(&ids, &texts, &lens);
    for (size_t i = 0; i < ids.size(); ++i) {
      // The lengths include the terminator. "abc" has length 4, so the element size is 8: 6 bytes
      // of text and the 2 zero bytes below. A length of 0 is treated as 1, which sends an empty
      // text and keeps chars - 1 from wrapping.
      const DWORD chars = lens[i] == 0 ? 1 : lens[i];
      ElementHeader(w, ELEMENT_TEXT, 2 * chars, ids[i]);
      w->Text(std::u16string_view(texts[i], chars - 1));
      w->Zeros(2);
    }
  }
  {
    std::vector<DWORD> ids, sizes;
    std::vector<BYTE*> data;
    record->GetBlobFields(&ids, &data, &sizes);
    for (size_t i = 0; i < ids.size(); ++i) {
      ElementHeader(w, ELEMENT_BLOB, sizes[i], ids[i]);
      w->Bytes(data[i], sizes[i]);
    }
  }
  ElementHeader(w, ELEMENT_END, 0, 0);
}

namespace {

// Stores without any bounds check and returns the position after the value; the caller must have
// sized the buffer beforehand.
inline uint8_t* PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
  return p + 4;
}

inline uint8_t* PutElementHeader(uint8_t* p, uint32_t type, uint32_t size, uint32_t fieldId) {
  p = PutU32(p, type);
  p = PutU32(p, size);
  return PutU32(p, fieldId);
}

}  // namespace

// Writes the same stream form as WriteRecord, straight from row values without a record object.
// The two switches must stay in step: the first adds up the space, the second stores into it
// unchecked, so a kind or size changed in one alone would overrun the space or leave a gap. A
// DWORD and a text of 3 characters give 28 + 16 + (12 + 8) = 64 bytes.
void WriteRowValues(ByteWriter* w, uint32_t tableFlag, const RowValue* values, size_t n) {
  // The whole record's size first, then one pass of stores into it.
  size_t total = kElementHeaderBytes + 4 + kElementHeaderBytes;
  for (size_t i = 0; i < n; ++i) {
    const RowValue& v = values[i];
    switch (v.kind) {
      case RowValue::kDword:
        total += kElementHeaderBytes + 4;
        break;
      case RowValue::kInt64:
        total += kElementHeaderBytes + 8;
        break;
      case RowValue::kText:
        // Here size leaves out the terminator, unlike the lengths WriteRecord gets from a record,
        // hence the + 1.
        total += kElementHeaderBytes + 2 * (static_cast<size_t>(v.size) + 1);
        break;
      case RowValue::kBlob:
        total += kElementHeaderBytes + v.size;
        break;
    }
  }
  // p points into the writer's buffer, so nothing may be appended through w until the last store
  // is done.
  uint8_t* p = w->Extend(total);
  p = PutElementHeader(p, ELEMENT_BEGIN, 4, 0);
  p = PutU32(p, tableFlag);
  for (size_t i = 0; i < n; ++i) {
    const RowValue& v = values[i];
    switch (v.kind) {
      case RowValue::kDword:
        p = PutElementHeader(p, ELEMENT_DWORD, 4, v.fieldId);
        p = PutU32(p, static_cast<uint32_t>(v.number));
        break;
      case RowValue::kInt64:
        p = PutElementHeader(p, ELEMENT_INT64, 8, v.fieldId);
        p = PutU32(p, static_cast<uint32_t>(v.number));
        p = PutU32(p, static_cast<uint32_t>(v.number >> 32));
        break;
      case RowValue::kText: {
        // With its terminator, as the record hands it out.
        p = PutElementHeader(p, ELEMENT_TEXT, 2 * (v.size + 1), v.fieldId);
        const auto* text = static_cast<const char16_t*>(v.data);
        // On a little-endian host the characters already lie in memory in stream order and can be
        // copied as a block.
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(p, text, 2 * static_cast<size_t>(v.size));
          p += 2 * static_cast<size_t>(v.size);
        } else {
          for (DWORD k = 0; k < v.size; ++k) {
            *p++ = static_cast<uint8_t>(text[k]);
            *p++ = static_cast<uint8_t>(text[k] >> 8);
          }
        }
        *p++ = 0;
        *p++ = 0;
        break;
      }
      case RowValue::kBlob:
        p = PutElementHeader(p, ELEMENT_BLOB, v.size, v.fieldId);
        // memcpy must not be given a null pointer even for 0 bytes, and an empty blob may have
        // one.
        if (v.size != 0) std::memcpy(p, v.data, v.size);
        p += v.size;
        break;
    }
  }
  PutElementHeader(p, ELEMENT_END, 0, 0);
}

// Measures all records first, then writes header, block and records in one go. Every entry of the
// array counts 28 bytes, NULL or not, but recordCount names only the records really sent. With 3
// entries of which one is NULL, 84 bytes are set aside, recordCount is 2, and the 28 unused bytes
// end up behind the last record, where a reader that stops after recordCount records does not
// look.
bool SerializeRecords(IMediaLibraryRecord** records, uint32_t count, OperationBlock block,
                      std::vector<uint8_t>* out) {
  uint64_t total = kOperationPayloadOffset + 28ull * count;
  uint32_t sent = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (records == nullptr || records[i] == nullptr) continue;
    total += RecordFieldBytes(records[i]);
    ++sent;
  }
  // The sum is kept in 64 bits so that it can be compared before it is narrowed to the 32-bit
  // length. On this failure *out has not been touched.
  if (total - kHeaderBytes > kMaxBodyBytes) return false;
  block.recordCount = sent;
  ByteWriter w(out);
  if (!StartOperationMessage(&w, total, block)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (records == nullptr || records[i] == nullptr) continue;
    WriteRecord(&w, records[i]);
  }
  // The 28 bytes of each NULL entry stay zero.
  out->resize(static_cast<size_t>(total), 0);
  return true;
}

bool SerializeSqlRequest(OperationBlock block, std::u16string_view sql,
                         std::vector<uint8_t>* out) {
  // Text after an embedded NUL would not be seen by a reader of a terminated string, so it is cut
  // before the length is computed.
  const size_t nul = sql.find(u'\0');
  if (nul != std::u16string_view::npos) sql = sql.substr(0, nul);
  const uint64_t total = kOperationPayloadOffset + 2ull * (sql.size() + 1);
  if (total - kHeaderBytes > kMaxBodyBytes) return false;
  // The length counts characters including the terminator: "SELECT 1" gives 9, and 18 bytes follow
  // the block.
  block.sqlLength = static_cast<uint32_t>(sql.size() + 1);
  ByteWriter w(out);
  if (!StartOperationMessage(&w, total, block)) return false;
  w.Text(sql);
  w.Zeros(2);
  return true;
}

namespace {

// Room a record needs for the fields of the stream from r's position up to
// the end of the record (or the stream): the number of field elements and
// the bytes of their texts and blobs, as CMediaLibraryRecord counts them.
void MeasureRecord(ByteReader r, size_t* fields, size_t* bytes) {
  *fields = 0;
  *bytes = 0;
  uint32_t type = 0, len = 0, fieldId = 0;
  while (r.U32(&type) && r.U32(&len) && r.U32(&fieldId)) {
    // A begin element also ends the measurement, because a record without its end element is
    // followed directly by the next record.
    if (type == ELEMENT_END || type == ELEMENT_BEGIN) return;
    if (type < ELEMENT_END || type > ELEMENT_BEGIN) continue;  // only its header counts
    // A payload reaching past the stream stops ReadRecordStream at the same element, so it needs
    // no room.
    if (!r.Skip(len)) return;
    ++*fields;
    // Room for one more terminator is counted in case the element has none: a length of 8 gives 10
    // bytes. Blobs are rounded up to an even size, 5 to 6, and an empty one counts 2.
    if (type == ELEMENT_TEXT) *bytes += (static_cast<size_t>(len / 2) + 1) * 2;
    if (type == ELEMENT_BLOB) *bytes += len == 0 ? 2 : (static_cast<size_t>(len) + 1) & ~size_t{1};
  }
}

}  // namespace

// Rebuilds records from the element stream and passes the new result object to the caller. A
// stream that ends early is not an error: S_OK comes back with the records completed so far, so
// the caller must not assume count of them. Only a failed allocation of the result or a record
// that cannot be made gives an error, and *out is then NULL.
HRESULT ReadRecordStream(IAgent* agent, const uint8_t* data, size_t size, uint32_t count,
                         bool fetched, CQueryResult** out) {
  *out = nullptr;
  // S_OK with *out still NULL: callers have to test the pointer as well. A count with its top bit
  // set is treated as negative.
  if (count == 0 || static_cast<int32_t>(count) < 0) return S_OK;
  CQueryResult* result = CQueryResult::Create(u"CQueryResult");
  if (result == nullptr) return E_OUTOFMEMORY;
  // Every record takes at least its begin and end elements.
  result->Reserve(std::min<size_t>(count, size / 28));
  ByteReader r(data, size);
  IMediaLibraryRecord* current = nullptr;
  CMediaLibraryRecord* lib = nullptr;  // current, when it is the library's own record
  int agentReady = -1;  // whether the library makes records: unknown, no, yes
  uint32_t done = 0;
  std::u16string text;  // reused from field to field
  while (done < count) {
    uint32_t type = 0, len = 0, fieldId = 0;
    if (!r.U32(&type) || !r.U32(&len) || !r.U32(&fieldId)) break;  // stream ended early
    const uint8_t* payload = nullptr;
    const bool known = type >= ELEMENT_END && type <= ELEMENT_BEGIN;
    // The view also moves past the payload, whatever the case below makes of it, so an oversized
    // or ignored value does not upset the next element.
    if (known && !r.View(len, &payload)) break;
    switch (type) {
      case ELEMENT_BEGIN: {
        // The unfinished record is dropped and not counted in done.
        if (current != nullptr) current->Release();  // a record without its end
        current = nullptr;
        lib = nullptr;
        // Too short to hold a table flag. With no current record, the fields and the end element
        // that follow are ignored up to the next begin element.
        if (len < 4) break;
        IMediaLibraryRecord* rec = nullptr;
        const uint32_t flag = ReadU32At(payload);
        if (GetTableDefByFlag(flag) != nullptr) {
          // A record of one table, as IAgent::CreateRecord makes it: asked
          // of the library for the first record (it refuses before
          // IAgent::Initialize), made directly for the others.
          if (agentReady < 0) {
            agentReady = 0;
            if (agent != nullptr && SUCCEEDED(agent->CreateRecord(flag, &rec)) && rec != nullptr) {
              agentReady = 1;
            }
          } else if (agentReady == 1) {
            rec = lib = CMediaLibraryRecord::Create(flag);
          }
        } else if ((flag & ~kAllTablesMask) == 0) {
          // The rows of an aggregate query (flag 0) and of a query over
          // several tables (a mask of table bits): the local query makes
          // such records too, so the same rows come back in both modes.
          rec = lib = CMediaLibraryRecord::Create(flag);
        }
        // Reached for a flag with unknown bits, a missing or refusing agent, or a failed creation.
        // The previous record was released above, so the partial result is all that has to be
        // freed.
        if (rec == nullptr) {
          result->Release();
          DebugLogW(u"[CMediaLibrary][ByteArrayToQueryResult] QXML_RT_ERROR !!");
          return E_FAIL;
        }
        current = rec;
        // The agent hands back an interface. Only the library's own class offers the reservations
        // and state changes used here; a record of another class is still filled, through the
        // interface.
        if (lib == nullptr) lib = dynamic_cast<CMediaLibraryRecord*>(current);
        if (lib != nullptr) {
          // Room for all of the record's values at once.
          size_t fields = 0, bytes = 0;
          // r already stands behind the begin element's payload, at the record's first field.
          MeasureRecord(r, &fields, &bytes);
          lib->ReserveFields(fields);
          lib->ReserveValueBytes(bytes);
        }
        break;
      }
      case ELEMENT_DWORD:
        // A value shorter than 4 bytes is skipped, since reading it would run past the payload;
        // the field then stays unset.
        if (current != nullptr && len >= 4) {
          (void)current->SetFieldValue_DWORD_Any(fieldId, ReadU32At(payload));
        }
        break;
      case ELEMENT_INT64:
        if (current != nullptr && len >= 8) {
          const uint64_t v = static_cast<uint64_t>(ReadU32At(payload)) |
                             (static_cast<uint64_t>(ReadU32At(payload + 4)) << 32);
          (void)current->SetFieldValue_INT64(fieldId, v);
        }
        break;
      case ELEMENT_TEXT:
        if (current != nullptr) {
          // The characters up to the first NUL (or the element's end), then
          // a terminator of its own.
          const uint32_t chars = len / 2;
          text.resize(chars);
          if constexpr (std::endian::native == std::endian::little) {
            if (chars != 0) std::memcpy(text.data(), payload, 2 * static_cast<size_t>(chars));
          } else {
            for (uint32_t i = 0; i < chars; ++i) {
              text[i] = static_cast<char16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
            }
          }
          // For "abc" sent with its terminator, len is 8 and chars 4; the NUL at index 3 cuts the
          // text to 3, and it is stored with length 4. An odd last byte was already dropped by len
          // / 2.
          const size_t nul = text.find(u'\0');
          if (nul != std::u16string::npos) text.resize(nul);
          (void)current->SetFieldValue_WSTR(fieldId, text.c_str(),
                                            static_cast<DWORD>(text.size() + 1));
        }
        break;
      case ELEMENT_BLOB:
        if (current != nullptr) {
          (void)current->SetFieldValue_BLOB(fieldId, len == 0 ? nullptr : payload, len);
        }
        break;
      case ELEMENT_END:
        if (current != nullptr) {
          // Done at the end element, after all fields are set, so that these values are the ones
          // that remain: a fetched record starts out as queried, with no table marked dirty.
          if (lib != nullptr && fetched) {
            lib->SetRecordState(RS_QUERIED);
            lib->SetDirtyTableMask(0);
          }
          // On success the result keeps the reference; when Adopt fails it is still held here and
          // must be given back. The record counts as done either way.
          if (FAILED(result->Adopt(current))) current->Release();
          current = nullptr;
          lib = nullptr;
          ++done;
        }
        break;
      default:
        // Only the element header of an unknown type is consumed.
        break;
    }
  }
  // A record cut off by the end of the stream is dropped, not returned half filled.
  if (current != nullptr) current->Release();
  *out = result;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Events

std::vector<uint8_t> SearchEventBody(uint32_t count, uint32_t phase, std::u16string_view tag,
                                     const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> body;
  body.reserve(kSearchEventStreamOffset + stream.size());
  ByteWriter w(&body);
  w.U32(EVENT_SEARCH_RESULT);
  w.U32(0);
  w.U32(count);
  w.U32(phase);
  // An overlong tag is shortened to leave room for the terminator, so FixedText cannot refuse it
  // and the stream keeps its fixed offset; WriteOperationBlock reports such a text as a failure
  // instead.
  if (tag.size() >= kTagChars) tag = tag.substr(0, kTagChars - 1);
  (void)w.FixedText(tag, kTagChars);
  w.Bytes(stream.data(), stream.size());
  return body;
}

void WriteNotifyPayload(ByteWriter* w, const ScanNotifyInfo& info) {
  w->U32(info.kind);
  w->U32(0);
  uint64_t bits = 0;
  // The progress value travels as its 8-byte bit pattern, without conversion, so the receiver must
  // copy the bits back in the same way.
  std::memcpy(&bits, &info.progress, sizeof(bits));
  w->U64(bits);
  std::u16string_view path(info.path, kPathChars);
  // Without a NUL, find returns npos, the largest size_t, and min picks kPathChars - 1; an
  // unterminated path is thus cut by one character and still fits its field.
  path = path.substr(0, std::min(path.find(u'\0'), static_cast<size_t>(kPathChars - 1)));
  (void)w->FixedText(path, kPathChars);
  // A missing entries array is sent as count 0, so the number written matches the entries that
  // follow.
  const uint32_t count = info.entries != nullptr ? info.count : 0;
  w->U32(count);
  w->I32(info.location);
  for (uint32_t i = 0; i < count; ++i) {
    const MediaChangeEntry& e = info.entries[i];
    // Each entry takes 2072 bytes: two texts of 1024 bytes, the 8-byte date and four 4-byte
    // numbers.
    w->U32(e.type);
    w->I32(e.id);
    std::u16string_view p(e.mediaFullPath, 512);
    (void)w->FixedText(p.substr(0, std::min(p.find(u'\0'), static_cast<size_t>(511))), 512);
    w->U64(static_cast<uint64_t>(e.mediaDate));
    std::u16string_view t(e.text, 512);
    (void)w->FixedText(t.substr(0, std::min(t.find(u'\0'), static_cast<size_t>(511))), 512);
    w->I32(e.mediaRating);
    w->U32(e.watchBits);
  }
}

namespace {

constexpr uint32_t kTrackTextChars = 1024;

void WriteTrackText(ByteWriter* w, const WCHAR* text) {
  std::u16string_view t(text, kTrackTextChars);
  // At most 1023 characters are kept, so the field, 2048 bytes wide, ends in a terminator even
  // when the source array has none.
  t = t.substr(0, std::min(t.find(u'\0'), static_cast<size_t>(kTrackTextChars - 1)));
  (void)w->FixedText(t, kTrackTextChars);
}

bool ReadTrackText(ByteReader* r, WCHAR* out) {
  std::u16string t;
  if (!r->FixedText(kTrackTextChars, &t)) return false;
  // A field without a NUL arrives as 1024 characters; dropping the last one leaves the array
  // terminated.
  if (t.size() > kTrackTextChars - 1) t.resize(kTrackTextChars - 1);
  // Clearing the whole array, which must hold 1024 characters, removes earlier content behind a
  // shorter text.
  std::memset(out, 0, kTrackTextChars * sizeof(WCHAR));
  std::memcpy(out, t.data(), t.size() * sizeof(WCHAR));
  return true;
}

}  // namespace

// Fixed size per track: 7 texts of 2048 bytes and 10 numbers of 4, together 14376 bytes.
// ReadTrackInfo must follow the same order, as nothing in the data marks the fields.
void WriteTrackInfo(ByteWriter* w, const ITunesTrackInfo& t) {
  w->U32(t.playlist.playlistID);
  w->U32(t.playlist.trackCount);
  w->U32(t.playlist.index);
  WriteTrackText(w, t.playlist.name);
  w->U32(t.playlist.kind);
  w->U32(t.playlist.specialKind);
  w->U32(t.playlist.isSmart);
  w->U32(t.trackIndex);
  w->U32(t.trackDatabaseID);
  w->U32(t.duration);
  WriteTrackText(w, t.name);
  WriteTrackText(w, t.location);
  WriteTrackText(w, t.album);
  WriteTrackText(w, t.artist);
  WriteTrackText(w, t.albumArtist);
  WriteTrackText(w, t.persistentID);
  w->I32(t.hr);
}

bool ReadTrackInfo(ByteReader* r, ITunesTrackInfo* t) {
  int32_t hr = 0;
  // A short buffer gives false with *t filled only up to the missing field. The last term stores
  // the track's own hr and yields true, so a failure code carried in the record does not make the
  // read fail.
  return r->U32(&t->playlist.playlistID) && r->U32(&t->playlist.trackCount) &&
         r->U32(&t->playlist.index) && ReadTrackText(r, t->playlist.name) &&
         r->U32(&t->playlist.kind) && r->U32(&t->playlist.specialKind) &&
         r->U32(&t->playlist.isSmart) && r->U32(&t->trackIndex) &&
         r->U32(&t->trackDatabaseID) && r->U32(&t->duration) && ReadTrackText(r, t->name) &&
         ReadTrackText(r, t->location) && ReadTrackText(r, t->album) &&
         ReadTrackText(r, t->artist) && ReadTrackText(r, t->albumArtist) &&
         ReadTrackText(r, t->persistentID) && r->I32(&hr) && ((t->hr = hr), true);
}

}  // namespace qxml::wire
