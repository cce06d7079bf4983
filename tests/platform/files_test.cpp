#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "platform/text.h"
#include "test_env.h"

namespace qxml {
namespace {

using qxml_test::TempDir;
using qxml_test::WriteTextFile;

// Maps D: to the test's own folder. The table outlives the fixture, so TearDown empties it;
// otherwise D: would keep pointing to this folder in later tests.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDriveTable({{u'D', dir_.path()}}); }
  void TearDown() override { SetDriveTable({}); }
  TempDir dir_;
};

TEST_F(FilesTest, DriveTableAlwaysMapsZToRootUnlessGiven) {
  // One of the three entries survives, with its letter upper-cased and its trailing slash dropped.
  // '1' is no drive letter and "relative" is no absolute root. The added Z: makes two.
  SetDriveTable({{u'd', "/media/usb/"}, {u'1', "/x"}, {u'E', "relative"}});
  auto t = GetDriveTable();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].letter, u'D');
  EXPECT_EQ(t[0].root, "/media/usb");
  EXPECT_EQ(t[1].letter, u'Z');
  EXPECT_EQ(t[1].root, "/");
  SetDriveTable({{u'C', "/"}});
  t = GetDriveTable();
  ASSERT_EQ(t.size(), 1u);  // "/" already has a letter
  // A Z: given by the caller keeps its own root, and then no letter stands for "/".
  SetDriveTable({{u'Z', "/srv"}});
  t = GetDriveTable();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].root, "/srv");
}

TEST_F(FilesTest, DriveTableFromIni) {
  const std::string ini = dir_ / "QXML.ini";
  // A key may be written with or without the colon. "bad" is more than one letter and is skipped
  // without failing the load, so D, E and the added Z: make three.
  WriteTextFile(ini, "[General]\nX=1\n[drives]\nD=/media/usb\nE:=/mnt/e\nbad=/x\n");
  EXPECT_TRUE(LoadDriveTable(ini));
  const auto t = GetDriveTable();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].root, "/media/usb");
  EXPECT_EQ(t[1].letter, u'E');
  EXPECT_EQ(t[1].root, "/mnt/e");
  EXPECT_EQ(t[2].letter, u'Z');
  EXPECT_TRUE(LoadDriveTable(dir_ / "missing.ini"));  // no file: Z only
  // The missing file replaced the table loaded before; D: and E: are gone and not kept as a
  // fallback.
  EXPECT_EQ(GetDriveTable().size(), 1u);
}

TEST_F(FilesTest, WindowsToPosixAndBack) {
  // E: lies inside D: on purpose, so that the reverse mapping further down has two roots to choose
  // from.
  SetDriveTable({{u'D', "/media/usb"}, {u'E', "/media/usb/inner"}});
  // A lower-case letter, forward slashes and doubled separators are accepted on input. A drive
  // root comes out without a trailing slash, except for "/" itself.
  struct Case { std::u16string win; std::string posix; } cases[] = {
      {u"D:\\Music\\a.mp3", "/media/usb/Music/a.mp3"},
      {u"d:/Music//a.mp3", "/media/usb/Music/a.mp3"},
      {u"D:\\", "/media/usb"},
      {u"D:", "/media/usb"},
      {u"Z:\\etc\\hosts", "/etc/hosts"},
      {u"Z:\\", "/"},
      {u"D:\\\u00e9t\u00e9\\\U0001F600.jpg", "/media/usb/\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80.jpg"},
  };
  for (const auto& c : cases) {
    std::string p;
    ASSERT_TRUE(WindowsToPosixPath(c.win, &p)) << Utf16ToUtf8(c.win);
    EXPECT_EQ(p, c.posix);
  }
  // C: fails because the table set above lacks it. Dot components are refused and not folded:
  // "D:\a\..\..\etc" would climb out of the drive's root, and "D:\.\a" is refused by the same rule
  // although it would stay inside.
  const std::u16string bad[] = {u"", u"a.mp3", u"\\\\server\\share\\a", u"C:\\x", u"D:rel",
                                u"D:\\a\\..\\..\\etc", u"D:\\.\\a", u"1:\\a"};
  for (const auto& b : bad) {
    std::string p;
    EXPECT_FALSE(WindowsToPosixPath(b, &p)) << Utf16ToUtf8(b);
  }
  // Reverse: the longest root wins, at a component boundary only.
  struct Back { std::string posix; std::u16string win; } back[] = {
      {"/media/usb/Music/a.mp3", u"D:\\Music\\a.mp3"},
      {"/media/usb/inner/b", u"E:\\b"},
      {"/media/usb", u"D:\\"},
      {"/media/usb2/x", u"Z:\\media\\usb2\\x"},
      {"/", u"Z:\\"},
      {"//media//usb/", u"D:\\"},
  };
  for (const auto& b : back) {
    std::u16string w;
    ASSERT_TRUE(PosixToWindowsPath(b.posix, &w)) << b.posix;
    // For "/media/usb2/x" the text of D:'s root matches, but the next character is '2' and not a
    // slash, so the path falls to Z:. "/media/usb/inner/b" fits both D: and E:, and the longer
    // root gives E:\b.
    EXPECT_EQ(w, b.win) << b.posix;
  }
  std::u16string w;
  EXPECT_FALSE(PosixToWindowsPath("relative/x", &w));
  // The byte 0xFF cannot occur in UTF-8, so this name has no UTF-16 form.
  EXPECT_FALSE(PosixToWindowsPath("/bad\xff/name", &w));
  // A backslash is a legal character in a POSIX name but would read as a separator in the Windows
  // path, so the mapping could not be undone.
  EXPECT_FALSE(PosixToWindowsPath("/back\\slash", &w));
}

