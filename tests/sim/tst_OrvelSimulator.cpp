// Simulated controllers: what a controller answers (addressing, flash, modes, refusals),
// what reaches a raw loopback client (unicast, broadcast, each fault trigger, latency and
// the order of replies, units added while running), the simulator on a thread of its own,
// the sample images and the orvel-sim executable.
#include "OrvelSimulator.h"
#include "SampleImages.h"
#include "SimulatorThread.h"
#include "TestPrinters.h"

#include "ControllerInfo.h"
#include "hCodeMemory.h"
#include "uABus.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ::PrintTo;   // table rows print as their names

// Serial of a fresh unit and the NAD it answers. A unit built with a serial does not answer it,
// and one given its serial through block 4 keeps answering it until Restart.
constexpr uint32_t Unassigned = 0xFFFFFFFF;
// So a broken simulator fails a test after five seconds instead of hanging it.
constexpr int WaitBound = 5000;   // ms; only ever reached when something is broken

// Builds one command frame addressed to nad. BuildFrame is handed the arguments variable itself,
// and that variable is what comes back, so the bytes returned are what BuildFrame leaves in it.
// The source defaults to HostNad, which the unit puts back as its reply's destination; SimLatency
// passes its own source per command to tell replies apart.
QByteArray Command(uint32_t nad, uint8_t code, QByteArray arguments = {}, uint16_t password = 0,
                   uint32_t source = HostNad)
{
    BuildFrame(source, nad, code, arguments, password);
    return arguments;
}

// Block-addressed arguments: a little-endian block number (address / 256) and byte count, then the
// data. Block(4, 24) gives 04 00 18 00 with no data, a read of the 24-byte loader record. The
// count is not taken from data, so a mismatch can be built on purpose, as the WriteCountMismatch
// row does with count 4 and 2 data bytes.
QByteArray Block(uint16_t block, uint16_t count, const QByteArray& data = {})
{
    QByteArray arguments(4, '\0');
    qToLittleEndian<uint16_t>(block, arguments.data());
    qToLittleEndian<uint16_t>(count, arguments.data() + 2);
    return arguments + data;
}

// What a controller answers to one command, decoded; Answered false when it stays silent.
struct TAnswer {
    bool Answered = false;
    // The replying unit's NAD: its serial, or Unassigned for a fresh unit, also when the command
    // was sent to an alias or to discovery.
    uint32_t Source = 0;
    // Copied from the command's source, HostNad unless Command was given another.
    uint32_t Destination = 0;
    // 1 is what every accepted command gets in these tests; other values are refusals or forced
    // fault codes.
    uint8_t Code = 0;
    // Raw bytes; the parsed frame holds its data as hex, decoded in Ask.
    QByteArray Data;
};

// Sends one command straight to the unit's Answer, with no network in between, and decodes the
// reply. An empty reply, one ParseFrame rejects, or hex left in text after parsing all give the
// default TAnswer with Answered false. So a reply must be exactly one frame to count.
TAnswer Ask(TSimController& unit, uint32_t nad, uint8_t code, const QByteArray& arguments = {}, uint16_t password = 0)
{
    QByteArray text = BytesToHex(unit.Answer(Command(nad, code, arguments, password)));
    TParsedFrame frame;
    if (text.isEmpty() || !ParseFrame(text, frame) || !text.isEmpty())
        return {};
    return {true, frame.Source, frame.Destination, frame.ReplyCode, QByteArray::fromHex(frame.Data)};
}

// Writes an image as the send does: 256-byte blocks from its address.
void WriteImage(TSimController& unit, uint32_t address, const QByteArray& image)
{
    // Example: a 600-byte image at a block-aligned address goes out as 256, 256 and 88 bytes to
    // blocks b, b + 1 and b + 2. The ASSERT only leaves this helper on a refused write; the
    // calling test goes on and fails at its next check.
    for (int at = 0; at < image.size(); at += 256) {
        const QByteArray part = image.mid(at, 256);
        ASSERT_EQ(Ask(unit, unit.Serial(), CmdWriteBlock,
                      Block(uint16_t((address + at) / 256), uint16_t(part.size()), part))
                      .Code,
                  1);
    }
}

// Every other config field keeps its default, which the tests treat as an erased unit in its
// loader without an alias. Major 3 is the ARM platform and 2 XA, as SimModes names them.
TSimControllerConfig Unit(uint32_t serial, uint16_t loaderMajor = 3)
{
    TSimControllerConfig config;
    config.Serial = serial;
    config.LoaderMajor = loaderMajor;
    return config;
}

// A unit that holds a valid kernel and a sealed program, stopped.
TSimControllerConfig FullUnit(uint32_t serial)
{
    TSimControllerConfig config = Unit(serial);
    config.Kernel = SampleKernel(3);
    // false marks the program as not XA, matching the ARM kernel and the loader major 3 that Unit
    // sets.
    config.Program = SealedProgram(SampleProgram(), false);
    return config;
}

// ---- addressing ----

struct TAddressCase {
    const char* Name;
    uint32_t Serial;
    // 0 leaves the unit without an alias, so NAD 7 goes unanswered in NoAliasSet.
    uint32_t Alias;
    // Destination of the ping; 0 is discovery, answered by every unit.
    uint32_t Nad;
    bool Answered;
};

class SimAddressing : public testing::TestWithParam<TAddressCase> {};

TEST_P(SimAddressing, AnswersItsOwnNadsOnly)
{
    const TAddressCase& c = GetParam();
    TSimControllerConfig config = Unit(c.Serial);
    config.NadAlias = c.Alias;
    TSimController unit(config, QStringLiteral("127.0.0.2"));
    const TAnswer answer = Ask(unit, c.Nad, CmdPing);
    EXPECT_EQ(answer.Answered, c.Answered);
    if (c.Answered) {
        EXPECT_EQ(answer.Source, c.Serial);
        EXPECT_EQ(answer.Destination, HostNad);
        EXPECT_EQ(answer.Code, 1);
    }
    // Frames not addressed to the unit are not counted, so the count shows which frames the unit
    // took as its own.
    EXPECT_EQ(unit.CommandCounts.value(CmdPing), c.Answered ? 1 : 0);
}

