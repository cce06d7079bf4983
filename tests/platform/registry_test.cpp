/*
 * Exercises a registry kept in text files, mostly through RegKey handles and, for garbled text,
 * straight through the regstore parser. A change made through a handle ends up in a new store file
 * that takes the old one's place, and other handles and processes see it there. The fixture gives
 * each test a store folder of its own. The later tests cover what must survive trouble: a damaged
 * store, two processes writing at once, and a writer killed during its work.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/registry_store.h"
#include "platform/text.h"
#include "test_env.h"

namespace qxml {
namespace {

// dir_ must come before env_, whose initialiser takes its path. Tests open the store only after
// the variable is set, so they work in the temporary folder.
class RegistryTest : public ::testing::Test {
 protected:
  qxml_test::TempDir dir_;
  qxml_test::ScopedEnv env_{"QXML_REGISTRY_DIR", dir_.path()};
};

TEST_F(RegistryTest, StoreFolderComesFromTheEnvironment) {
  EXPECT_EQ(RegistryDirectory(), dir_.path());
  qxml_test::TempDir cfg;
  qxml_test::ScopedEnv noOverride("QXML_REGISTRY_DIR", "");
  // With the override above hiding the fixture's folder, the path is built from this variable with
  // qxml-registry added.
  qxml_test::ScopedEnv xdg("XDG_CONFIG_HOME", cfg.path());
  EXPECT_EQ(RegistryDirectory(), cfg.path() + "/qxml-registry");
}

TEST_F(RegistryTest, OpenMissingKeyFailsCreateMakesParents) {
  RegKey k;
  // Open never makes a key; Create below makes the whole chain, so the parent Software\Morvane can
  // be opened afterwards.
  EXPECT_EQ(k.Open(RegRoot::kCurrentUser, u"Software\\Morvane"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(k.IsOpen());
  bool created = false;
  ASSERT_EQ(k.Create(RegRoot::kCurrentUser, u"Software\\Morvane\\Common\\QXML", &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  // Key names match without regard to case, so this finds the existing key and reports that
  // nothing was created.
  ASSERT_EQ(k.Create(RegRoot::kCurrentUser, u"software\\MORVANE\\common\\qxml", &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(k.Path(), u"Software\\Morvane\\Common\\QXML");  // the case it was created with
  RegKey parent;
  EXPECT_EQ(parent.Open(RegRoot::kCurrentUser, u"Software\\Morvane"), ERROR_SUCCESS);
  // The two roots are separate.
  EXPECT_EQ(parent.Open(RegRoot::kLocalMachine, u"Software\\Morvane"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DwordAndStringValues) {
  RegKey k;
  ASSERT_EQ(k.Create(RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"), ERROR_SUCCESS);
  ASSERT_EQ(k.SetDword(u"DumpMsg", 0xFFFFFFFFu), ERROR_SUCCESS);
  ASSERT_EQ(k.SetString(u"LastPath", u"C:\\Music\\\u00e9t\u00e9"), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // With no buffer the call gives only the type and the size in bytes.
  ASSERT_EQ(k.QueryValue(u"dumpmsg", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  DWORD v = 0;
  EXPECT_EQ(k.QueryDword(u"DUMPMSG", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 0xFFFFFFFFu);

  // REG_SZ keeps its terminator: 12 units + 1.
  ASSERT_EQ(k.QueryValue(u"LastPath", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 26u);
  BYTE small[4];
  DWORD room = sizeof small;
  // A buffer that is too small is an error, but the size still comes back as the 26 bytes needed,
  // so a caller can allocate and ask again.
  EXPECT_EQ(k.QueryValue(u"LastPath", &type, small, &room), ERROR_MORE_DATA);
  EXPECT_EQ(room, 26u);
  std::u16string s;
  EXPECT_EQ(k.QueryString(u"lastpath", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"C:\\Music\\\u00e9t\u00e9");

  // A DWORD read takes 4 bytes: a longer value does not fit, and a string
  // is not a string of a DWORD.
  v = 7;
  EXPECT_EQ(k.QueryDword(u"LastPath", &v), ERROR_MORE_DATA);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(k.QueryString(u"DumpMsg", &s), ERROR_UNSUPPORTED_TYPE);
  v = 7;
  EXPECT_EQ(k.QueryDword(u"Missing", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(v, 0u);

  // Replacing keeps the first spelling of the name.
  ASSERT_EQ(k.SetDword(u"DUMPMSG", 0), ERROR_SUCCESS);
  std::u16string name;
  ASSERT_EQ(k.EnumValue(0, &name, &type, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(name, u"DumpMsg");
  EXPECT_EQ(k.QueryDword(u"DumpMsg", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 0u);

  // After this only LastPath is left, which is the one value that QueryInfo counts below.
  EXPECT_EQ(k.DeleteValue(u"dumpMSG"), ERROR_SUCCESS);
  EXPECT_EQ(k.DeleteValue(u"DumpMsg"), ERROR_FILE_NOT_FOUND);
  DWORD nSub = 9, nVal = 9;
  EXPECT_EQ(k.QueryInfo(&nSub, &nVal), ERROR_SUCCESS);
  EXPECT_EQ(nSub, 0u);
  EXPECT_EQ(nVal, 1u);
}

// The store file is replaced only when a value really changes: a value
// set again to the same type and bytes keeps the file (its inode) as it is.
TEST_F(RegistryTest, SettingTheSameValueLeavesTheStoreAlone) {
  RegKey k;
  ASSERT_EQ(k.Create(RegRoot::kCurrentUser, u"Software\\Morvane"), ERROR_SUCCESS);
  ASSERT_EQ(k.SetDword(u"AutoScan", 1), ERROR_SUCCESS);
  ASSERT_EQ(k.SetString(u"LastPath", u"C:\\a"), ERROR_SUCCESS);
  const std::string store = dir_.path() + "/HKCU.store";
  // Gives 0 when the store can't be examined. The check on the first result rules that out, as two
  // zeros would otherwise pass for an unchanged file.
  auto inode = [&] {
    struct stat st {};
    return stat(store.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t before = inode();
  ASSERT_NE(before, ino_t{0});
  // The name differs in case from the stored one, which does not count as a change either.
  EXPECT_EQ(k.SetDword(u"autoscan", 1), ERROR_SUCCESS);
  EXPECT_EQ(k.SetString(u"LastPath", u"C:\\a"), ERROR_SUCCESS);
  EXPECT_EQ(inode(), before);
  // Same bytes of another type, and other bytes, are changes.
  const BYTE one[4] = {1, 0, 0, 0};
  // These are the little-endian bytes of the DWORD 1 already stored, so the type is the only
  // difference.
  EXPECT_EQ(k.SetValue(u"AutoScan", REG_BINARY, one, 4), ERROR_SUCCESS);
  const ino_t retyped = inode();
  EXPECT_NE(retyped, before);
  DWORD type = 0;
  ASSERT_EQ(k.QueryValue(u"AutoScan", &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(k.SetString(u"LastPath", u"C:\\b"), ERROR_SUCCESS);
  EXPECT_NE(inode(), retyped);
  std::u16string s;
  EXPECT_EQ(k.QueryString(u"LastPath", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"C:\\b");

  // Several values in one rewrite; an invalid one sets none of them.
  const ino_t single = inode();
  EXPECT_EQ(k.SetValues({RegValueData::String(u"LastPath", u"C:\\c"),
                         RegValueData::Dword(u"Finish", 1)}),
            ERROR_SUCCESS);
  EXPECT_NE(inode(), single);
  DWORD finish = 0;
  EXPECT_EQ(k.QueryDword(u"Finish", &finish), ERROR_SUCCESS);
  EXPECT_EQ(finish, 1u);
  EXPECT_EQ(k.QueryString(u"LastPath", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"C:\\c");
  const ino_t both = inode();
  EXPECT_EQ(k.SetValues({RegValueData::String(u"LastPath", u"C:\\c"),
                         RegValueData::Dword(u"Finish", 1)}),
            ERROR_SUCCESS);
  EXPECT_EQ(inode(), both);
  // The valid entry stands first on purpose. Finish still reads 1 afterwards, so the whole list is
  // checked before any of it is applied.
  EXPECT_EQ(k.SetValues({RegValueData::Dword(u"Finish", 2),
                         RegValueData::String(std::u16string(kRegMaxValueNameLength + 1, u'n'), u"")}),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(k.QueryDword(u"Finish", &finish), ERROR_SUCCESS);
  EXPECT_EQ(finish, 1u);
}

TEST_F(RegistryTest, ShortValueReadsZeroFilledAsDword) {
  RegKey k;
  ASSERT_EQ(k.Create(RegRoot::kCurrentUser, u"K"), ERROR_SUCCESS);
  // Read as a little-endian DWORD with the two missing high bytes as zero, 34 12 gives 0x1234.
  const BYTE two[2] = {0x34, 0x12};
  ASSERT_EQ(k.SetValue(u"B", REG_BINARY, two, 2), ERROR_SUCCESS);
  // A null pointer is accepted with size 0; the last check shows that it is refused with size 3.
  ASSERT_EQ(k.SetValue(u"Empty", REG_SZ, nullptr, 0), ERROR_SUCCESS);
  DWORD v = 0;
  EXPECT_EQ(k.QueryDword(u"B", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 0x1234u);
  std::u16string s = u"x";
  EXPECT_EQ(k.QueryString(u"Empty", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"");
  EXPECT_EQ(k.SetValue(u"Bad", REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrder) {
  RegKey scan;
  ASSERT_EQ(scan.Create(RegRoot::kCurrentUser, u"App\\Scan\\Music"), ERROR_SUCCESS);
  // Created out of order. The names sort as text and not as numbers, so "10" comes before "2".
  for (const char16_t* n : {u"2", u"10", u"1", u"b", u"A"}) {
    RegKey sub;
    ASSERT_EQ(sub.Create(RegRoot::kCurrentUser, std::u16string(u"App\\Scan\\Music\\") + n), ERROR_SUCCESS);
  }
  std::vector<std::u16string> names;
  std::u16string name;
  DWORD i = 0;
  // Leaves i at the number of subkeys, 5, which is the first index that has none.
  for (; scan.EnumKey(i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(scan.EnumKey(i, &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"1", u"10", u"2", u"A", u"b"}));
  DWORD nSub = 0;
  EXPECT_EQ(scan.QueryInfo(&nSub, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(nSub, 5u);
}

TEST_F(RegistryTest, DeleteKeysAndDeletedHandles) {
  RegKey root, leaf;
  ASSERT_EQ(root.Create(RegRoot::kCurrentUser, u"App"), ERROR_SUCCESS);
  ASSERT_EQ(leaf.Create(RegRoot::kCurrentUser, u"App\\Scan\\Music\\1"), ERROR_SUCCESS);
  ASSERT_EQ(leaf.SetDword(u"Finish", 1), ERROR_SUCCESS);
  // DeleteSubKey removes only a key without subkeys, but it accepts a path of several levels, as
  // the third call shows. DeleteTree is the call that takes a whole branch.
  EXPECT_EQ(root.DeleteSubKey(u"Scan"), ERROR_ACCESS_DENIED);  // has subkeys
  EXPECT_EQ(root.DeleteSubKey(u"Nope"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(root.DeleteSubKey(u"scan\\music\\1"), ERROR_SUCCESS);
  DWORD v = 0;
  // An open handle does not keep its key alive: reads and writes through it report
  // ERROR_KEY_DELETED until Create or Open points it at a key again.
  EXPECT_EQ(leaf.QueryDword(u"Finish", &v), ERROR_KEY_DELETED);
  EXPECT_EQ(leaf.SetDword(u"Finish", 1), ERROR_KEY_DELETED);
  ASSERT_EQ(leaf.Create(RegRoot::kCurrentUser, u"App\\Scan\\Video\\1"), ERROR_SUCCESS);
  // Takes Scan with everything below it, here Music and Video\1, and leaves App itself in place.
  EXPECT_EQ(root.DeleteTree(u"Scan"), ERROR_SUCCESS);
  RegKey probe;
  EXPECT_EQ(probe.Open(RegRoot::kCurrentUser, u"App\\Scan"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(probe.Open(RegRoot::kCurrentUser, u"App"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, OddNamesSurviveTheStore) {
  RegKey k;
  ASSERT_EQ(k.Create(RegRoot::kCurrentUser, u"A key\\with%percent"), ERROR_SUCCESS);
  // The store is text with one entry per line and blanks between fields, so a blank or newline in
  // a name has to be encoded to come back intact.
  const std::u16string odd = u"name with blanks % and\nnewline";
  ASSERT_EQ(k.SetString(odd, u"v"), ERROR_SUCCESS);
  ASSERT_EQ(k.SetString(u"", u"default"), ERROR_SUCCESS);
  // A second handle, opened with other case, has to find the values by the names that were stored.
  RegKey again;
  ASSERT_EQ(again.Open(RegRoot::kCurrentUser, u"a KEY\\WITH%PERCENT"), ERROR_SUCCESS);
  std::u16string s;
  EXPECT_EQ(again.QueryString(odd, &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"v");
  EXPECT_EQ(again.QueryString(u"", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"default");
  // A key name of 256 units is too long and is refused as a bad parameter.
  EXPECT_EQ(k.Create(RegRoot::kCurrentUser, std::u16string(256, u'x')), ERROR_INVALID_PARAMETER);
}

TEST(RegistryStoreTest, IncompleteOrGarbledStoreIsRefused) {
  regstore::Node root;
  auto child = std::make_unique<regstore::Node>();
  child->name = u"K";
  child->AddValue(regstore::Value{u"V", REG_DWORD, {1, 0, 0, 0}});
  // The tree is built by hand, so the map key must be the folded name that lookups use: FindChild
  // with a lower-case k finds the entry K.
  root.subkeys[u"K"] = std::move(child);
  const std::string text = regstore::Serialize(root);
  regstore::Node back;
  ASSERT_EQ(regstore::Deserialize(text, &back), ERROR_SUCCESS);
  ASSERT_NE(back.FindChild(u"k"), nullptr);
  EXPECT_EQ(back.FindChild(u"k")->FindValue(u"v")->data, (std::vector<BYTE>{1, 0, 0, 0}));
  // The first text loses exactly its last four characters, "END" and the newline, so a store cut
  // at a line boundary is noticed too. In the odd hex case, four bytes need eight digits and only
  // seven are there.
  const std::string bad[] = {
      text.substr(0, text.size() - 4),  // no END line
      text.substr(0, text.size() / 2),  // cut in the middle
      "",
      "QXMLREG 1\nV :x 4 01000000\nEND\n",  // a value before any key
      "QXMLREG 1\nK :a\nV :x 4 0100000\nEND\n",  // odd hex
      "QXMLREG 2\nEND\n",
  };
  for (const auto& b : bad) EXPECT_EQ(regstore::Deserialize(b, &back), ERROR_REGISTRY_CORRUPT) << b;
}

// Within the lazy-sync interval a write is not synced; the synced store is
// kept as .bak until the next synced write, and a store damaged as a power
// loss can leave it (empty, or cut before its end) reads as that copy.
TEST_F(RegistryTest, UnsyncedWritesKeepTheLastSyncedStoreForADamagedOne) {
  // The interval is shared by the whole process. The destructor sets 2000 ms even when a failed
  // ASSERT leaves the test early, so the one hour set here does not reach later tests.
  struct Interval {
    explicit Interval(std::chrono::milliseconds ms) { regstore::SetLazySyncInterval(ms); }
    ~Interval() { regstore::SetLazySyncInterval(std::chrono::milliseconds(2000)); }
  } lazy(std::chrono::hours(1));
  const std::string store = dir_.path() + "/HKCU.store";
  const std::string backup = store + ".bak";
  auto exists = [](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
  // Opens the key afresh on each call, so it reads what is in the store now. The result -1 stands
  // for a missing key, a missing value or a refused store, none of which the small test values can
  // be mistaken for.
  auto value = [] {
    RegKey k;
    DWORD v = 0;
    if (k.Open(RegRoot::kCurrentUser, u"Software\\Lazy") != ERROR_SUCCESS ||
        k.QueryDword(u"V", &v) != ERROR_SUCCESS) {
      return -1;
    }
    return static_cast<int>(v);
  };
  RegKey k;
  ASSERT_EQ(k.Create(RegRoot::kCurrentUser, u"Software\\Lazy"), ERROR_SUCCESS);  // synced
  // The synced store made by Create holds the key without V. This write is not synced, so that
  // store is set aside as .bak, and the next write leaves the copy as it is.
  ASSERT_EQ(k.SetDword(u"V", 1), ERROR_SUCCESS);
  EXPECT_TRUE(exists(backup));
  ASSERT_EQ(k.SetDword(u"V", 2), ERROR_SUCCESS);
  EXPECT_EQ(value(), 2);

  const struct {
    const char* what;
    std::string text;
  } damaged[] = {{"empty", ""}, {"cut", "QXMLREG 1\nK :Software\n"}, {"garbage", "\x01\x02"}};
  // Each round starts from the same copy: the mending write is not synced, so .bak still has no V
  // and the next damaged store reads as -1 again.
  for (const auto& d : damaged) {
    qxml_test::WriteTextFile(store, d.text);
    // The synced copy holds the key without its value.
    EXPECT_EQ(value(), -1) << d.what;
    RegKey again;
    EXPECT_EQ(again.Open(RegRoot::kCurrentUser, u"Software\\Lazy"), ERROR_SUCCESS) << d.what;
    // A write mends the store from the copy.
    ASSERT_EQ(again.SetDword(u"V", 3), ERROR_SUCCESS) << d.what;
    EXPECT_EQ(value(), 3) << d.what;
  }

  // A synced write drops the copy; a store and copy both damaged stay refused.
  regstore::SetLazySyncInterval(std::chrono::milliseconds(0));
  ASSERT_EQ(k.SetDword(u"V", 4), ERROR_SUCCESS);
  EXPECT_FALSE(exists(backup));
  EXPECT_EQ(value(), 4);
  regstore::SetLazySyncInterval(std::chrono::hours(1));
  ASSERT_EQ(k.SetDword(u"V", 5), ERROR_SUCCESS);  // the first write of the interval: synced
  // Falls within the interval, so the store with V = 5 is kept as .bak. Both files then exist and
  // can be damaged.
  ASSERT_EQ(k.SetDword(u"V", 6), ERROR_SUCCESS);
  qxml_test::WriteTextFile(store, "x");
  qxml_test::WriteTextFile(backup, "y");
  RegKey broken;
  EXPECT_EQ(broken.Open(RegRoot::kCurrentUser, u"Software\\Lazy"), ERROR_REGISTRY_CORRUPT);

  // A store removed on purpose is empty, whatever copy is left beside it,
  // and its next write (synced) takes the copy away.
  ASSERT_EQ(unlink(store.c_str()), 0);
  EXPECT_EQ(value(), -1);
  RegKey fresh;
  ASSERT_EQ(fresh.Create(RegRoot::kCurrentUser, u"Software\\Lazy"), ERROR_SUCCESS);
  EXPECT_FALSE(exists(backup));
  EXPECT_EQ(value(), -1);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerProcess = 1000;
  pid_t kids[2];
  for (int p = 0; p < 2; ++p) {
    // Each child makes 1000 separate changes to one shared file. If a process could replace the
    // store from a stale reading, the other's values would vanish and the total would fall short
    // of 2000.
    kids[p] = fork();
    ASSERT_GE(kids[p], 0);
    if (kids[p] == 0) {
      RegKey k;
      // The exit status tells the parent which step failed: 2 for the key, 3 for a value. _exit
      // keeps the child out of the rest of the test program.
      if (k.Create(RegRoot::kCurrentUser, u"Software\\Test") != ERROR_SUCCESS) _exit(2);
      for (int i = 0; i < kPerProcess; ++i) {
        const std::u16string name = Utf8ToUtf16("p" + std::to_string(p) + "_" + std::to_string(i));
        if (k.SetDword(name, static_cast<DWORD>(i)) != ERROR_SUCCESS) _exit(3);
      }
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  RegKey k;
  ASSERT_EQ(k.Open(RegRoot::kCurrentUser, u"Software\\Test"), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(k.QueryInfo(nullptr, &values), ERROR_SUCCESS);
  EXPECT_EQ(values, 2u * kPerProcess);
  for (int p = 0; p < 2; ++p) {
    // Samples every 97th value, 0 to 970, which makes 11 reads per process; the count above
    // already covers the rest.
    for (int i = 0; i < kPerProcess; i += 97) {
      DWORD v = 0;
      EXPECT_EQ(k.QueryDword(Utf8ToUtf16("p" + std::to_string(p) + "_" + std::to_string(i)), &v),
                ERROR_SUCCESS);
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
}

TEST_F(RegistryTest, KillDuringWritesLeavesReadableStore) {
  for (int round = 0; round < 5; ++round) {
    // The child reports its first finished write through the pipe, so the
    // kill lands among writes however slowly the child starts (sanitizers).
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      close(ready[0]);
      RegKey k;
      if (k.Create(RegRoot::kCurrentUser, u"Software\\Kill") != ERROR_SUCCESS) _exit(2);
      for (int i = 0;; ++i) {
        // Killed in the middle of a write: whether one fails does not matter.
        (void)k.SetString(u"v" + Utf8ToUtf16(std::to_string(i % 50)), std::u16string(200, u'x'));
        if (i == 0 && write(ready[1], "1", 1) != 1) _exit(3);
      }
    }
    // The parent must close its own copy of the write end. Then a child that dies before writing
    // ends the poll with a hang-up and no POLLIN, and started is false without the full 30 seconds
    // passing.
    close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    const bool started = poll(&pfd, 1, 30000) == 1 && (pfd.revents & POLLIN) != 0;
    close(ready[0]);
    // The delay grows with the round, 2, 17, 32, 47 and 62 ms, so the kill comes at different
    // points of the child's work.
    usleep(2000 + round * 15000);
    ASSERT_EQ(kill(kid, SIGKILL), 0);
    int status = 0;
    // The child is killed and collected before started is checked, so a failure there leaves no
    // process running.
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(started) << "the writer did not write within 30 s";
    RegKey k;
    ASSERT_EQ(k.Open(RegRoot::kCurrentUser, u"Software\\Kill"), ERROR_SUCCESS) << round;
    DWORD values = 0;
    EXPECT_EQ(k.QueryInfo(nullptr, &values), ERROR_SUCCESS);
    // The child reported a finished write before the kill, so at least that value must be there.
    EXPECT_GT(values, 0u);
    // And the store still takes writes.
    EXPECT_EQ(k.SetDword(u"after", 1), ERROR_SUCCESS);
  }
}

}  // namespace
}  // namespace qxml
