// qxml info: loads and initialises the library and prints what it reads
// back: the extension lists, the thumbnail sizes, the video date-time
// format, the database folder and the scan exclusion list. One "name:
// value" line each, in this order.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_text.h"

namespace {

// Takes only --lib and --help, opens one LibrarySession and asks its IAgent for one setting after
// another, printing each answer to stdout as soon as it is read. A getter that returns a failed
// HRESULT gets a line on stderr and is counted, and the run goes on, so one bad setting does not
// hide the rest. The count decides the exit code at the end, while a session that will not open
// ends the run at once. The two tables pair the kind constants with the names used in the printed
// keys and fix the order of those lines.
void PrintInfoUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml [--lib PATH] info [--lib PATH]\n"
               "\n"
               "Loads the library, creates its object, runs IAgent::Initialize and prints\n"
               "the settings it reads back: extension lists, thumbnail sizes, the video\n"
               "date-time format, the database folder and the scan exclusion list.\n"
               "\n"
               "  --lib PATH   the library to load (default: ../lib/libqxml.so beside qxml)\n"
               "  --help       this text\n");
}

struct ListName {
  int kind;
  const char* name;
};

// The name becomes the end of the printed key: the first entry gives the line that starts with
// "extensions.music:". Renaming or moving an entry therefore changes the output.
constexpr ListName kLists[] = {
    {EXTENSION_LIST_MUSIC, "music"},       {EXTENSION_LIST_PHOTO, "photo"},
    {EXTENSION_LIST_VIDEO, "video"},       {EXTENSION_LIST_PLAYLIST, "playlist"},
    {EXTENSION_LIST_LINKFILE, "linkfile"},
};

struct SizeName {
  uint32_t kind;
  const char* name;
};

constexpr SizeName kSizes[] = {
    {THUMBNAIL_SIZE_PIC_MINI, "picture.mini"},     {THUMBNAIL_SIZE_PIC_SMALL, "picture.small"},
    {THUMBNAIL_SIZE_PIC_MEDIUM, "picture.medium"}, {THUMBNAIL_SIZE_PIC_LARGE, "picture.large"},
    {THUMBNAIL_SIZE_VIDEO_MEDIUM, "video.medium"}, {THUMBNAIL_SIZE_VIDEO_LARGE, "video.large"},
};

// Any value but 0 reads as utc, so year 0, month 1 and date 0 print as "year=local month=utc
// date=local".
const char* TimeBase(int utc) { return utc ? "utc" : "local"; }

}  // namespace

int RunInfoCommand(int argc, char** argv) {
  // The loop has no increment of its own: TakeLibOption has to move i past what it takes, or the
  // same argument would be tested for ever.
  for (int i = 1; i < argc;) {
    std::string error;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintInfoUsage(stdout);
      return qxmlhost::kExitOk;
    }
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      // A true return only says that the argument was the library option; a filled error then
      // turns it into a usage failure.
      if (!error.empty()) {
        std::fprintf(stderr, "qxml info: %s\n", error.c_str());
        return qxmlhost::kExitUsage;
      }
      continue;
    }
    std::fprintf(stderr, "qxml info: unexpected argument '%s'\n", argv[i]);
    PrintInfoUsage(stderr);
    return qxmlhost::kExitUsage;
  }

  qxmlhost::LibrarySession session;
  std::string error;
  if (!session.Open(&error)) {
    std::fprintf(stderr, "qxml info: %s\n", error.c_str());
    return qxmlhost::kExitFailure;
  }
  IAgent* agent = session.Agent();
  int failures = 0;

  std::printf("library: %s\n",
              qxmlhost::Printable(std::string_view(qxmlhost::LibraryPath())).c_str());
  // Shared by the extension lists and the database folder. The text is read up to its terminating
  // zero and has to be printed before the next call fills the buffer again.
  WCHAR buffer[1024];
  for (const ListName& l : kLists) {
    const HRESULT hr = agent->GetExtensionList(l.kind, buffer, 1024);
    if (FAILED(hr)) {
      std::fprintf(stderr, "qxml info: GetExtensionList(%d) failed: %s\n", l.kind,
                   qxmlhost::HresultText(hr).c_str());
      ++failures;
      continue;
    }
    std::printf("extensions.%s: %s\n", l.name,
                qxmlhost::Printable(std::u16string_view(buffer)).c_str());
  }
  for (const SizeName& s : kSizes) {
    uint32_t w = 0;
    uint32_t h = 0;
    const HRESULT hr = agent->GetThumbnailSize(s.kind, &w, &h);
    if (FAILED(hr)) {
      std::fprintf(stderr, "qxml info: GetThumbnailSize(0x%x) failed: %s\n", s.kind,
                   qxmlhost::HresultText(hr).c_str());
      ++failures;
      continue;
    }
    std::printf("thumbnail.%s: %ux%u\n", s.name, w, h);
  }
  int year = 0;
  int month = 0;
  int date = 0;
  HRESULT hr = agent->GetVideoDateTimeFormat(&year, &month, &date);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxml info: GetVideoDateTimeFormat failed: %s\n",
                 qxmlhost::HresultText(hr).c_str());
    ++failures;
  } else {
    std::printf("video.datetime: year=%s month=%s date=%s\n", TimeBase(year), TimeBase(month),
                TimeBase(date));
  }
  hr = agent->GetDatabaseFolder(buffer);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxml info: GetDatabaseFolder failed: %s\n",
                 qxmlhost::HresultText(hr).c_str());
    ++failures;
  } else {
    std::printf("database.folder: %s\n", qxmlhost::Printable(std::u16string_view(buffer)).c_str());
    std::string posix;
    // The POSIX form is an extra: a folder that does not convert just lacks this line and does not
    // count as a failure.
    if (qxml::WindowsToPosixPath(buffer, &posix)) {
      std::printf("database.folder.posix: %s\n",
                  qxmlhost::Printable(std::string_view(posix)).c_str());
    }
  }
  const uint32_t count = agent->GetFilterPathCount();
  std::printf("exclusions: %u\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    std::printf("exclusion.%u: %s\n", i,
                qxmlhost::Printable(std::u16string_view(agent->GetFilterPath(i))).c_str());
  }
  std::fflush(stdout);
  session.Close();
  return failures == 0 ? qxmlhost::kExitOk : qxmlhost::kExitFailure;
}
