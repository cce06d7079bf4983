// The messages of the two pipes between the library (client mode) and the
// service process: one declaration of every layout, used by the pipe
// client, the service and the tests.
//
// Every message is a header {u32 id; u32 bodyLen} and bodyLen bytes; the
// body of a request or an event starts with the id again. An answer on the
// API pipe has the body {u32 reply id; i32 HRESULT; payload}. All numbers
// are little-endian, texts UTF-16; a text field of n characters holds at
// most n - 1 characters, terminated and zero-padded.
//
// Bytes are written and read one field at a time through ByteWriter and
// ByteReader (explicit little-endian, every read bounded by the received
// bytes); no struct is ever laid over the bytes.
//
// API requests (body after the repeated id; bodyLen includes the id):
//   2  callback pipe name[512]                              1028
//   3  u32 priority                                         8
//   4  path[512]; u32 scanMask; u32 location                1036
//   5  path[512]                                            1028
//   6  operation block (292 bytes), then SQL text or the record stream
//   7, 9, 10, 13, 15  nothing                               4
//   8  u32 mediaType; u32 newFoldersToScan                  12
//   11 u32 mediaType; path[512]                             1032
//   12 u32 mediaType; u32 clearAll; path[512]               1036
//   16 u32 value                                            8
//   17 playlistId[1024]; u32 startIndex; u32 count          2060
// and the requests of the service's background scan and of the resets,
// which the ids above have no room for (client mode runs them in the
// service, on its own catalogue):
//   18 u32 flags; u32 scanMask; u32 commitThreshold; u32 reserved  20
//      IAgent::BackgroundScan
//   19 u32 timeoutMs                                        8
//      IAgent::AbortBackgroundScan; the answer's HRESULT field carries
//      its u32 result (0, 1460 or QXML_E_NO_SCAN_RUNNING)
//   20, 21, 22  nothing                                     4
//      IAgent::PauseBackgroundScan, ResumeBackgroundScan, KickBackgroundScan
//   23 u32 mediaType; u32 value                             12
//      IAgent::SetMediaTypeScanCompleted
//   24 u32 count[4]; then count[0] + ... + count[3] paths[512]
//      IAgent::SetScanFolders (music, picture, video, extra) 20 + 1024 x n
//   25, 26  nothing                                         4
//      IAgent::ResetAllDB, IAgent::ResetAllDriveDB
// Request 3 sets the priority of the service's background scan
// (IAgent::SetScanningPriority there).
// Answers: request 6 by operation (per-record results, or a record count
// and the record stream); 13 the folder text[1024]; 17 u32 n and n track
// records of 14376 bytes; the others no payload.
//
// Events on the callback pipe (body after the repeated id):
//   2, 3, 4  u32 code; u32 wParam; u32 p1; payload      -> code, wParam, p1
//   5        u32 0; u32 count; u32 phase; tag[128]; record stream at 272
//   6, 7     nothing
//   8        u32 mediaType
//   9        u32 device event; payload
//   10       u32 value
// and each is answered with the 16-byte CallbackReply {1, 8, 1, S_OK}.
#ifndef QXML_SERVICE_PIPE_MESSAGES_H_
#define QXML_SERVICE_PIPE_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qxml/media_library.h"
#include "qxml/record.h"

class CQueryResult;

namespace qxml {
struct RowValue;
}