TEST_F(FilesTest, StoredPathFindsFileThatDiffersInCase) {
  std::filesystem::create_directories(dir_ / "Music/Band");
  WriteTextFile(dir_ / "Music/Band/Song.mp3", "abc");
  std::string p;
  // The folders and the file name all differ in case from the disk, and the result carries the
  // disk's spelling for each of them.
  ASSERT_TRUE(ResolvePath(u"D:\\MUSIC\\BAND\\SONG.MP3", &p));
  EXPECT_EQ(p, dir_ / "Music/Band/Song.mp3");
  EXPECT_TRUE(FileExists(u"D:\\MUSIC\\BAND\\SONG.MP3"));
  // An exact match wins over a case-folded one.
  WriteTextFile(dir_ / "Music/Band/SONG.MP3", "x");
  // Song.mp3 and SONG.MP3 now stand side by side, which needs a case-sensitive file system. The
  // folders are still matched by folding, while the file name is taken as it stands.
  ASSERT_TRUE(ResolvePath(u"D:\\music\\band\\SONG.MP3", &p));
  EXPECT_EQ(p, dir_ / "Music/Band/SONG.MP3");
  // A missing tail keeps its spelling under the resolved folder.
  ASSERT_TRUE(ResolvePath(u"D:\\MUSIC\\New\\x.mp3", &p));
  // Resolving succeeds although neither New nor x.mp3 exists, so a true result says nothing about
  // existence. This lets a caller resolve the path of something it is about to create.
  EXPECT_EQ(p, dir_ / "Music/New/x.mp3");
  // The cache follows a rename on disk.
  ASSERT_TRUE(ResolvePath(u"D:\\MUSIC\\BAND", &p));
  // The call above has just resolved BAND to Music/Band. After this rename a remembered spelling
  // would lead to a folder that is gone, and the lookup must find the new bAnD instead.
  std::filesystem::rename(dir_ / "Music/Band", dir_ / "Music/band2");
  std::filesystem::create_directories(dir_ / "Music/bAnD");
  ASSERT_TRUE(ResolvePath(u"D:\\MUSIC\\BAND", &p));
  EXPECT_EQ(p, dir_ / "Music/bAnD");
}

