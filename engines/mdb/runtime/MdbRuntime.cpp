/*
 * Starting the unit acquires the memory manager, hashes reserved words, fills table operation
 * names and sets up the temp directory; shutting it down only releases the memory manager.
 */
#include "engines/mdb/runtime/MdbRuntime.h"

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "platform/rtl/Init.h"

void MdbRuntimeStartup() {
  AcquireMemoryManager();
  HashReservedWords();
  InitTableOperationNames();
  InitTempDirectory();
}

void MdbRuntimeShutdown() { ReleaseMemoryManager(); }

void RegisterMdbRuntimeUnit(TUnitList& Units) { Units.Add({"MdbRuntime", &MdbRuntimeStartup, &MdbRuntimeShutdown}); }
