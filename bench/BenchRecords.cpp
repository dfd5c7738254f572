/*
 * Builds the one successful unit record that every benchmark writes; calls differ only in serial
 * number and start time, so all other fields match across records.
 */
#include "BenchRecords.h"

TUnitRecord BenchUnit(int32_t serial, const QDateTime& started)
{
    TUnitRecord unit;
    unit.IP = QStringLiteral("127.0.0.2");
    unit.Platform = QStringLiteral("Orvel/ARM");
    unit.KernelVersion = QStringLiteral("3.1.7");
    unit.KernelFile = QStringLiteral("kernel.bin");
    unit.ProgramFile = QStringLiteral("program.bin");
    // Sixty-four characters, the length of a SHA-256 digest written in hex.
    unit.KernelSha256 = unit.ProgramSha256 = QString(64, u'a');
    unit.SettingsWritten = true;
    unit.SerialStep = unit.KernelStep = unit.ProgramStep = TStepResult::Ok;
    // One value fills all three serial fields.
    unit.Serial = unit.SerialTaken = unit.NadAfter = serial;
    unit.Started = started;
    unit.Ended = started.addMSecs(2500);
    unit.Requests = 300;
    unit.Outcome = TUnitOutcome::Succeeded;
    unit.Message = QStringLiteral("sent successfully");
    return unit;
}
