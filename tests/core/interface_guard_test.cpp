// The guard at the interface boundary: what an exception thrown by a body
// becomes, and that the result of a body that does not throw passes through.
#include "core/interface_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/debug_log.h"
#include "platform/registry.h"
#include "platform/test_env.h"

namespace qxml_test {
namespace {

// Runs bodies that throw, or do not, through GuardedCall, GuardedCallOr and GuardedCallVoid and
// checks the result and the log line. Raise turns a Throw value into the exception, and each row
// of kCases pairs it with the expected outcome. The fixture gives every test its own registry and
// log file and turns logging on before the body runs.
enum class Throw { kNothing, kBadAlloc, kLengthError, kInt };

void Raise(Throw what) {
  switch (what) {
    case Throw::kNothing: return;
    case Throw::kBadAlloc: throw std::bad_alloc();
    case Throw::kLengthError: throw std::length_error("too long");
    // Not derived from std::exception, so a guard that caught only that type would let it through.
    case Throw::kInt: throw 7;
  }
}

struct Case {
  Throw what;
  HRESULT hr;         // GuardedCall
  int orValue;        // GuardedCallOr with -1 as the failure value
  const char* logged; // the log line's text, "" for none
};

// S_FALSE and 42 differ from what a guard returns on failure, so they show that the body's own
// result came back. Only bad_alloc has a code and a text of its own.
const Case kCases[] = {
    {Throw::kNothing, S_FALSE, 42, ""},
    {Throw::kBadAlloc, E_OUTOFMEMORY, -1, "[QXMediaLibrary][Method] out of memory"},
    {Throw::kLengthError, E_FAIL, -1, "[QXMediaLibrary][Method] unexpected failure"},
    {Throw::kInt, E_FAIL, -1, "[QXMediaLibrary][Method] unexpected failure"},
};

class InterfaceGuardTest : public ::testing::TestWithParam<Case> {
 protected:
  // Members are built before this body runs, so the key already goes to the test's own registry
  // folder.
  InterfaceGuardTest() {
    qxml::RegKey key;
    EXPECT_EQ(key.Create(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
              qxml::ERROR_SUCCESS);
    EXPECT_EQ(key.SetDword(u"DumpMsg", 1), qxml::ERROR_SUCCESS);
    // Makes the switches be read again, now with the DumpMsg value just written.
    qxml::ResetDebugSwitchesForTest();
  }
  ~InterfaceGuardTest() override {
    qxml::RegKey key;
    EXPECT_EQ(key.Open(qxml::RegRoot::kLocalMachine, u"Software\\Morvane\\Common\\QXML"),
              qxml::ERROR_SUCCESS);
    EXPECT_EQ(key.SetDword(u"DumpMsg", 0), qxml::ERROR_SUCCESS);
    qxml::ResetDebugSwitchesForTest();
  }
  std::string Log() const { return ReadTextFile(dir_ / "debug.log"); }

  // Declared first because both environment settings use its path; it is also destroyed last.
  TempDir dir_;
  ScopedEnv registry_{"QXML_REGISTRY_DIR", dir_ / "registry"};
  ScopedEnv log_{"QXML_DEBUG_LOG", dir_ / "debug.log"};
};

TEST_P(InterfaceGuardTest, HResultBody) {
  const Case& c = GetParam();
  EXPECT_EQ(qxml::GuardedCall(u"Method", [&]() -> HRESULT {
              Raise(c.what);
              return S_FALSE;
            }),
            c.hr);
  if (*c.logged == 0) {
    // Compares the whole log, so a body that does not throw must write nothing at all.
    EXPECT_EQ(Log(), "");
  } else {
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
  }
}

TEST_P(InterfaceGuardTest, OtherResultAndVoidBodies) {
  const Case& c = GetParam();
  EXPECT_EQ(qxml::GuardedCallOr(u"Method", -1, [&] {
              Raise(c.what);
              return 42;
            }),
            c.orValue);
  bool ran = false;
  qxml::GuardedCallVoid(u"Method", [&] {
    // Set before the throw, so it proves that the body was entered in every case.
    ran = true;
    Raise(c.what);
  });
  EXPECT_TRUE(ran);
  if (*c.logged != 0) {
    // One line from each of the two calls.
    const std::string log = Log();
    const size_t first = log.find(c.logged);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(c.logged, first + 1), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Exceptions, InterfaceGuardTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace qxml_test
