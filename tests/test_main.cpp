// main() of every unit-test binary. Before any test runs it points the
// registry, the runtime folder and the XDG folders into the build tree
// (unless the caller already set them), so no test touches the user's own
// settings or catalogue.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QXML_TEST_BUILD_DIR", QXML_TEST_BUILD_DIR_DEFAULT, 0);
  setenv("QXML_TEST_SOURCE_DIR", QXML_TEST_SOURCE_DIR_DEFAULT, 0);
  setenv("QXML_REGISTRY_DIR", QXML_TEST_HOME_DEFAULT "/registry", 0);
  setenv("QXML_RUNTIME_DIR", QXML_TEST_HOME_DEFAULT "/run", 0);
  setenv("XDG_CONFIG_HOME", QXML_TEST_HOME_DEFAULT "/config", 0);
  setenv("XDG_DATA_HOME", QXML_TEST_HOME_DEFAULT "/data", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
