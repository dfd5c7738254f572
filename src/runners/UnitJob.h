// UnitJob: one unit's work for the production station and the command-line loader, a plain
// value taken once when the work is planned. Nothing a front end does afterwards reaches it.
//
//   front end -> TUnitJob -> TUnitRunner (a thread, a link pinned to the unit's address and a
//   loader session of its own) -> the same send, verify, start/stop and dump sequences as the
//   window's -> TUnitRecord
#pragma once

#include "LoaderSession.h"

#include <QString>

#include <cstdint>
#include <functional>

enum class TUnitOperation { Info, Send, Verify, StartPlc, StopPlc, DumpKernel, DumpProgram };

// A unit as discovery found it. Fresh units all answer to NAD -1, so the address tells
// them apart.
struct TUnitAddress {
    QString IP;
    int32_t Nad = -1;
};

// Whether a unit holding the serial number held (-1: none) may be reworked: empty when it
// may, else why not in words. Called on the runner's thread, after the unit was read.
using TReworkCheck = std::function<QString(int32_t held)>;

struct TUnitJob {
    TUnitAddress Unit;
    TUnitOperation Operation = TUnitOperation::Info;
    TJob What;              // what the unit is to get, for send and verify
    TLoadedImages Images;   // the job's files as loaded
    QString DumpPath;       // where a dump is written
    TLinkOptions Link;
    QString ProductionLogPath;
    QString Recipe;     // the name of the recipe the job came from; empty: none
    QString Operator;   // who runs the station (OperatorName); empty: not given
    QString Position;   // the fixture position of the unit's address; empty: no positions file
    // Set: a send that finishes the unit under the serial number it holds (a rework), once
    // this says it may; no number is taken or written. None: no rework.
    TReworkCheck Rework;
};
