// The COM entry points and the class factory, called in-process.
#include "server/class_factory.h"

#include <gtest/gtest.h>

#include "library_test_env.h"
#include "qxml/media_library.h"
#include "server/media_library.h"

namespace {

// {00000000-1111-2222-3333-444455556666}: served by nobody.
constexpr GUID kOtherGuid = {0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
void* const kGarbage = reinterpret_cast<void*>(0x1234);

int32_t LiveObjects() { return qxml::g_liveObjectCount.load(); }

class ClassFactoryTest : public qxml_test::LibraryTest {};

TEST_F(ClassFactoryTest, DllGetClassObjectResults) {
  struct Case {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT hr;
  } cases[] = {
      {"class factory", &CLSID_MediaLibrary, &IID_IClassFactory, S_OK},
      {"unknown", &CLSID_MediaLibrary, &IID_IUnknown, S_OK},
      {"other class", &kOtherGuid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      // The interface is tested before the class id.
      {"agent from the entry", &CLSID_MediaLibrary, &IID_IAgent, E_NOINTERFACE},
      {"other class and interface", &kOtherGuid, &kOtherGuid, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    void* ppv = kGarbage;
    EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, &ppv), c.hr) << c.what;
    if (SUCCEEDED(c.hr)) {
      ASSERT_NE(ppv, nullptr) << c.what;
      EXPECT_EQ(static_cast<IUnknown*>(ppv)->Release(), 0u) << c.what;
    } else {
      EXPECT_EQ(ppv, nullptr) << c.what;
    }
  }
  EXPECT_EQ(DllGetClassObject(CLSID_MediaLibrary, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ClassFactoryTest, CanUnloadFollowsFactoriesAndLocks) {
  ASSERT_EQ(LiveObjects(), 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_MediaLibrary, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  // The lock alone keeps the module.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(DllGetClassObject(CLSID_MediaLibrary, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // An unlock without a lock takes the count below 0, which counts as
  // unlocked.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(qxml::g_serverLockCount.load(), -1);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  qxml::g_serverLockCount.store(0);
}

TEST_F(ClassFactoryTest, FactoryQueryInterface) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_MediaLibrary, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  void* ppv = kGarbage;
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &ppv), S_OK);
  EXPECT_EQ(ppv, factory);
  factory->Release();
  ppv = kGarbage;
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, &ppv), S_OK);
  EXPECT_EQ(ppv, factory);
  factory->Release();
  ppv = kGarbage;
  EXPECT_EQ(factory->QueryInterface(IID_IAgent, &ppv), E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassFactoryTest, CreateInstanceResults) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_MediaLibrary, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  const int32_t before = LiveObjects();

  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IAgent, nullptr), E_POINTER);

  // An IID the object does not serve: the fresh object is destroyed again.
  void* ppv = kGarbage;
  EXPECT_EQ(factory->CreateInstance(nullptr, kOtherGuid, &ppv), E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_EQ(LiveObjects(), before);

  // An outer unknown may only ask for IID_IUnknown; nothing is created.
  IUnknown* outer = factory;  // any IUnknown will do: it is never called
  ppv = kGarbage;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IAgent, &ppv), E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_EQ(LiveObjects(), before);

  // With IID_IUnknown it gets the inner non-delegating face.
  ppv = nullptr;
  ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, &ppv), S_OK);
  auto* inner = static_cast<IUnknown*>(ppv);
  EXPECT_EQ(LiveObjects(), before + 1);
  // The faces of an aggregated object count on the outer unknown (here the
  // factory): the inner object's own count stays 1.
  void* agent = nullptr;
  EXPECT_EQ(inner->QueryInterface(IID_IAgent, &agent), S_OK);
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(static_cast<IAgent*>(agent)->AddRef(), 3u);  // the factory's count
  EXPECT_EQ(static_cast<IAgent*>(agent)->Release(), 2u);
  EXPECT_EQ(static_cast<IAgent*>(agent)->Release(), 1u);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(LiveObjects(), before);

  // Plain creation: one reference, released to 0.
  IAgent* lib = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAgent, reinterpret_cast<void**>(&lib)), S_OK);
  EXPECT_EQ(lib->Release(), 0u);
  EXPECT_EQ(LiveObjects(), before);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassFactoryTest, FreshObjectCounts) {
  HRESULT hr = E_FAIL;
  CUnknown* obj = CMediaLibrary::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->NonDelegatingAddRef(), 1u);
  EXPECT_EQ(obj->NonDelegatingAddRef(), 2u);
  EXPECT_EQ(obj->NonDelegatingRelease(), 1u);
  EXPECT_EQ(obj->NonDelegatingRelease(), 0u);
  EXPECT_EQ(LiveObjects(), 0);
}

TEST(ClassTableTest, OneEntry) {
  ASSERT_EQ(qxml::g_cTemplates, 1);
  EXPECT_EQ(std::u16string(qxml::g_Templates[0].name), u"Morvane MediaLibrary");
  EXPECT_EQ(*qxml::g_Templates[0].clsid, CLSID_MediaLibrary);
  EXPECT_EQ(qxml::g_Templates[0].init, nullptr);
  qxml::InitFactoryTemplates(TRUE);  // no init routine: nothing happens
}

}  // namespace