// A unit with a serial answers it, its alias and discovery. A fresh unit (serial Unassigned)
// answers Unassigned and discovery. No unit answers any other NAD, and a unit built with a serial
// does not answer Unassigned.
INSTANTIATE_TEST_SUITE_P(Nads, SimAddressing,
                         testing::Values(TAddressCase{"Serial", 1000, 0, 1000, true},
                                         TAddressCase{"Alias", 1000, 7, 7, true},
                                         TAddressCase{"Discovery", 1000, 7, 0, true},
                                         TAddressCase{"OtherNad", 1000, 7, 1001, false},
                                         TAddressCase{"NoAliasSet", 1000, 0, 7, false},
                                         TAddressCase{"UnassignedWhenSerialSet", 1000, 0, Unassigned, false},
                                         TAddressCase{"FreshUnitUnassigned", Unassigned, 0, Unassigned, true},
                                         TAddressCase{"FreshUnitDiscovery", Unassigned, 0, 0, true},
                                         TAddressCase{"FreshUnitOtherNad", Unassigned, 0, 1000, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Each frame differs from a good ping in one place. None may be answered or recorded, and the good
// frame afterwards must still be answered, so a bad frame leaves the unit listening.
TEST(SimFrames, BadFramesGetNoAnswer)
{
    TSimController unit(Unit(1000), QStringLiteral("127.0.0.2"));
    const QByteArray good = Command(1000, CmdPing);
    QByteArray badStart = good, badChecksum = good, badLength = good;
    // Byte 1 is the second start byte; Names looks for the start as hex AA55.
    badStart[1] = char(0x56);
    badChecksum[badChecksum.size() - 1] = char(badChecksum.back() ^ 1);
    // Bytes 2 and 3 hold the length field, read little-endian as in Names. Bumping its low byte
    // makes the stated length disagree with the bytes sent.
    badLength[2] = char(badLength[2] + 1);
    // The last two are a frame cut to 18 bytes and one with a byte too many: a frame must end
    // exactly where its length says.
    for (const QByteArray& frame : {badStart, badChecksum, badLength, good.left(18), good + QByteArray(1, 0)})
        EXPECT_TRUE(unit.Answer(frame).isEmpty()) << frame.toHex().constData();
    // ReceivedFrames gets only frames that passed the checks.
    EXPECT_TRUE(unit.ReceivedFrames.isEmpty());
    EXPECT_FALSE(unit.Answer(good).isEmpty());
}

// A fresh unit that gets its serial number answers it at once and keeps answering
// 0xFFFFFFFF, so the send that gave it the number goes on with the kernel and the program.
TEST(SimFrames, SerialAssignedThroughBlock4)
{
    TSimController unit(Unit(Unassigned), QStringLiteral("127.0.0.2"));
    // The record is the 24 bytes of block 4 and holds LoaderMajor. It is read, changed only in its
    // serial and written back whole, so its other fields stay.
    TAnswer record = Ask(unit, Unassigned, CmdReadLoaderRecord);
    ASSERT_EQ(record.Data.size(), 24);
    EXPECT_EQ(LoaderRecordFromBytes(record.Data).LoaderMajor, 3);

    auto changed = LoaderRecordFromBytes(record.Data);
    changed.Serial = 1000;
    // Writing block 4 is how the serial is set; the next line reads it back at the new NAD 1000.
    EXPECT_EQ(Ask(unit, Unassigned, CmdWriteBlock, Block(4, 24, LoaderRecordToBytes(changed))).Code, 1);
    EXPECT_EQ(Ask(unit, 1000, CmdReadBlock, Block(4, 24)).Data, LoaderRecordToBytes(changed));
    EXPECT_EQ(Ask(unit, 1000, CmdPing).Source, 1000u);
    // Still answered at Unassigned after the serial was taken; this erase of the program area
    // shows it.
    EXPECT_TRUE(Ask(unit, Unassigned, CmdEraseFlash, QByteArray("\x04\x01", 2)).Answered);

    // Only a restart drops Unassigned; from then on the unit answers 1000 alone.
    unit.Restart();
    EXPECT_FALSE(Ask(unit, Unassigned, CmdPing).Answered);
    EXPECT_TRUE(Ask(unit, 1000, CmdPing).Answered);
}

// ---- memory, modes and refusals ----

TEST(SimFlash, WritesClearBitsAndEraseSetsThem)
{
    TSimController unit(Unit(1000), QStringLiteral("127.0.0.2"));   // erased: in its loader
    ASSERT_EQ(unit.Mode, 0);
    // Three blocks past the kernel start; address / 256 is its block number.
    const uint32_t address = KernelAddress + 0x300;
    const QByteArray first("\xF0\x0F\xFF\x00", 4), second("\x3C\x3C\x3C\xFF", 4);
    EXPECT_EQ(Ask(unit, 1000, CmdWriteBlock, Block(address / 256, 4, first)).Code, 1);
    EXPECT_EQ(Ask(unit, 1000, CmdWriteBlock, Block(address / 256, 4, second)).Code, 1);
    // Flash writes only clear bits, so each cell holds the AND of both writes: F0&3C = 30, 0F&3C =
    // 0C, FF&3C = 3C, 00&FF = 00. The fifth byte was never written and reads FF.
    EXPECT_EQ(Ask(unit, 1000, CmdReadBlock, Block(address / 256, 5)).Data, QByteArray("\x30\x0C\x3C\x00\xFF", 5));

    EXPECT_EQ(Ask(unit, 1000, CmdWriteBlock, Block(ProgramAddress / 256, 2, QByteArray("\x81\x18", 2))).Code, 1);
    // "\x02\x01" erases the kernel area and "\x04\x01" the program area, as the checks below show.
    EXPECT_EQ(Ask(unit, 1000, CmdEraseFlash, QByteArray("\x02\x01", 2)).Code, 1);
    // Erase sets every byte of the area back to FF, not only the bytes written.
    EXPECT_EQ(unit.Memory(KernelAddress, MaxKernelSize), QByteArray(MaxKernelSize, char(0xFF)));
    EXPECT_EQ(unit.Memory(ProgramAddress, 2), QByteArray("\x81\x18", 2));   // the other area stays
    EXPECT_EQ(Ask(unit, 1000, CmdEraseFlash, QByteArray("\x04\x01", 2)).Code, 1);
    EXPECT_EQ(unit.Memory(ProgramAddress, 2), QByteArray(2, char(0xFF)));
}

// One command to unit 1000 and the reply code it must draw.
struct TRefusalCase {
    const char* Name;
    bool Full;           // a unit with kernel (running) and program; else erased, in its loader
    uint16_t Password;   // the unit's password code
    uint8_t Command;
    QByteArray Arguments;
    // Expected reply code; 1 means the command was carried out.
    uint8_t Code;
};

class SimRefusals : public testing::TestWithParam<TRefusalCase> {};

TEST_P(SimRefusals, AnswersWithItsCode)
{
    const TRefusalCase& c = GetParam();
    TSimControllerConfig config = c.Full ? FullUnit(1000) : Unit(1000);
    config.PasswordCode = c.Password;
    TSimController unit(config, QStringLiteral("127.0.0.2"));
    // Snapshot, so a refusal can be checked to leave the kernel area unchanged.
    const QByteArray kernelBefore = unit.Memory(KernelAddress, MaxKernelSize);
    // Every command carries the password TextChecksum("abc", 0). The RightPassword row sets the
    // unit's code to 32512, which its comment gives as that checksum; OtherPassword is a different
    // code.
    EXPECT_EQ(Ask(unit, 1000, c.Command, c.Arguments, TextChecksum(QStringLiteral("abc"), 0)).Code, c.Code);
    if (c.Code != 1) {
        EXPECT_EQ(unit.Memory(KernelAddress, MaxKernelSize), kernelBefore);
    }
}

// Any code other than 32512, so the password sent does not match it.
const uint16_t OtherPassword = 4711;

// Code 1 means done, and the rows pin the rest. Code 4 is for reads, writes or erases outside the
// areas, past the 24-byte record or above 1022 bytes, and for short or mismatched arguments. Code
// 5 is for touching the kernel area while the kernel runs. Codes 6 and 7 are for starting without
// a valid program or kernel. Code 12 is for a wrong password on erase and stop, while ping, status
// and record reads ignore the password. Code 3 is for an unknown command.
INSTANTIATE_TEST_SUITE_P(
    Codes, SimRefusals,
    testing::Values(TRefusalCase{"ReadOutsideAreas", true, 0, CmdReadBlock, Block(5, 16), 4},
                    TRefusalCase{"ReadPastKernelArea", true, 0, CmdReadBlock, Block(511, 257), 4},
                    TRefusalCase{"ReadTooManyBytes", true, 0, CmdReadBlock, Block(512, 1023), 4},
                    TRefusalCase{"ReadMostBytes", true, 0, CmdReadBlock, Block(512, 1022), 1},
                    TRefusalCase{"ReadPastRecord", true, 0, CmdReadBlock, Block(4, 25), 4},
                    TRefusalCase{"WriteCountMismatch", false, 0, CmdWriteBlock, Block(256, 4, "\x01\x02"), 4},
                    TRefusalCase{"WriteOutsideAreas", false, 0, CmdWriteBlock, Block(3, 1, "\x01"), 4},
                    TRefusalCase{"EraseUnknownArea", false, 0, CmdEraseFlash, QByteArray("\x03\x01", 2), 4},
                    TRefusalCase{"WriteKernelUnderKernel", true, 0, CmdWriteBlock, Block(256, 1, QByteArray(1, 0)), 5},
                    TRefusalCase{"EraseKernelUnderKernel", true, 0, CmdEraseFlash, QByteArray("\x02\x01", 2), 5},
                    TRefusalCase{"StartPlcWithoutProgram", false, 0, CmdStartPlc, {}, 6},
                    TRefusalCase{"StartKernelWithoutKernel", false, 0, CmdStartKernel, {}, 7},
                    TRefusalCase{"WrongPasswordErase", false, OtherPassword, CmdEraseFlash, QByteArray("\x04\x01", 2),
                                 12},
                    TRefusalCase{"WrongPasswordStopPlc", true, OtherPassword, CmdStopPlc, {}, 12},
                    TRefusalCase{"WrongPasswordPing", true, OtherPassword, CmdPing, {}, 1},
                    TRefusalCase{"WrongPasswordStatus", true, OtherPassword, CmdReadStatus, {}, 1},
                    TRefusalCase{"WrongPasswordRecord", true, OtherPassword, CmdReadLoaderRecord, {}, 1},
                    TRefusalCase{"RightPassword", true, 32512, CmdStopPlc, {}, 1},   // TextChecksum("abc")
                    TRefusalCase{"ShortClock", true, 0, CmdWriteClock, QByteArray(6, 1), 4},
                    TRefusalCase{"UnknownCommand", true, 0, 99, {}, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

// Status bytes after each step of a send to an erased unit, on both platforms: the kernel
// header is looked for where the unit's platform keeps it.
class SimModes : public testing::TestWithParam<uint16_t> {};

// Status is two bytes: mode (0 loader, 1 kernel), then PLC state (3 no program, 0 stopped, 2
// running). This test traces each through a send.
TEST_P(SimModes, FollowKernelAndProgram)
{
    const uint16_t major = GetParam();
    const bool xa = major == 2;
    TSimController unit(Unit(1000, major), QStringLiteral("127.0.0.2"));
    const auto status = [&] { return Ask(unit, 1000, CmdReadStatus).Data; };
    EXPECT_EQ(status(), QByteArray("\x00\x03", 2));   // loader, no plc program

    // The other major's kernel has its header at the other platform's offset, so this unit finds
    // none and StartKernel answers 7.
    WriteImage(unit, KernelAddress, SampleKernel(xa ? 3 : 2));   // the other platform's kernel
    EXPECT_EQ(Ask(unit, 1000, CmdStartKernel).Code, 7);
    // Writes only clear bits, so the area must be erased before the right kernel can replace the
    // wrong one.
    EXPECT_EQ(Ask(unit, 1000, CmdEraseFlash, QByteArray("\x02\x01", 2)).Code, 1);
    WriteImage(unit, KernelAddress, SampleKernel(major));
    EXPECT_EQ(Ask(unit, 1000, CmdStartKernel).Code, 1);
    EXPECT_EQ(status(), QByteArray("\x01\x03", 2));

    // program stays unsealed; sealed receives the sealed image for this platform.
    QByteArray program = SampleProgram(3000), sealed;
    SealProgram(program, sealed, xa, SampleMoment());
    WriteImage(unit, ProgramAddress, program);
    // The unsealed image's header is still erased, so StartPlc is refused with 6.
    EXPECT_EQ(Ask(unit, 1000, CmdStartPlc).Code, 6);   // erased header: not complete yet
    WriteImage(unit, ProgramAddress, sealed);
    // A valid program alone makes the state 0, stopped, with no start command.
    EXPECT_EQ(status(), QByteArray("\x01\x00", 2));
    EXPECT_EQ(Ask(unit, 1000, CmdStartPlc).Code, 1);
    EXPECT_EQ(status(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(Ask(unit, 1000, CmdStopPlc).Code, 1);
    EXPECT_EQ(status(), QByteArray("\x01\x00", 2));
    // Back in the loader the program stays, so the state reads 0, not 3.
    EXPECT_EQ(Ask(unit, 1000, CmdStartLoader).Code, 1);
    EXPECT_EQ(status(), QByteArray("\x00\x00", 2));

    // A body byte changed after sealing breaks the checksum.
    unit.SetMemory(ProgramAddress + 100, QByteArray(1, char(~program[100])));
    // The ~ flips every bit of a body byte, so the seal's checksum no longer matches and StartPlc
    // is refused again.
    EXPECT_EQ(Ask(unit, 1000, CmdStartPlc).Code, 6);
}

// Major 2 runs as XA and 3 as ARM in the test names.
INSTANTIATE_TEST_SUITE_P(Platforms, SimModes, testing::Values(uint16_t(2), uint16_t(3)),
                         [](const auto& info) { return info.param == 2 ? "XA" : "ARM"; });

// A forced code and an ErrorShare error both reach the client while the command has no effect: the
// PLC stays stopped and no clock is set. The command is still counted.
TEST(SimFaults, ForcedCodesLeaveCommandUndone)
{
    TSimController unit(FullUnit(1000), QStringLiteral("127.0.0.2"));
    TSimFaults faults;
    faults.ReplyCodeFor.insert(CmdStartPlc, 11);
    unit.SetFaults(faults);
    EXPECT_EQ(Ask(unit, 1000, CmdStartPlc).Code, 11);
    EXPECT_EQ(unit.PlcState, 0);

    faults = {};
    // A share of 1 picks every command, each answered with ErrorCode.
    faults.ErrorShare = 1;
    faults.ErrorCode = 2;
    unit.SetFaults(faults);
    EXPECT_EQ(Ask(unit, 1000, CmdWriteClock, QByteArray(7, 1)).Code, 2);
    // Seven bytes is a clock argument the unit takes (six is refused in ShortClock), so the empty
    // Clock comes from the fault alone.
    EXPECT_TRUE(unit.Clock.isEmpty());
    EXPECT_EQ(unit.CommandCounts.value(CmdWriteClock), 1);
}

// A unit unplugged mid-send: the writes before it went are in its flash, nothing after.
TEST(SimFaults, VanishedUnitTakesAndAnswersNothing)
{
    TSimController unit(Unit(1000), QStringLiteral("127.0.0.2"));
    TSimFaults faults;
    // Two writes are taken; from the third on, the unit answers nothing at all.
    faults.VanishAfterWrites = 2;
    unit.SetFaults(faults);
    EXPECT_TRUE(Ask(unit, 1000, CmdPing).Answered);   // only writes count
    const uint16_t block = ProgramAddress / 256;
    EXPECT_EQ(Ask(unit, 1000, CmdWriteBlock, Block(block, 1, QByteArray(1, 0x11))).Code, 1);
    EXPECT_EQ(Ask(unit, 1000, CmdWriteBlock, Block(block + 1, 1, QByteArray(1, 0x22))).Code, 1);

    // The third write is neither answered nor stored, and the count below leaves it out.
    EXPECT_FALSE(Ask(unit, 1000, CmdWriteBlock, Block(block + 2, 1, QByteArray(1, 0x33))).Answered);
    EXPECT_FALSE(Ask(unit, 0, CmdReadLoaderRecord).Answered);   // not even discovery
    // One byte from each block: the first two writes landed, and the third block still reads
    // erased FF.
    EXPECT_EQ(unit.Memory(ProgramAddress, 1) + unit.Memory(ProgramAddress + 256, 1) +
                  unit.Memory(ProgramAddress + 512, 1),
              QByteArray("\x11\x22\xFF", 3));
    EXPECT_EQ(unit.CommandCounts.value(CmdWriteBlock), 2);
}

// The serial number goes into the unit but its acknowledgement is lost: every attempt
// while the count lasts, then the next write of block 4 is answered again. Other writes
// are not touched.
TEST(SimFaults, LostRecordWriteRepliesLeaveTheWriteDone)
{
    TSimController unit(Unit(Unassigned), QStringLiteral("127.0.0.2"));
    TSimFaults faults;
    // Counts record writes only; the program-area write below is answered as usual.
    faults.LoseRecordWriteReplies = 2;
    unit.SetFaults(faults);
    auto record = LoaderRecordFromBytes(Ask(unit, Unassigned, CmdReadLoaderRecord).Data);
    record.Serial = 1000;
    const QByteArray recordWrite = Block(4, 24, LoaderRecordToBytes(record));

    EXPECT_TRUE(Ask(unit, Unassigned, CmdWriteBlock, Block(ProgramAddress / 256, 1, QByteArray(1, 0))).Answered);
    // First lost reply; the serial is already set, as the next check shows.
    EXPECT_FALSE(Ask(unit, Unassigned, CmdWriteBlock, recordWrite).Answered);
    EXPECT_EQ(unit.Serial(), 1000u);
    // Second and last lost reply; the unit still answers Unassigned, so the retry is sent there
    // again.
    EXPECT_FALSE(Ask(unit, Unassigned, CmdWriteBlock, recordWrite).Answered);
    // The count is used up, so this write is answered.
    EXPECT_EQ(Ask(unit, Unassigned, CmdWriteBlock, recordWrite).Code, 1);
    EXPECT_EQ(Ask(unit, 1000, CmdReadBlock, Block(4, 24)).Data, LoaderRecordToBytes(record));
}

// ---- over loopback UDP ----

class SimNetwork : public testing::Test {
protected:
    void SetUp() override
    {
        Simulator.AddController(FullUnit(1000));
        Simulator.AddController(FullUnit(1001));
        Simulator.AddController(Unit(Unassigned));
        QString error;
        ASSERT_TRUE(Simulator.Start(0, &error)) << error.toStdString();
        ASSERT_TRUE(Client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        // The slot drains every pending datagram into Received in arrival order. It runs only
        // while the test spins the event loop. Giving &Client as context ties the connection to
        // the socket's life.
        QObject::connect(&Client, &QUdpSocket::readyRead, &Client, [this] {
            while (Client.hasPendingDatagrams())
                Received << Client.receiveDatagram();
        });
    }

    // Sends a command with HostNad as source to one address, a unit's or the broadcast one, on the
    // simulator's single port.
    void Send(const QString& address, uint32_t nad, uint8_t code)
    {
        Client.writeDatagram(Command(nad, code), QHostAddress(address), quint16(Simulator.Port()));
    }

    // qWaitFor spins this thread's event loop, which serves both the client's slot and the
    // simulator's sockets. It returns false if count datagrams have not arrived within WaitBound.
    bool WaitForDatagrams(int count)
    {
        return QTest::qWaitFor([&] { return Received.size() >= count; }, WaitBound);
    }

    TControllerSimulator Simulator;
    QUdpSocket Client;
    QList<QNetworkDatagram> Received;
};

TEST_F(SimNetwork, UnicastIsAnsweredFromTheUnitsAddress)
{
    Send(QStringLiteral("127.0.0.3"), 1001, CmdPing);
    ASSERT_TRUE(WaitForDatagrams(1));
    EXPECT_EQ(Received[0].senderAddress(), QHostAddress(QStringLiteral("127.0.0.3")));
    // Every unit listens on the same port; units differ only by loopback address, and each reply
    // comes from the unit's own.
    EXPECT_EQ(Received[0].senderPort(), Simulator.Port());
    EXPECT_EQ(Received[0].data(), BuildReplyFrame(1001, HostNad, 1));
}

// Datagrams that wait together at a unit's socket, an empty one and noise among them, are
// each taken, the commands answered in their order.
TEST_F(SimNetwork, DatagramsWaitingTogetherAreEachTaken)
{
    const QHostAddress unit(QStringLiteral("127.0.0.3"));
    const auto port = quint16(Simulator.Port());
    Client.writeDatagram(Command(1001, CmdPing), unit, port);
    Client.writeDatagram(QByteArray(), unit, port);
    Client.writeDatagram(QByteArray("noise"), unit, port);
    Client.writeDatagram(Command(1001, CmdReadLoaderRecord), unit, port);
    Client.writeDatagram(Command(1001, CmdPing), unit, port);
    // Only the three commands draw replies; the empty datagram and the noise are dropped without
    // one.
    ASSERT_TRUE(WaitForDatagrams(3));
    EXPECT_EQ(Received[0].data(), BuildReplyFrame(1001, HostNad, 1));
    // The record's contents are the unit's own, so only its length is compared, against a reply
    // carrying LoaderRecordSize zero bytes.
    EXPECT_EQ(Received[1].data().size(), BuildReplyFrame(1001, HostNad, 1, QByteArray(LoaderRecordSize, '\0')).size());
    EXPECT_EQ(Received[2].data(), BuildReplyFrame(1001, HostNad, 1));
    // Controller(1) is serial 1001, the second unit added.
    EXPECT_EQ(Simulator.Controller(1).CommandCounts.value(CmdPing), 2);
}

TEST_F(SimNetwork, DiscoveryBroadcastReachesEveryUnit)
{
    Send(TControllerSimulator::BroadcastAddress(), 0, CmdPing);
    ASSERT_TRUE(WaitForDatagrams(3));
    // Keyed by sender address, since the three replies may arrive in any order.
    QMap<QString, QByteArray> replies;
    for (const QNetworkDatagram& datagram : Received)
        replies.insert(datagram.senderAddress().toString(), datagram.data());
    EXPECT_EQ(replies.value(QStringLiteral("127.0.0.2")), BuildReplyFrame(1000, HostNad, 1));
    EXPECT_EQ(replies.value(QStringLiteral("127.0.0.3")), BuildReplyFrame(1001, HostNad, 1));
    // The fresh unit answers discovery with Unassigned as its source.
    EXPECT_EQ(replies.value(QStringLiteral("127.0.0.4")), BuildReplyFrame(Unassigned, HostNad, 1));
}

// The client sends ReadStatus and Ping under the fault triggers, then ReadLoaderRecord
// without them, each once the unit has taken the one before, and names every datagram that
// arrives, reassembling as the link does: S status, P ping, R record, E<code> an error reply,
// ~ noise before the frame, + the first part of a frame, ? a frame with a bad checksum.
struct TTransportCase {
    const char* Name;
    // Set on unit 0 for the status and the ping only.
    TSimFaults Faults;
    // Expected names, one per datagram in arrival order; its size is also how many datagrams the
    // test waits for.
    QStringList Datagrams;
};

class SimTransportFaults : public SimNetwork, public testing::WithParamInterface<TTransportCase> {
protected:
    // Outside a frame, hex before AA55 is noise, dropped and marked ~; without AA55 the whole
    // datagram is kept. The length field in bytes 2 and 3 makes a frame length + 14 bytes, that is
    // 2 * length + 28 hex digits. A frame that parses is named and cleared, and a shorter pending
    // is kept for the next datagram as +. A full-length one that fails is ? and cleared. Example:
    // a status reply split in two gives + then S.
    QStringList Names() const
    {
        QStringList names;
        QByteArray pending;
        for (const QNetworkDatagram& datagram : Received) {
            QString name;
            QByteArray hex = BytesToHex(datagram.data());
            if (pending.isEmpty()) {
                const qsizetype start = hex.indexOf("AA55");
                if (start > 0)
                    name = QStringLiteral("~");
                hex = hex.mid(std::max<qsizetype>(start, 0));
            }
            pending += hex;
            TParsedFrame frame;
            const int length = int(qFromLittleEndian<uint16_t>(QByteArray::fromHex(pending.mid(4, 4)).constData()));
            if (ParseFrame(pending, frame)) {
                // Data is still hex here, so half its length is the byte count: 2 for status, 24
                // for the record, anything else is a ping.
                const qsizetype data = frame.Data.size() / 2;
                name += frame.ReplyCode != 1 ? QStringLiteral("E%1").arg(frame.ReplyCode)
                        : data == 2          ? QStringLiteral("S")
                        : data == 24         ? QStringLiteral("R")
                                             : QStringLiteral("P");
                pending.clear();
            } else if (pending.size() < 2 * length + 28) {
                name += QStringLiteral("+");
            } else {
                name += QStringLiteral("?");
                pending.clear();
            }
            names << name;
        }
        return names;
    }
};

TEST_P(SimTransportFaults, ReachTheClientAsSet)
{
    const TTransportCase& c = GetParam();
    TSimController& unit = Simulator.Controller(0);
    unit.SetFaults(c.Faults);
    Send(unit.Address, 1000, CmdReadStatus);
    // Waiting until the unit has counted the status keeps the ping from reaching it first, and
    // means the status's faults were applied before the next Send.
    ASSERT_TRUE(QTest::qWaitFor([&] { return unit.CommandCounts.value(CmdReadStatus) == 1; }, WaitBound));
    Send(unit.Address, 1000, CmdPing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return unit.CommandCounts.value(CmdPing) == 1; }, WaitBound));
    // The record goes out without faults, so it always arrives whole as R and shows whether a held
    // reply came before or after it.
    unit.SetFaults({});
    Send(unit.Address, 1000, CmdReadLoaderRecord);
    // Waits for the row's number of datagrams, held ones included.
    ASSERT_TRUE(WaitForDatagrams(int(c.Datagrams.size())));
    EXPECT_EQ(Names(), c.Datagrams);
}

// Fills a default TSimFaults through set, so a table row can set several fields inline.
TSimFaults With(const std::function<void(TSimFaults&)>& set)
{
    TSimFaults faults;
    set(faults);
    return faults;
}

// Next faults hit only the first reply (the status), and a Share of 1 hits every reply while set.
// DelayNext holds the status 300 ms, so ping and record pass it. DelayMs alone and LatencyMs hold
// both faulted replies behind the record. Duplicate sends each reply twice, and Split halves it,
// with NoiseBytes of noise before its first part. CorruptNext and CorruptShare spoil the checksum;
// ReplyCodeFor and ErrorShare change only the code.
INSTANTIATE_TEST_SUITE_P(
    Triggers, SimTransportFaults,
    testing::Values(
        TTransportCase{"None", {}, {"S", "P", "R"}},
        TTransportCase{"DropNext", With([](auto& f) { f.DropNext = 1; }), {"P", "R"}},
        TTransportCase{"DropShare", With([](auto& f) { f.DropShare = 1; }), {"R"}},
        TTransportCase{"DelayNext",
                       With([](auto& f) {
                           f.DelayMs = 300;
                           f.DelayNext = 1;
                       }),
                       {"P", "R", "S"}},
        TTransportCase{"DelayAll", With([](auto& f) { f.DelayMs = 300; }), {"R", "S", "P"}},
        TTransportCase{"Latency", With([](auto& f) { f.LatencyMs = 200; }), {"R", "S", "P"}},
        TTransportCase{"Duplicate", With([](auto& f) { f.DuplicateShare = 1; }), {"S", "S", "P", "P", "R"}},
        TTransportCase{"Split", With([](auto& f) { f.SplitReplies = true; }), {"+", "S", "+", "P", "R"}},
        TTransportCase{"SplitWithNoise",
                       With([](auto& f) {
                           f.SplitReplies = true;
                           f.NoiseBytes = 12;
                       }),
                       {"~+", "S", "~+", "P", "R"}},
        TTransportCase{"Noise", With([](auto& f) { f.NoiseBytes = 40; }), {"~S", "~P", "R"}},
        TTransportCase{"CorruptNext", With([](auto& f) { f.CorruptNext = 1; }), {"?", "P", "R"}},
        TTransportCase{"CorruptShare", With([](auto& f) { f.CorruptShare = 1; }), {"?", "?", "R"}},
        TTransportCase{"ReplyCodeFor", With([](auto& f) { f.ReplyCodeFor.insert(CmdPing, 9); }), {"S", "E9", "R"}},
        TTransportCase{"ErrorShare",
                       With([](auto& f) {
                           f.ErrorShare = 1;
                           f.ErrorCode = 11;
                       }),
                       {"E11", "E11", "R"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- latency and the order of replies ----

// The commands go out back to back, each from its own source NAD, which its reply carries
// back as destination; the replies are named by their command's tag in the order they
// arrive. Units 0 and 1 (127.0.0.2, 127.0.0.3) each get their own timing. Latencies are
// hundreds of milliseconds apart, so that a busy machine keeps the order.
struct TStep {
    // The name this step's reply gets in Order.
    const char* Tag;
    // Index 0 or 1 among the simulator's units.
    int Unit;
    uint8_t Command;
    QByteArray Arguments = {};
};

struct TLatencyCase {
    const char* Name;
    // Faults for units 0 and 1, set before anything is sent.
    TSimFaults Timing[2];
    QList<TStep> Steps;
    // Tags in the order the replies must arrive; its size is the number waited for, so a reply
    // that never comes is left out.
    QStringList Order;
};

class SimLatency : public SimNetwork, public testing::WithParamInterface<TLatencyCase> {};

TEST_P(SimLatency, RepliesLeaveInTurn)
{
    const TLatencyCase& c = GetParam();
    // Step i goes out with source FirstTag + i, which its reply carries back as destination.
    constexpr uint32_t FirstTag = 100;
    for (int unit = 0; unit < 2; ++unit)
        Simulator.Controller(unit).SetFaults(c.Timing[unit]);
    for (int i = 0; i < c.Steps.size(); ++i) {
        const TStep& step = c.Steps[i];
        TSimController& unit = Simulator.Controller(step.Unit);
        Client.writeDatagram(Command(unit.Serial(), step.Command, step.Arguments, 0, FirstTag + uint32_t(i)),
                             QHostAddress(unit.Address), quint16(Simulator.Port()));
    }
    ASSERT_TRUE(WaitForDatagrams(int(c.Order.size())));
    QStringList order;
    for (const QNetworkDatagram& datagram : Received) {
        // Bytes 8 to 11 of a reply hold its destination NAD, little-endian; for step 2 that is
        // 102, which maps back to Steps[2].
        const uint32_t tag = qFromLittleEndian<uint32_t>(datagram.data().constData() + 8);
        // A destination that matches no step is named ?, so a stray reply fails the compare
        // instead of indexing past Steps.
        order << QString::fromLatin1(c.Steps.value(int(tag - FirstTag), TStep{"?", 0, 0}).Tag);
    }
    EXPECT_EQ(order, c.Order);
}

// The argument that erases the program area, as SimFlash shows.
const QByteArray EraseProgram("\x04\x01", 2);

// Consecutive 4-byte writes from the first block of the program area, tagged w1, w2 and so on,
// eight at most.
QList<TStep> WritesTo(int unit, int count)
{
    static const char* const tags[] = {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"};
    QList<TStep> writes;
    for (int i = 0; i < count; ++i)
        writes << TStep{tags[i], unit, CmdWriteBlock, Block(uint16_t(ProgramAddress / 256 + i), 4, "\x12\x34\x56\x78")};
    return writes;
}

// A per-command latency applies only to its command. A unit takes one command at a time, so a
// command waits behind any earlier one on the same unit, while units run side by side. In
// OneCommandAtATime, unit 0's first ping replies at 400 ms and its second at about 800, unit 1's
// at 600: first, other, second.
INSTANTIATE_TEST_SUITE_P(
    Timing, SimLatency,
    testing::Values(
        TLatencyCase{"SlowEraseOnly",
                     {With([](auto& f) { f.LatencyFor.insert(CmdEraseFlash, 300); }),
                      With([](auto& f) { f.LatencyFor.insert(CmdEraseFlash, 300); })},
                     {{"erase", 0, CmdEraseFlash, EraseProgram}, {"ping", 1, CmdPing}},
                     {"ping", "erase"}},
        TLatencyCase{"SlowPingOnly",
                     {With([](auto& f) { f.LatencyFor.insert(CmdPing, 300); }),
                      With([](auto& f) { f.LatencyFor.insert(CmdPing, 300); })},
                     {{"ping", 0, CmdPing}, {"erase", 1, CmdEraseFlash, EraseProgram}},
                     {"erase", "ping"}},
        TLatencyCase{"AddedToLatencyMs",
                     {With([](auto& f) {
                          f.LatencyMs = 200;
                          // Unit 0's ping is held at least the 400 ms of LatencyFor, more than
                          // unit 1's 300, so ping1 comes first.
                          f.LatencyFor.insert(CmdPing, 400);
                      }),
                      With([](auto& f) { f.LatencyMs = 300; })},
                     {{"ping0", 0, CmdPing}, {"ping1", 1, CmdPing}},
                     {"ping1", "ping0"}},
        TLatencyCase{"NoOvertakingAfterSlowCommand",
                     {With([](auto& f) { f.LatencyFor.insert(CmdEraseFlash, 300); }), {}},
                     {{"erase", 0, CmdEraseFlash, EraseProgram}, {"ping0", 0, CmdPing}, {"ping1", 1, CmdPing}},
                     {"ping1", "erase", "ping0"}},
        TLatencyCase{"OneCommandAtATime",
                     {With([](auto& f) { f.LatencyFor.insert(CmdPing, 400); }),
                      With([](auto& f) { f.LatencyMs = 600; })},
                     {{"first", 0, CmdPing}, {"second", 0, CmdPing}, {"other", 1, CmdPing}},
                     {"first", "other", "second"}},
        TLatencyCase{"MillisecondWritesQueueBehindErase",
                     {With([](auto& f) {
                          f.LatencyFor.insert(CmdEraseFlash, 300);
                          // At one millisecond each, the writes still wait behind the 300 ms erase
                          // and leave in the order sent, the status last.
                          f.LatencyFor.insert(CmdWriteBlock, 1);
                      }),
                      {}},
                     QList<TStep>{{"erase", 0, CmdEraseFlash, EraseProgram}} + WritesTo(0, 8) +
                         QList<TStep>{{"status", 0, CmdReadStatus}, {"ping1", 1, CmdPing}},
                     {"ping1", "erase", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "status"}},
        TLatencyCase{"LostReplyStillTakesItsTime",
                     {With([](auto& f) {
                          f.LatencyFor.insert(CmdEraseFlash, 300);
                          // The erase's reply is dropped, but the 300 ms it took still keeps ping0
                          // behind unit 1's ping.
                          f.DropNext = 1;
                      }),
                      {}},
                     {{"erase", 0, CmdEraseFlash, EraseProgram}, {"ping0", 0, CmdPing}, {"ping1", 1, CmdPing}},
                     {"ping1", "ping0"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- units added while running ----

TEST_F(SimNetwork, LiveUnitAnswersUnicastAndBroadcast)
{
    QString error;
    // Added while the simulator runs; it takes the next address after the three fixture units.
    const TSimController* arrived = Simulator.AddLiveController(Unit(Unassigned, 2), &error);
    ASSERT_NE(arrived, nullptr) << error.toStdString();
    EXPECT_EQ(arrived->Address, QStringLiteral("127.0.0.5"));

    Send(arrived->Address, Unassigned, CmdReadLoaderRecord);
    ASSERT_TRUE(WaitForDatagrams(1));
    EXPECT_EQ(Received[0].senderAddress(), QHostAddress(arrived->Address));
    Received.clear();

    Send(TControllerSimulator::BroadcastAddress(), 0, CmdReadLoaderRecord);
    // All four units answer the broadcast, the live one included.
    ASSERT_TRUE(WaitForDatagrams(4));
    QMap<QString, uint16_t> platforms;
    for (const QNetworkDatagram& datagram : Received) {
        QByteArray text = BytesToHex(datagram.data());
        TParsedFrame frame;
        ASSERT_TRUE(ParseFrame(text, frame));
        platforms.insert(datagram.senderAddress().toString(),
                         LoaderRecordFromBytes(QByteArray::fromHex(frame.Data)).LoaderMajor);
    }
    // Four distinct senders: no unit answered twice and none stayed silent.
    EXPECT_EQ(platforms.size(), 4);
    EXPECT_EQ(platforms.value(arrived->Address), 2);
}

// A fixture used again: the unit that leaves is handed back as it was, the reply it still
// owed never comes, and the fresh unit answers from the same address.
TEST_F(SimNetwork, ReplacedUnitLeavesItsAddressToAFreshOne)
{
    // The 200 ms latency leaves a ping reply still owed when the unit is replaced.
    Simulator.Controller(0).SetFaults(With([](auto& f) { f.LatencyMs = 200; }));
    Send(QStringLiteral("127.0.0.2"), 1000, CmdPing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Simulator.Controller(0).CommandCounts.value(CmdPing) == 1; }, WaitBound));

    // The old unit comes back to the caller with its state, the serial and the kernel it had.
    const std::unique_ptr<TSimController> left = Simulator.ReplaceController(0, Unit(Unassigned, 2));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->Serial(), 1000u);
    EXPECT_TRUE(left->HoldsValidKernel());
    // Replacing keeps the count; the new unit takes index 0 and its address.
    EXPECT_EQ(Simulator.Count(), 3);

    Send(QStringLiteral("127.0.0.2"), Unassigned, CmdReadLoaderRecord);
    ASSERT_TRUE(WaitForDatagrams(1));
    QTest::qWait(300);   // past the time the old unit's reply was due
    ASSERT_EQ(Received.size(), 1);
    EXPECT_EQ(Received[0].senderAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
    QByteArray text = BytesToHex(Received[0].data());
    TParsedFrame frame;
    ASSERT_TRUE(ParseFrame(text, frame));
    // Source Unassigned and platform 2 show the reply is from the new unit, not the old one.
    EXPECT_EQ(frame.Source, Unassigned);
    EXPECT_EQ(LoaderRecordFromBytes(QByteArray::fromHex(frame.Data)).LoaderMajor, 2);
}

// A unit whose address is taken on the port does not arrive and leaves no gap: the next
// one gets that address.
TEST_F(SimNetwork, LiveUnitThatCannotBindIsNotAdded)
{
    QUdpSocket squatter;
    ASSERT_TRUE(squatter.bind(QHostAddress(QStringLiteral("127.0.0.5")), quint16(Simulator.Port())));
    QString error;
    EXPECT_EQ(Simulator.AddLiveController(Unit(Unassigned), &error), nullptr);
    // The error begins with the address that could not be bound.
    EXPECT_TRUE(error.startsWith(QStringLiteral("127.0.0.5:"))) << error.toStdString();
    EXPECT_EQ(Simulator.Count(), 3);

    squatter.close();
    // With the address free again, the same address is handed out, so the failed unit left no gap.
    const TSimController* arrived = Simulator.AddLiveController(Unit(Unassigned), &error);
    ASSERT_NE(arrived, nullptr) << error.toStdString();
    EXPECT_EQ(arrived->Address, QStringLiteral("127.0.0.5"));
}

TEST(SimAddresses, NoneBeyond127_0_0_254)
{
    TControllerSimulator simulator;
    for (int i = 0; i < TControllerSimulator::MaxControllers; ++i)
        simulator.AddController(Unit(Unassigned));
    EXPECT_EQ(simulator.Controller(TControllerSimulator::MaxControllers - 1).Address, QStringLiteral("127.0.0.254"));

    QString error;
    // Refused once the addresses are used up, even before Start, with the last address in the
    // error.
    EXPECT_EQ(simulator.AddLiveController(Unit(Unassigned), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("127.0.0.254"))) << error.toStdString();
    EXPECT_EQ(simulator.Count(), TControllerSimulator::MaxControllers);

    // AddController takes a unit past the limit while stopped. Start then refuses with the same
    // address in its error and leaves the port at 0.
    simulator.AddController(Unit(Unassigned));
    error.clear();
    EXPECT_FALSE(simulator.Start(0, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("127.0.0.254"))) << error.toStdString();
    EXPECT_EQ(simulator.Port(), 0);
}

// ---- on a thread of its own ----

// This thread runs no event loop while it waits for a reply (waitForReadyRead), so only the
// simulator's own thread can answer, latency timer included.
TEST(SimThread, AnswersWhileTheCallersThreadWaits)
{
    TSimulatorThread simulator;
    // AddController returns the new unit's index; the other calls take that index.
    EXPECT_EQ(simulator.AddController(Unit(1000)), 0);
    QString error;
    ASSERT_TRUE(simulator.Start(0, &error)) << error.toStdString();
    simulator.SetFaults(0, With([](auto& f) { f.LatencyFor.insert(CmdWriteBlock, 20); }));
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const auto ask = [&](int unit, uint32_t nad, uint8_t code, const QByteArray& arguments) {
        client.writeDatagram(Command(nad, code, arguments), QHostAddress(simulator.Address(unit)),
                             quint16(simulator.Port()));
        // waitForReadyRead blocks this thread, so every reply, the one held by the 20 ms write
        // latency included, comes from the simulator's thread.
        return client.waitForReadyRead(WaitBound) ? client.receiveDatagram().data() : QByteArray();
    };

    const QByteArray data("\x12\x34\x56", 3);
    EXPECT_EQ(ask(0, 1000, CmdWriteBlock, Block(ProgramAddress / 256, 3, data)), BuildReplyFrame(1000, HostNad, 1));
    // Three bytes written; the fourth is still erased FF.
    EXPECT_EQ(simulator.Memory(0, ProgramAddress, 4), data + '\xFF');

    // A fresh unit arrives and gets its serial number through block 4.
    ASSERT_EQ(simulator.AddLiveController(Unit(Unassigned), &error), 1) << error.toStdString();
    EXPECT_EQ(simulator.Address(1), QStringLiteral("127.0.0.3"));
    // Memory reads the live unit's record directly at block 4 (4 * 256), so only its serial is
    // changed.
    auto record = LoaderRecordFromBytes(simulator.Memory(1, 4 * 256, 24));
    record.Serial = 2000;
    // The reply to the write that sets the serial still carries Unassigned as its source;
    // Serial(1) then shows the serial took.
    EXPECT_EQ(ask(1, Unassigned, CmdWriteBlock, Block(4, 24, LoaderRecordToBytes(record))),
              BuildReplyFrame(Unassigned, HostNad, 1));
    EXPECT_EQ(simulator.Serial(1), 2000u);
    EXPECT_EQ(simulator.Count(), 2);

    // Stop leaves Port() at 0.
    simulator.Stop();
    EXPECT_EQ(simulator.Port(), 0);
}

// Sockets made from the wrong thread would belong to no event loop that serves them.
TEST(SimThread, CallsFromAnotherThreadAreRefused)
{
    QThread elsewhere;
    TControllerSimulator simulator;
    // Once moved, this thread is no longer the simulator's. So Start and AddLiveController refuse
    // with an error naming the thread and add nothing; elsewhere itself never runs.
    simulator.moveToThread(&elsewhere);
    QString error;
    EXPECT_FALSE(simulator.Start(0, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("thread"))) << error.toStdString();
    error.clear();
    EXPECT_EQ(simulator.AddLiveController(Unit(Unassigned), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("thread"))) << error.toStdString();
    EXPECT_EQ(simulator.Count(), 0);
}

// Shares draw from the seed: the same seed picks the same commands to fail.
TEST(SimFaults, SharesFollowTheSeed)
{
    // Each call builds a fresh unit, so the draws start from the seed every time. ErrorCode is
    // left at its default, which makes the failing pings answer 5.
    const auto pattern = [](uint32_t seed) {
        TSimController unit(Unit(1000), QStringLiteral("127.0.0.2"));
        TSimFaults faults;
        faults.ErrorShare = 0.5;
        faults.Seed = seed;
        unit.SetFaults(faults);
        QString codes;
        for (int i = 0; i < 32; ++i)
            codes += QString::number(Ask(unit, 1000, CmdPing).Code);
        return codes;
    };
    EXPECT_EQ(pattern(7), pattern(7));
    EXPECT_NE(pattern(7), pattern(8));
    // With a share of 0.5, 32 pings show both outcomes, 1 and the default error code 5.
    EXPECT_TRUE(pattern(7).contains(QLatin1Char('1')) && pattern(7).contains(QLatin1Char('5')));
}

// ---- sample images ----

TEST(SimSamples, KernelsAreValidOnTheirPlatformOnly)
{
    // SampleKernel(2) is the XA kernel and SampleKernel(3) the ARM one; each is valid only at its
    // own platform's header offset.
    const QByteArray xa = SampleKernel(2), arm = SampleKernel(3);
    EXPECT_TRUE(IsValidKernel(xa, KernelHeaderOffsetXA));
    EXPECT_FALSE(IsValidKernel(xa, KernelHeaderOffsetARM));
    EXPECT_TRUE(IsValidKernel(arm, KernelHeaderOffsetARM));
    EXPECT_FALSE(IsValidKernel(arm, KernelHeaderOffsetXA));
    // The ARM header carries KernelMagicB, the whole image's size and the checksum KernelChecksum
    // computes over the image.
    const TKernelHeader header = ReadKernelHeader(arm, KernelHeaderOffsetARM);
    EXPECT_EQ(header.Magic, KernelMagicB);
    EXPECT_EQ(header.ImageSize, uint32_t(arm.size()));
    EXPECT_EQ(header.Checksum, KernelChecksum(arm, KernelHeaderOffsetARM));
    EXPECT_EQ(ReadKernelHeader(xa, KernelHeaderOffsetXA).VersionMajor, 2);
}

TEST(SimSamples, ProgramsAreErasedAndTheirStoredLengthIsWhole)
{
    // The ARM sample and the XA file sample, each with its xa flag.
    for (const auto& [image, xa] : {std::pair{SampleProgram(), false}, std::pair{SampleXaFileProgram(), true}}) {
        EXPECT_TRUE(IsValidProgram(image, xa));
        // The samples come with an erased header; sealing happens below.
        EXPECT_TRUE(IsErasedProgramHeader(ProgramHeaderFromBytes(image).Marker, ProgramHeaderFromBytes(image).Kind));
        TSimControllerConfig config = Unit(1000, xa ? 2 : 3);
        config.Program = SealedProgram(image, xa);
        TSimController unit(config, QStringLiteral("127.0.0.2"));
        ASSERT_TRUE(unit.HoldsValidProgram());
        // Gives StoredProgramLengthOf the unit's memory for any range it asks for, and never
        // reports a failure.
        const auto reader = [&](uint32_t address, uint32_t length, QByteArray& out) {
            out = unit.Memory(address, length);
            return true;
        };
        // The length read through the sealed 114-byte header at ProgramAddress must be the whole
        // image.
        EXPECT_EQ(StoredProgramLengthOf(ProgramHeaderFromBytes(unit.Memory(ProgramAddress, 114)), xa, reader),
                  image.size());
    }
}

// ---- the executable ----

// Starts orvel-sim on a free port and waits until its output holds awaited; the port, 0 when
// it never got there.
quint16 StartSim(QProcess& process, const QStringList& arguments, const QByteArray& awaited)
{
    // --port 0 lets the executable pick a free port, which it prints as "port N".
    process.start(QStringLiteral(ORVEL_SIM_PATH),
                  QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    QByteArray output;
    // Fails when the process does not start, or when awaited does not appear in its standard
    // output within WaitBound.
    if (!process.waitForStarted(WaitBound) || !QTest::qWaitFor(
                                                  [&] {
                                                      output += process.readAllStandardOutput();
                                                      return output.contains(awaited);
                                                  },
                                                  WaitBound))
        return 0;
    // toUShort gives 0 when the output holds no "port N", the failure value callers check.
    return QRegularExpression(QStringLiteral("port (\\d+)")).match(QString::fromLatin1(output)).captured(1).toUShort();
}

// Ends orvel-sim with SIGTERM and requires a normal exit with code 0, so the executable must
// handle the signal and stop cleanly.
void Terminate(QProcess& process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(WaitBound));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST(SimExecutable, ServesUntilTerminated)
{
    QProcess process;
    const quint16 port = StartSim(process,
                                  {QStringLiteral("--controller"), QStringLiteral("serial=1234,platform=xa,alias=9")},
                                  "127.0.0.2");
    ASSERT_NE(port, 0);

    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // Asked at its alias 9, the unit answers with its record.
    client.writeDatagram(Command(9, CmdReadLoaderRecord), QHostAddress(QStringLiteral("127.0.0.2")), port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.hasPendingDatagrams(); }, WaitBound));
    QByteArray text = BytesToHex(client.receiveDatagram().data());
    TParsedFrame frame;
    ASSERT_TRUE(ParseFrame(text, frame));
    const auto record = LoaderRecordFromBytes(QByteArray::fromHex(frame.Data));
    EXPECT_EQ(record.Serial, 1234u);
    EXPECT_EQ(record.LoaderMajor, 2);

    Terminate(process);
}

// --latency for every unit, a unit's own latency= in its place for its commands, a unit that
// arrives later with the global latency and its platform.
TEST(SimExecutable, UnitsArriveAndTakeTheirTime)
{
    QProcess process;
    const quint16 port = StartSim(process,
                                  {QStringLiteral("--latency"), QStringLiteral("16:400"),
                                   QStringLiteral("--controller"), QStringLiteral("serial=5"),
                                   QStringLiteral("--controller"), QStringLiteral("serial=6,latency=16:0,18:0"),
                                   QStringLiteral("--arrive"), QStringLiteral("1"), QStringLiteral("--every"),
                                   QStringLiteral("50"), QStringLiteral("--arrive-platform"), QStringLiteral("xa")},
                                  "arrived  127.0.0.4");
    ASSERT_NE(port, 0);

    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QList<QNetworkDatagram> replies;
    const auto receive = [&](int count) {
        return QTest::qWaitFor(
            [&] {
                while (client.hasPendingDatagrams())
                    replies << client.receiveDatagram();
                return replies.size() >= count;
            },
            WaitBound);
    };
    client.writeDatagram(Command(0, CmdPing), QHostAddress(TControllerSimulator::BroadcastAddress()), port);
    ASSERT_TRUE(receive(3));
    EXPECT_EQ(replies[0].senderAddress(), QHostAddress(QStringLiteral("127.0.0.3")));
    QStringList senders;
    for (const QNetworkDatagram& reply : replies)
        senders << reply.senderAddress().toString();
    senders.sort();
    // Sorted, since the order of the two held replies is not fixed.
    EXPECT_EQ(senders, QStringList({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));

    client.writeDatagram(Command(Unassigned, CmdReadLoaderRecord), QHostAddress(QStringLiteral("127.0.0.4")), port);
    ASSERT_TRUE(receive(4));
    QByteArray text = BytesToHex(replies[3].data());
    TParsedFrame frame;
    ASSERT_TRUE(ParseFrame(text, frame));
    // The arrived unit's record shows the XA platform, major 2.
    EXPECT_EQ(LoaderRecordFromBytes(QByteArray::fromHex(frame.Data)).LoaderMajor, 2);

    Terminate(process);
}

// A unit that loses the acknowledgement of its serial number's write and vanishes after
// its third block write, as orvel-sim is told and says.
TEST(SimExecutable, UnitFaultsFromTheCommandLine)
{
    QProcess process;
    // The awaited text is how orvel-sim reports this unit's faults at start.
    const quint16 port = StartSim(process,
                                  {QStringLiteral("--controller"),
                                   QStringLiteral("serial=none,lose-serial-replies=1,vanish-after-writes=3")},
                                  "loses 1 serial number reply  vanishes after 3 block writes");
    ASSERT_NE(port, 0);
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const auto ask = [&](uint32_t nad, uint8_t code, const QByteArray& arguments) {
        client.writeDatagram(Command(nad, code, arguments), QHostAddress(QStringLiteral("127.0.0.2")), port);
        // 300 ms, not WaitBound: an empty result is the expected answer for lost and vanished
        // replies.
        return client.waitForReadyRead(300) ? client.receiveDatagram().data() : QByteArray();
    };
    // The record is read at Unassigned and changed only in its serial.
    auto record = LoaderRecordFromBytes(QByteArray::fromHex([&] {
        QByteArray text = BytesToHex(ask(Unassigned, CmdReadLoaderRecord, {}));
        TParsedFrame frame;
        return ParseFrame(text, frame) ? frame.Data : QByteArray();
    }()));
    record.Serial = 77;
    const QByteArray recordWrite = Block(4, 24, LoaderRecordToBytes(record));
    // Block write 1 is done, but its reply is lost.
    EXPECT_TRUE(ask(Unassigned, CmdWriteBlock, recordWrite).isEmpty());
    // Write 2: the serial is already set, so the reply carries 77.
    EXPECT_EQ(ask(Unassigned, CmdWriteBlock, recordWrite), BuildReplyFrame(77, HostNad, 1));
    EXPECT_EQ(ask(77, CmdPing, {}), BuildReplyFrame(77, HostNad, 1));
    // Write 3 is still answered; the unit vanishes after it.
    EXPECT_EQ(ask(Unassigned, CmdWriteBlock, recordWrite), BuildReplyFrame(77, HostNad, 1));
    // After its third write the unit answers nothing, not even a ping.
    EXPECT_TRUE(ask(77, CmdPing, {}).isEmpty());
    Terminate(process);
}

struct TBadOptionsCase {
    const char* Name;
    QStringList Arguments;
    // The start of the error text after the "orvel-sim: " prefix.
    const char* Message;
};

class SimExecutableOptions : public testing::TestWithParam<TBadOptionsCase> {};

// A bad option ends the process with exit code 2 before it serves. The message goes to standard
// error with the "orvel-sim: " prefix, and standard output stays empty.
TEST_P(SimExecutableOptions, RefusedBeforeServing)
{
    const TBadOptionsCase& c = GetParam();
    QProcess process;
    process.start(QStringLiteral(ORVEL_SIM_PATH),
                  QStringList{QStringLiteral("--port"), QStringLiteral("0")} + c.Arguments);
    ASSERT_TRUE(process.waitForFinished(WaitBound));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(error.startsWith(QStringLiteral("orvel-sim: ") + QLatin1String(c.Message))) << error.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, SimExecutableOptions,
    testing::Values(
        TBadOptionsCase{"LatencyWithoutTime", {"--latency", "34"}, "--latency: cannot use \"34\" (CMD:MS"},
        TBadOptionsCase{"LatencyCommandPast255", {"--latency", "34:1,256:5"}, "--latency: cannot use \"34:1,256:5\""},
        TBadOptionsCase{"LatencyNegative", {"--latency", "32:-1"}, "--latency: cannot use"},
        TBadOptionsCase{"LatencyEmpty", {"--latency", ""}, "--latency: cannot use"},
        TBadOptionsCase{"UnitLatencyListWithBadEntry",
                        {"--controller", "serial=5,latency=34:1,32:x,alias=7"},
                        "--controller: cannot use \"latency=34:1,32:x\" (CMD:MS"},
        TBadOptionsCase{"LatencyEntryOutsideLatency",
                        {"--controller", "serial=5,34:1"},
                        "--controller: cannot use \"34:1\""},
        TBadOptionsCase{"VanishNegative",
                        {"--controller", "vanish-after-writes=-1"},
                        "--controller: cannot use \"vanish-after-writes=-1\""},
        TBadOptionsCase{"LostRepliesNotANumber",
                        {"--controller", "lose-serial-replies=all"},
                        "--controller: cannot use \"lose-serial-replies=all\""},
        TBadOptionsCase{"ArriveNone", {"--arrive", "0"}, "--arrive must be 1 to 253"},
        TBadOptionsCase{"ArriveNotANumber", {"--arrive", "many"}, "--arrive must be 1 to 253"},
        TBadOptionsCase{"EveryNegative", {"--arrive", "2", "--every", "-5"}, "--every must be 0 to"},
        TBadOptionsCase{"EveryWithoutArrive", {"--every", "100"}, "--every and --arrive-platform go with --arrive"},
        TBadOptionsCase{"ArriveOldPlatform",
                        {"--arrive", "1", "--arrive-platform", "old"},
                        "--arrive-platform must be arm or xa"},
        TBadOptionsCase{"PastTheLastAddress",
                        {"--controller", "serial=5", "--arrive", "253"},
                        "254 units do not fit: at most 253 (127.0.0.2 to 127.0.0.254)"}),
    [](const auto& info) { return std::string(info.param.Name); });

}   // namespace