namespace qxml::wire {

constexpr uint32_t kHeaderBytes = 8;
// The largest body either side accepts; a longer one breaks the connection.
constexpr uint32_t kMaxBodyBytes = 256u << 20;
// Pieces in which messages move.
constexpr uint32_t kPieceBytes = 4096;

enum RequestId : uint32_t {
  kCallbackReplyId = 1,
  IPC_SET_CALLBACK = 2,
  IPC_SET_MODULE_PRIORITY = 3,
  IPC_REGISTER_MONITOR_FOLDER = 4,
  IPC_UNREGISTER_MONITOR_FOLDER = 5,
  IPC_DATABASE_OPERATION = 6,
  IPC_CANCEL_SEARCH_TASK = 7,
  IPC_UPDATE_WATCHING_STATUS = 8,
  IPC_PAUSE_ALL_SCAN = 9,
  IPC_RESUME_ALL_SCAN = 10,
  IPC_ADD_DISPLAY_FOLDER = 11,
  IPC_REMOVE_DISPLAY_FOLDER = 12,
  IPC_GET_LAST_BACKGROUND_SCAN_FOLDER = 13,
  IPC_SET_ITUNES_MINIMIZED = 15,
  IPC_SET_ITUNES_SYNC_XML = 16,
  IPC_GET_ITUNES_PLST_CONTENT = 17,
  IPC_BACKGROUND_SCAN = 18,
  IPC_ABORT_BACKGROUND_SCAN = 19,
  IPC_PAUSE_BACKGROUND_SCAN = 20,
  IPC_RESUME_BACKGROUND_SCAN = 21,
  IPC_KICK_BACKGROUND_SCAN = 22,
  IPC_SET_MEDIA_TYPE_SCAN_COMPLETED = 23,
  IPC_SET_SCAN_FOLDERS = 24,
  IPC_RESET_ALL_DB = 25,
  IPC_RESET_ALL_DRIVE_DB = 26,
};

// Request 24: at most this many roots in all.
constexpr uint32_t kMaxScanFolderRoots = 4096;

enum EventId : uint32_t {
  EVENT_HOST_2 = 2,
  EVENT_HOST_3 = 3,
  EVENT_HOST_4 = 4,
  EVENT_SEARCH_RESULT = 5,
  EVENT_PAUSE_SCAN = 6,
  EVENT_RESUME_SCAN = 7,
  EVENT_WATCHING_CHANGED = 8,
  EVENT_DEVICE_CHANGE = 9,
  EVENT_VALUE = 10,
};

// Fixed text fields, in characters.
constexpr uint32_t kPathChars = 512;
constexpr uint32_t kTagChars = 128;
constexpr uint32_t kPlaylistIdChars = 1024;
constexpr uint32_t kFolderTextChars = 1024;

// The body length of a request of a fixed size; 0 for requests 6 and 24
// (whose length depends on their content) and for ids that are no request.
uint32_t FixedRequestBodyLen(uint32_t id);

// ---------------------------------------------------------------------------
// Bytes.

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v);
  void Bytes(const void* data, size_t n);
  void Zeros(size_t n) { out_->insert(out_->end(), n, 0); }
  // The text (up to its NUL) in a field of chars characters. False, writing
  // nothing, when it has chars characters or more (it would not fit with
  // its terminator).
  [[nodiscard]] bool FixedText(std::u16string_view text, uint32_t chars);
  // The characters of text, as they are (no terminator added).
  void Text(std::u16string_view text);
  size_t Size() const { return out_->size(); }
  // Appends n bytes left for the caller to fill; their start.
  uint8_t* Extend(size_t n) {
    const size_t at = out_->size();
    out_->resize(at + n);
    return out_->data() + at;
  }
  // Empties the buffer, keeping room for capacity bytes.
  void Clear(size_t capacity) {
    out_->clear();
    out_->reserve(capacity);
  }

 private:
  std::vector<uint8_t>* out_;
};