// The one-step form gives what ResolvePath followed by the file or entry
// information gives, for every kind of path the scan entry meets.
TEST_F(FilesTest, ResolvePathWithInfoMatchesResolveThenStat) {
  std::filesystem::create_directories(dir_ / "Pics/Sub");
  WriteTextFile(dir_ / "Pics/Sub/Photo.jpg", "12345");
  ASSERT_EQ(symlink((dir_ / "Pics/Sub/Photo.jpg").c_str(), (dir_ / "Pics/link.jpg").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "Pics/none.jpg").c_str(), (dir_ / "Pics/dangling.jpg").c_str()), 0);
  const std::u16string paths[] = {
      u"D:\\Pics\\Sub\\Photo.jpg",  // as on disk
      u"D:\\PICS\\SUB\\PHOTO.JPG",  // upper-cased, as stored
      u"D:\\Pics\\link.jpg",        // a link to a file
      u"D:\\PICS\\DANGLING.JPG",    // a link to nothing
      u"D:\\PICS\\MISSING.JPG",     // nothing
      u"D:\\Pics\\Sub",             // a folder
  };
  // Both ways of treating links are tried on all six paths. The dangling link tells them apart
  // most clearly: it is found as an entry, but not when it is followed.
  for (const std::u16string& path : paths) {
    for (bool follow : {true, false}) {
      std::string expectPath;
      ASSERT_TRUE(ResolvePath(path, &expectPath));
      FileInfo expect;
      const bool expectFound =
          follow ? GetFileInfoPosix(expectPath, &expect) : GetEntryInfoPosix(expectPath, &expect);
      std::string gotPath;
      FileInfo got;
      // Starts as the opposite of the expected answer, so a call that forgets to write the flag
      // fails the check.
      bool found = !expectFound;
      ASSERT_TRUE(ResolvePathWithInfo(path, follow, &gotPath, &got, &found));
      const std::string what = Utf16ToUtf8(path) + (follow ? " followed" : " not followed");
      EXPECT_EQ(gotPath, expectPath) << what;
      EXPECT_EQ(found, expectFound) << what;
      // The fields are compared also when nothing was found, so both ways must leave the same
      // information behind in that case too.
      EXPECT_EQ(got.isRegular, expect.isRegular) << what;
      EXPECT_EQ(got.isDirectory, expect.isDirectory) << what;
      EXPECT_EQ(got.size, expect.size) << what;
      EXPECT_EQ(got.attributes, expect.attributes) << what;
      EXPECT_EQ(got.lastWrite, expect.lastWrite) << what;
    }
  }
  std::string p;
  FileInfo info;
  bool found = true;
  // A path that cannot be mapped makes the call itself fail. A mapped path with nothing behind it
  // returns true and reports that through found.
  EXPECT_FALSE(ResolvePathWithInfo(u"relative\\x.jpg", true, &p, &info, &found));
}

