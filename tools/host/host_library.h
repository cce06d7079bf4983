// What the commands of the host share: the library file to load, the
// loaded library with one library object, the --location argument, the
// conversion of command-line paths into the library's Windows form and the
// printing of result codes.
#ifndef QXML_TOOLS_HOST_HOST_LIBRARY_H_
#define QXML_TOOLS_HOST_HOST_LIBRARY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qxml/media_library.h"

namespace qxmlhost {

// The library file: --lib when given, else ../lib/libqxml.so beside the
// host executable.
void SetLibraryPath(const std::string& path);
std::string LibraryPath();
// The folder of the running executable.
std::string ExecutableDir();

// --client: the commands run through the service process (client mode)
// instead of on the database files in this process.
void SetClientMode(bool on);
bool ClientMode();

// Takes "--lib PATH" or "--lib=PATH" at argv[*i] (advancing *i past it).
// True when argv[*i] was such an option; *error is set when its value is
// missing.
bool TakeLibOption(int argc, char** argv, int* i, std::string* error);

// One loaded library and one initialised library object, for the life of a
// command. Open loads the library (dlopen), loads the drive table from the
// QXML.ini beside it, gets the class factory through DllGetClassObject,
// creates the object for IID_IAgent and calls IAgent::Initialize. The
// destructor releases the object and the factory and unloads the library
// once DllCanUnloadNow allows it.
class LibrarySession {
 public:
  LibrarySession() = default;
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // False with *error set when any step fails; what was made is released.
  bool Open(std::string* error);
  IAgent* Agent() const { return agent_; }
  // Releases the object and unloads the library; returns DllCanUnloadNow's
  // last answer (S_OK when everything was freed).
  HRESULT Close();

 private:
  void* handle_ = nullptr;
  PFN_DllCanUnloadNow canUnload_ = nullptr;
  IAgent* agent_ = nullptr;
};

// Opens *session and switches its object to local mode or, with --client,
// connects it to the service (IServerControl::InitConnection, which starts
// the service when it does not run). False when the library could not be
// opened or connected; the reason is then on stderr as "qxml COMMAND: ...".
bool OpenLocal(LibrarySession* session, const char* command);

// The value of --location: a drive letter A-Z (either case) or, in decimal,
// 0 to 25, -1 (the main set) or -3 (the iTunes set). False for anything
// else; *out is then unchanged.
bool ParseLocation(const char* text, DBLocation* out);

// Parses a command line of the options the file and folder commands share
// ("--lib PATH", "--help" or "-h", "--location L" into *location), the
// command's own options and positional arguments (into *args). own(i)
// answers how many words the command took at argv[i]: 0 when it is not one
// of its options, -1 for a bad value it has reported. False for a bad
// command line, with "qxml COMMAND: ..." on stderr (COMMAND is argv[0]);
// *help is set for --help.
bool ParseCommandLine(int argc, char** argv, DBLocation* location, bool* help,
                      std::vector<std::string>* args, const std::function<int(int)>& own);

// A command-line path in the library's Windows form: "X:\..." (or
// "X:/...") is taken as it stands; any other path is made absolute and
// mapped through the drive table. False with *error when it has no Windows
// form.
bool ToWindowsPath(const char* arg, std::u16string* win, std::string* error);

// Where a failed database operation ran, for its message: "location L,
// kind K, database folder F", and why the folder cannot be used when it is
// missing or cannot be written.
std::string DatabaseWhere(IAgent* agent, DBLocation location, DBKind kind);
// "database folder F" and why it cannot be used, as above.
std::string DatabaseFolderText(IAgent* agent);

// A query object of the host's own: a statement text and the TableFlag of
// its rows.
class TextQuery : public ISQLQuery {
 public:
  TextQuery(std::u16string sql, int flag) : sql_(std::move(sql)), flag_(flag) {}
  const WCHAR* GetSQL() override { return sql_.c_str(); }
  int GetTableFlag() override { return flag_; }

 private:
  std::u16string sql_;
  int flag_;
};

// The registry path (RegPath_QXMLkey) of the QXML.ini beside the library;
// "" without that file.
std::u16string HostRegistryPath();
// Acting as the installer: creates the registry values the library reads
// but never creates (WatchingAllDrivePhoto, ...Music, ...Video: 1;
// AutoScan: 0) when they are missing.
void EnsureInstalledRegistryValues();

// Writes bytes as the file at the POSIX path; false on any failure.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// UTF-16 -> UTF-8 for printing.
std::string ToUtf8(std::u16string_view text);
// An HRESULT as a person reads it: its name for the Windows codes the
// library returns and for the library's own codes ("S_OK", "E_FAIL",
// "QXML_E_NOT_INITIALIZED"), else the number ("0x80070005").
std::string HresultText(HRESULT hr);

}  // namespace qxmlhost

#endif  // QXML_TOOLS_HOST_HOST_LIBRARY_H_
