// What the component tests share: the started module (storage, session list, "Default") around each
// test, the system code page the benchmark's names are cut in, and a benchmark table made the way the
// window makes it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/sys/CodePage.h"

class MdbComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetSystemCodePage(936);
    MdbComponentsStartup();
    Owner = std::make_unique<TComponent>(nullptr);
  }
  void TearDown() override {
    Owner.reset();
    MdbComponentsShutdown();
  }

  // A closed table of the benchmark schema, created in the memory database.
  TMdbTable* NewBenchmarkTable(const String& Name) {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(Name);
    AddBenchmarkSchema(T->FieldDefs());
    T->CreateTable();
    return T;
  }

  std::unique_ptr<TComponent> Owner;
};

// The native error code of an EMdbException raised by Body; -1 when it raised nothing else.
template <class F>
int MdbErrorOf(F&& Body) {
  try {
    Body();
  } catch (const EMdbException& E) {
    return E.NativeError;
  }
  return -1;
}

// The message of the exception Body raised; empty when none.
template <class F>
std::string MessageOf(F&& Body) {
  try {
    Body();
  } catch (const Exception& E) {
    return StringToUTF8(E.Message());
  }
  return std::string();
}