// Puts v at offset of buf (which must be long enough).
void PutU32At(std::vector<uint8_t>* buf, size_t offset, uint32_t v);
void PutU32At(uint8_t* buf, size_t offset, uint32_t v);

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  // Each read fails (returns false, moves nothing) when the bytes left are
  // fewer than it needs.
  [[nodiscard]] bool U32(uint32_t* v);
  [[nodiscard]] bool I32(int32_t* v);
  [[nodiscard]] bool U64(uint64_t* v);
  [[nodiscard]] bool Skip(size_t n);
  // A fixed text field of chars characters; the text ends at its first NUL
  // or, without one, at the field's end (never read past the field).
  [[nodiscard]] bool FixedText(uint32_t chars, std::u16string* text);
  // n bytes in place.
  [[nodiscard]] bool View(size_t n, const uint8_t** data);
  size_t Left() const { return n_ - pos_; }
  size_t Pos() const { return pos_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

uint32_t ReadU32At(const uint8_t* p);

// ---------------------------------------------------------------------------
// Framing.

// A message with its header: {id, body.size()} then body.
std::vector<uint8_t> Frame(uint32_t id, const std::vector<uint8_t>& body);
// The start of a request or event body: the id.
std::vector<uint8_t> BodyStart(uint32_t id);

// The answer body {reply id, hr, payload}.
std::vector<uint8_t> AnswerBody(uint32_t replyId, HRESULT hr,
                                const std::vector<uint8_t>& payload = {});
// The 16 bytes of the callback pipe's answer to an event.
void CallbackReply(uint8_t out[16]);
constexpr uint32_t kCallbackReplyBytes = 16;

// ---------------------------------------------------------------------------
// Request 6: the database-operation block and the record stream.

constexpr uint32_t kOperationBlockBytes = 292;
// Offset of the SQL text or the record stream within the message.
constexpr uint32_t kOperationPayloadOffset = kHeaderBytes + kOperationBlockBytes;

struct OperationBlock {
  uint32_t operation = 0;
  int32_t location = 0;
  uint32_t kind = 0;
  uint32_t tableFlag = 0;
  uint32_t sqlLength = 0;  // characters with the terminator
  int32_t maxRows = 0;
  uint32_t recordCount = 0;
  uint32_t flag = 0;
  std::u16string text;  // at most 127 characters
};
// Appends the 292 bytes; false when the text does not fit its field.
[[nodiscard]] bool WriteOperationBlock(ByteWriter* w, const OperationBlock& b);
[[nodiscard]] bool ReadOperationBlock(ByteReader* r, OperationBlock* b);

enum RecordElementType : uint32_t {
  ELEMENT_END = 1,
  ELEMENT_DWORD = 2,
  ELEMENT_INT64 = 3,
  ELEMENT_TEXT = 4,
  ELEMENT_BLOB = 5,
  ELEMENT_BEGIN = 6,
};
constexpr uint32_t kElementHeaderBytes = 12;

// Appends one record to a stream: begin element (table flag), its 32-bit,
// 64-bit, text and blob fields in ascending field id, end element. A text
// travels with its terminator (size = 2 x characters with it).
void WriteRecord(ByteWriter* w, IMediaLibraryRecord* record);
// Appends one row of a query as WriteRecord writes the record the local
// query makes of it: a record of tableFlag holding the n values, given in
// the order of qxml::RowReader::Values.
void WriteRowValues(ByteWriter* w, uint32_t tableFlag, const RowValue* values, size_t n);
// The bytes WriteRecord writes for record, less the 28 of its begin and end
// elements.
uint32_t RecordFieldBytes(IMediaLibraryRecord* record);

// A whole record request (request 6, operations 1 to 3): total = 300 +
// for each non-NULL record its field bytes (payload + 12 per field) + 28
// per entry of the list; the message is {6, total - 8}, the block, then each
// non-NULL record; the 28 bytes of each NULL entry stay zero at the end.
// The block's record count is the number of non-NULL records. False when the
// block's text does not fit or the message would pass kMaxBodyBytes.
[[nodiscard]] bool SerializeRecords(IMediaLibraryRecord** records, uint32_t count,
                                    OperationBlock block, std::vector<uint8_t>* out);
// A whole SQL request (operations 4, 5, 7): the block and the text with
// its terminator. False when the tag does not fit.
[[nodiscard]] bool SerializeSqlRequest(OperationBlock block, std::u16string_view sql,
                                       std::vector<uint8_t>* out);

// Reads count records of a stream into a new result (one reference for the
// caller; NULL for a count of 0). Each record is made with
// agent->CreateRecord for the flag of its begin element (a flag of no single
// table but made only of table bits, such as 0 for an aggregate query or a
// mask of several tables, as the local query makes it); fields go in with
// the setters (32-bit with SetFieldValue_DWORD_Any); at its end element the
// record is appended. fetched: records read back from a query (state 3 and
// no written table, as the local query gives them); otherwise records to be
// written (their fields count as written). A begin element for a flag with
// a bit that names no table ends the read with E_FAIL and no result; a field element
// before a begin element or an end element without one is skipped; any other
// type consumes only its header; a stream that ends early gives the records
// read so far. S_OK otherwise. A flag with a bit that names no table ends
// the read with E_FAIL.
[[nodiscard]] HRESULT ReadRecordStream(IAgent* agent, const uint8_t* data, size_t size, uint32_t count,
                         bool fetched, CQueryResult** out);

// ---------------------------------------------------------------------------
// Events.

// Event 5: {5, 0, count, phase, tag[128]} then the stream (from byte 272 of
// the body).
constexpr uint32_t kSearchEventStreamOffset = 272;
std::vector<uint8_t> SearchEventBody(uint32_t count, uint32_t phase, std::u16string_view tag,
                                     const std::vector<uint8_t>& stream);

// The payload of events 2, 3 and 4 carrying a ScanNotifyInfo: u32 kind;
// u32 0; u64 progress (IEEE bits); path[512]; u32 count; i32 location; then
// count entries laid out as MediaChangeEntry (u32 type; i32 id;
// mediaFullPath[512]; i64 mediaDate; text[512]; i32 rating; u32 watchBits:
// 2072 bytes each). The offsets up to count are those of ScanNotifyInfo.
void WriteNotifyPayload(ByteWriter* w, const ScanNotifyInfo& info);
constexpr uint32_t kNotifyPayloadFixedBytes = 1048;
constexpr uint32_t kNotifyEntryBytes = 2072;

// One ITunesTrackInfo, field by field (14376 bytes).
constexpr uint32_t kTrackInfoBytes = 14376;
void WriteTrackInfo(ByteWriter* w, const ITunesTrackInfo& t);
[[nodiscard]] bool ReadTrackInfo(ByteReader* r, ITunesTrackInfo* t);

}  // namespace qxml::wire

#endif  // QXML_SERVICE_PIPE_MESSAGES_H_
