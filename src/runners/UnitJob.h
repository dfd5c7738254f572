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
#include <memory>

enum class TUnitOperation { Info, Send, Verify, StartPlc, StopPlc, DumpKernel, DumpProgram };

// A unit as discovery found it. Fresh units all answer to NAD -1, so the address tells
// them apart.
struct TUnitAddress {
    QString IP;
    int32_t Nad = -1;
};

// Whether a unit may be reworked (finished under the serial number it holds), asked of the
// line's records. Safe on any thread.
class TReworkGate {
public:
    virtual ~TReworkGate() = default;
    // Why the unit holding held (-1: none) may not be reworked, in words; empty when it may.
    // Takes nothing: asked before a unit is taken.
    virtual QString Refusal(int32_t held) = 0;
    // The same, asked on the runner's thread once the unit was read and before anything is
    // written into it: when it may, the number is this run's to rework until the rework's
    // record is kept, and every other rework of it is refused meanwhile. note: what the
    // operator should know of what the rework finishes (a run cut off), in words; empty: nothing.
    virtual QString Claim(int32_t held, const QString& unit, QString& note) = 0;
};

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
    std::shared_ptr<TReworkGate> Rework;
};
