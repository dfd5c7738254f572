// Rework: a unit left holding its serial number by a send that was interrupted or failed
// after the number went in (its kernel area erased, say), or by a run cut off before its
// record came (a kill, a power cut), is finished under that number, taking no new one.
// Whether a unit may be is decided here, from what the record store knows of its number, and
// nowhere else.
#pragma once

#include "UnitRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A rework under way, as the store holds its claim of the number: one rework of a unit at a
// time, whichever station or process runs it.
struct TReworkClaim {
    QString Station;
    QString Operator;
    QString Unit;   // the unit's address
    QDateTime Since;
    int LapseS = 0;   // a claim its run stops renewing (the run cut off) lapses after this
};

// What the record store knows of a serial number.
struct TReworkFacts {
    QList<TUnitRecord> Records;   // every record of the number (that holds it or took it), oldest first
    // Who gave the number and when, as the ledger says it ("by series s at line-1, 2026-..."); empty:
    // the store never gave it.
    QString Given = QString();
    std::optional<TReworkClaim> InFlight = std::nullopt;   // another rework of it, under way
    std::optional<TReworkClaim> Lapsed = std::nullopt;     // a rework of it whose run was cut off
};

// Why the unit holding held (-1: none, a fresh unit) may not be reworked, in words; empty
// when it may. A unit whose number has an ok record is never reworked, nor one another rework
// has claimed; nor one whose number neither the records nor the ledger know, or whose records
// never wrote it. A number the ledger gave with no record of a unit came from a run cut off
// before its record: its unit may be reworked.
QString ReworkRefusal(int32_t held, const TReworkFacts& facts);
// What the operator should know of a rework that may go ahead, in words: a run cut off before
// its record, a rework of the unit cut off; empty: nothing.
QString ReworkNote(int32_t held, const TReworkFacts& facts);
