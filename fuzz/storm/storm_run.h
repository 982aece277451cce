// Runs one API-storm program against the module through its boundary, as a host does:
// Dll_Startup with a fresh core (or none), the service found under "prop_interface", its query
// channel made by CreateQueryInfo, its handler given host events; Dll_Shutdown at the end.
//
// The steps run in phases: a lifecycle step ends one. Within a phase the three host threads and
// the channel's thread run their steps at once; once all are done (the host threads still
// serving their listeners' requests until then), the lifecycle step runs on the main thread, and
// after every Dll_Shutdown the module must have stopped every thread it started, destroyed its
// channel and let go of every core (a later call into one breaks the invariant). The invariants
// themselves are checked where they can break (storm_checks.h, storm_ledger.h, storm_tasks.h,
// storm_host.h); a broken one ends the process with a report.
//
// One run at a time per process (the host libraries' hooks point at it); the main thread only.
#pragma once

#include "fuzz/storm/storm_program.h"

namespace storm {

// Once per process: quiet host libraries, the signed-in user, the channel factory, the watchdog.
void PrepareProcess();

void RunProgram(const Program& program);

}  // namespace storm