TEST_F(FilesTest, AttributesAndFileTime) {
  std::filesystem::create_directories(dir_ / ".hidden");
  WriteTextFile(dir_ / "a.txt", "hello");
  WriteTextFile(dir_ / ".dot", "");
  // utimensat takes the access time first and the modification time second. They differ here, so
  // reading the wrong one would show.
  const timespec times[2] = {{1000000000, 0}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "a.txt").c_str(), times, 0), 0);
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(u"D:\\A.TXT", &info));
  EXPECT_TRUE(info.isRegular);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_FALSE(info.hidden);
  EXPECT_EQ(info.size, 5u);
  // A FILETIME counts steps of 100 ns from 1601, which is 11644473600 seconds before the Unix
  // epoch. The 123456789 ns become 1234567 steps, and the remaining 89 ns are dropped.
  EXPECT_EQ(info.lastWrite, (1700000000ull + 11644473600ull) * 10000000ull + 1234567ull);
  EXPECT_EQ(info.attributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(FromFILETIME(ToFILETIME(info.lastWrite)), info.lastWrite);
  // The hidden attribute comes from the leading dot of the name, for folders as well as files.
  EXPECT_EQ(GetFileAttributesW(u"D:\\.hidden"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(u"D:\\.dot"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(u"D:\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(DirectoryExists(u"D:\\"));
  EXPECT_FALSE(FileExists(u"D:\\"));
  // Mode 0444 has no write bit, and this shows as READONLY in addition to ARCHIVE.
  chmod((dir_ / "a.txt").c_str(), 0444);
  EXPECT_EQ(GetFileAttributesW(u"D:\\a.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // One second before 1601 would be negative, and an unsigned value would wrap to a huge time; the
  // result is held at 0.
  EXPECT_EQ(FileTimeFromUnix(-11644473601LL, 0), 0u);
  // 99 ns is less than one step, so just the epoch offset remains: 11644473600 seconds times
  // 10000000.
  EXPECT_EQ(FileTimeFromUnix(0, 99), 116444736000000000ull);
}

// The entry itself: a link is not followed, also when its target is gone.
TEST_F(FilesTest, EntryInfoDoesNotFollowLinks) {
  WriteTextFile(dir_ / "real.txt", "hello");
  std::filesystem::create_directories(dir_ / "folder");
  ASSERT_EQ(symlink((dir_ / "missing").c_str(), (dir_ / "gone.lnk").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "real.txt").c_str(), (dir_ / "file.lnk").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "folder").c_str(), (dir_ / ".folder.lnk").c_str()), 0);
  // A link is neither a regular file nor a folder, whatever it points to, and reports ARCHIVE with
  // size 0. lstat gives the length of the target path as a link's size, so that number must not be
  // passed on.
  struct Case {
    const char* name;
    bool exists;
    bool regular;
    DWORD attributes;
    uint64_t size;
  } cases[] = {
      {"real.txt", true, true, FILE_ATTRIBUTE_ARCHIVE, 5},
      {"folder", true, false, FILE_ATTRIBUTE_DIRECTORY, 0},
      {"gone.lnk", true, false, FILE_ATTRIBUTE_ARCHIVE, 0},
      {"file.lnk", true, false, FILE_ATTRIBUTE_ARCHIVE, 0},
      {".folder.lnk", true, false, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 0},
      {"missing", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    FileInfo info;
    EXPECT_EQ(GetEntryInfoPosix(dir_ / c.name, &info), c.exists) << c.name;
    // Allows isDirectory just for the plain folder; the link to a folder must not set it.
    EXPECT_FALSE(info.isDirectory && c.attributes != FILE_ATTRIBUTE_DIRECTORY) << c.name;
    EXPECT_EQ(info.isRegular, c.regular) << c.name;
    EXPECT_EQ(info.attributes, c.attributes) << c.name;
    EXPECT_EQ(info.size, c.size) << c.name;
  }
  FileInfo followed;
  // The following call fails on the link that was found as an entry above, because its target does
  // not exist.
  EXPECT_FALSE(GetFileInfoPosix(dir_ / "gone.lnk", &followed));
}

TEST_F(FilesTest, SpecialFilesAreNeverFiles) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = dir_ / "sock";
  // sun_path is a fixed array that must also hold the final NUL, hence strictly less. With a long
  // temporary folder name the test stops here and strcpy does not overrun the array.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  WriteTextFile(dir_ / "real", "x");
  for (const char16_t* p : {u"D:\\fifo", u"D:\\sock"}) {
    EXPECT_FALSE(FileExists(p));
    // Attributes are reported although FileExists says no, so valid attributes do not prove that a
    // path can be read as a file.
    EXPECT_EQ(GetFileAttributesW(p), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE);
    File f;
    // A plain blocking open of a FIFO for reading waits until a writer appears, and this test has
    // none.
    EXPECT_FALSE(f.OpenForRead(p));  // and opening a FIFO does not hang
    std::vector<BYTE> bytes;
    EXPECT_FALSE(ReadFileBytes(p, &bytes));
  }
  std::vector<DirEntry> list;
  ASSERT_TRUE(ListDirectory(u"D:\\", &list));
  // The FIFO and the socket are left out of the listing without making it fail.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, u"real");
  close(s);
}

TEST_F(FilesTest, ListingsAreSortedByUpperCasedName) {
  // The two bytes written to each file are the size expected for link.mp3 further down.
  for (const char* n : {"b.mp3", "A.jpg", "a.MP3", "C", ".x", "_u"}) WriteTextFile(dir_ / n, "12");
  std::filesystem::create_directories(dir_ / "Dir");
  // A link to nothing does not appear in the listing: six files, Dir and link.mp3 make the eight
  // names.
  symlink("nowhere", (dir_ / "broken").c_str());
  symlink("b.mp3", (dir_ / "link.mp3").c_str());
  std::vector<DirEntry> list;
  ASSERT_TRUE(ListDirectory(u"D:\\", &list));
  std::vector<std::u16string> names;
  for (const auto& e : list) names.push_back(e.name);
  // The place of "_u" shows which way the case is folded. The underscore sorts after 'Z' but
  // before 'a', so it comes last with upper-cased names and would come before the letters with
  // lower-cased ones.
  EXPECT_EQ(names, (std::vector<std::u16string>{u".x", u"A.jpg", u"a.MP3", u"b.mp3", u"C", u"Dir",
                                                u"link.mp3", u"_u"}));
  EXPECT_TRUE(list[0].hidden);
  EXPECT_TRUE(list[5].isDirectory);
  EXPECT_EQ(list[6].size, 2u);  // a link counts as what it points to

  ASSERT_TRUE(FindFiles(u"D:\\*.mp3", &list));
  names.clear();
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.MP3", u"b.mp3", u"link.mp3"}));
  ASSERT_TRUE(FindFiles(u"D:\\*.*", &list));
  // By the Windows rule "*.*" matches all names, also those without a dot such as C, Dir and _u.
  EXPECT_EQ(list.size(), 8u);
  // Without a wildcard the pattern names the folder itself, not its contents, and the entry
  // carries the spelling on disk.
  ASSERT_TRUE(FindFiles(u"D:\\DIR", &list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, u"Dir");
  // No match is a failure with its own error code, not a success with an empty list.
  EXPECT_FALSE(FindFiles(u"D:\\*.wav", &list));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ListDirectory(u"D:\\nope", &list));
}

TEST(WildcardTest, MatchesLikeFindFirstFile) {
  struct Case { const char16_t* name; const char16_t* pattern; bool match; } cases[] = {
      {u"a.mp3", u"*.*", true},    {u"noext", u"*.*", true},   {u"A.MP3", u"*.mp3", true},
      {u"a.mp3x", u"*.mp3", false}, {u"ab.c", u"a?.c", true},   {u"a.c", u"a?.c", false},
      {u"abc", u"*b*", true},      {u"abc", u"a*c*", true},    {u"", u"*", true},
      {u"x", u"", false},
  };
  // '?' stands for exactly one character, so "a?.c" takes "ab.c" but not "a.c". '*' may stand for
  // nothing, as in "a*c*" on "abc".
  for (const auto& c : cases) EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << Utf16ToUtf8(c.name);
}

TEST_F(FilesTest, CreateDeleteCopyMove) {
  EXPECT_TRUE(CreateDirectoryW(u"D:\\New"));
  EXPECT_FALSE(CreateDirectoryW(u"D:\\new"));  // exists, in another case
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The parent D:\a is missing and is not created on the way; the error differs from the one for a
  // name that is taken.
  EXPECT_FALSE(CreateDirectoryW(u"D:\\a\\b"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  WriteTextFile(dir_ / "src.db", "template");
  // The 500 ns are five FILETIME steps, so a copy that kept whole seconds alone would fail the
  // comparison of lastWrite below.
  const timespec times[2] = {{1600000000, 0}, {1600000000, 500}};
  utimensat(AT_FDCWD, (dir_ / "src.db").c_str(), times, 0);
  // The last argument set to true forbids replacing an existing target. Here the target is new,
  // and its folder is found in another case.
  ASSERT_TRUE(CopyFileW(u"D:\\SRC.DB", u"D:\\NEW\\copy.db", true));
  EXPECT_EQ(qxml_test::ReadTextFile(dir_ / "New/copy.db"), "template");
  FileInfo a, b;
  ASSERT_TRUE(GetFileInfo(u"D:\\src.db", &a));
  ASSERT_TRUE(GetFileInfo(u"D:\\new\\copy.db", &b));
  EXPECT_EQ(a.lastWrite, b.lastWrite);
  EXPECT_FALSE(CopyFileW(u"D:\\src.db", u"D:\\New\\copy.db", true));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // The new text is one byte shorter than "template". Overwriting in place without truncating
  // would leave "changede".
  WriteTextFile(dir_ / "src.db", "changed");
  EXPECT_TRUE(CopyFileW(u"D:\\src.db", u"D:\\New\\copy.db", false));
  EXPECT_EQ(qxml_test::ReadTextFile(dir_ / "New/copy.db"), "changed");
  EXPECT_FALSE(CopyFileW(u"D:\\missing", u"D:\\x", false));
  // No temporary file is left behind.
  std::vector<DirEntry> list;
  EXPECT_TRUE(ListDirectory(u"D:\\New", &list));
  EXPECT_EQ(list.size(), 1u);

  WriteTextFile(dir_ / "other", "o");
  EXPECT_FALSE(MoveFileW(u"D:\\other", u"D:\\src.db", false));
  // A move onto a taken name reports ERROR_ALREADY_EXISTS, while the copy above reports
  // ERROR_FILE_EXISTS; callers that test for one must not expect the other.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The refused move left its source in place, so the same pair can be used again, this time with
  // replacing allowed.
  EXPECT_TRUE(MoveFileW(u"D:\\other", u"D:\\src.db", true));
  EXPECT_EQ(qxml_test::ReadTextFile(dir_ / "src.db"), "o");

  EXPECT_FALSE(DeleteFileW(u"D:\\New"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(u"D:\\NEW\\COPY.DB"));
  EXPECT_FALSE(DeleteFileW(u"D:\\NEW\\COPY.DB"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, FreeSpaceAndFileSystemType) {
  uint64_t bytes = 0;
  EXPECT_TRUE(GetDiskFreeBytes(u"D:\\", &bytes));
  EXPECT_GT(bytes, 0u);
  // A missing path fails and is not answered with the space of its nearest existing parent.
  EXPECT_FALSE(GetDiskFreeBytes(u"D:\\missing", &bytes));

  // A hand-written mount table makes the results independent of the machine. Mount tables write a
  // space as the octal escape \040, which has to be undone before paths are compared.
  const std::string mounts = dir_ / "mounts";
  WriteTextFile(mounts,
                "/dev/sda1 / ext4 rw 0 0\n"
                "/dev/sdb1 /media/usb vfat rw 0 0\n"
                "/dev/sdc1 /media/usb\\040stick exfat rw 0 0\n"
                "tmpfs /media/usb/t tmpfs rw 0 0\n");
  struct Case { const char* path; const char* type; } cases[] = {
      {"/home/x", "ext4"},           {"/media/usb/a/b.mp3", "vfat"}, {"/media/usb", "vfat"},
      {"/media/usbx", "ext4"},       {"/media/usb stick/a", "exfat"}, {"/media/usb/t/x", "tmpfs"},
  };
  // The longest mount point wins, at a component boundary: "/media/usb/t/x" lies under both usb
  // and usb/t and gives tmpfs, while "/media/usbx" falls back to the root's ext4.
  for (const auto& c : cases) EXPECT_EQ(FileSystemTypeOfPosix(c.path, mounts), c.type) << c.path;
  for (const char* t : {"vfat", "exfat", "msdos"}) EXPECT_TRUE(IsFatFileSystemType(t));
  for (const char* t : {"ext4", "ntfs", "fuseblk", ""}) EXPECT_FALSE(IsFatFileSystemType(t));
  // Without a second argument the system's own table is used, and its answer depends on the
  // machine, so the test asks just for some answer.
  EXPECT_FALSE(FileSystemTypeOfPosix(dir_.path()).empty());
}

TEST_F(FilesTest, FileIoAndWholeReads) {
  File f;
  ASSERT_TRUE(f.Create(u"D:\\out.bin"));
  const char data[] = "0123456789";
  // The length is 10 because the array's eleventh byte, the final NUL, does not belong in the
  // file.
  ASSERT_TRUE(f.Write(data, 10));
  uint64_t size = 0;
  ASSERT_TRUE(f.Size(&size));
  EXPECT_EQ(size, 10u);
  f.Close();
  ASSERT_TRUE(f.OpenForRead(u"D:\\OUT.BIN"));
  char buf[32];
  size_t got = 0;
  // Asking for 32 bytes of a 10-byte file succeeds; a short count is not an error, so callers must
  // look at got.
  ASSERT_TRUE(f.Read(buf, sizeof buf, &got));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::string(buf, got), "0123456789");
  // One call: the part asked for, then the rest up to the end, then nothing.
  ASSERT_TRUE(f.OpenForRead(u"D:\\out.bin"));
  // The file was opened again above without a Close in between, and reading starts from the
  // beginning.
  ASSERT_TRUE(f.ReadOnce(buf, 4, &got));
  EXPECT_EQ(std::string(buf, got), "0123");
  ASSERT_TRUE(f.ReadOnce(buf, sizeof buf, &got));
  EXPECT_EQ(std::string(buf, got), "456789");
  ASSERT_TRUE(f.ReadOnce(buf, sizeof buf, &got));
  // The end of the file is a success with a count of 0. A loop over ReadOnce must stop on that
  // count and not wait for false.
  EXPECT_EQ(got, 0u);
  f.Close();
  // A closed File can still be called; the read fails with an error code of its own, distinct from
  // the end of the file.
  EXPECT_FALSE(f.ReadOnce(buf, sizeof buf, &got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(f.OpenForRead(u"D:\\"));  // a folder is not a file

  std::vector<BYTE> bytes;
  ASSERT_TRUE(ReadFileBytes(u"D:\\out.bin", &bytes));
  EXPECT_EQ(bytes.size(), 10u);
  // With a limit of 9 the 10-byte file is refused whole and not cut. The vector still held the
  // bytes of the call before, and it comes back empty.
  EXPECT_FALSE(ReadFileBytes(u"D:\\out.bin", &bytes, 9));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_TRUE(bytes.empty());
  WriteTextFile(dir_ / "empty", "");
  // An empty file is read with success, so an empty vector alone does not mean failure.
  EXPECT_TRUE(ReadFileBytes(u"D:\\empty", &bytes));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace qxml
