/*
 * Simulates a set of flash-programmable controllers on loopback UDP. Each TSimController keeps its
 * loader record, kernel area and program area as byte arrays; Answer parses a command frame,
 * Execute applies it to that memory and BuildReplyFrame wraps the result. TControllerSimulator
 * binds a broadcast socket and one socket per controller address, all on one shared port. Receive
 * reads a datagram and Serve hands it to the controller, then Reply applies the fault settings
 * (drop, corrupt, noise, split, duplicate, delay) and queues the reply by the controller's busy
 * time, which SendDue drains. Sockets and timers are made only on the simulator's own thread, and
 * controllers added after Start need AddLiveController to get a socket.
 */
#include "OrvelSimulator.h"

#include "ControllerInfo.h"
#include "hCodeMemory.h"
#include "uABus.h"

#include <QNetworkDatagram>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace {

// Codes that Execute returns; BuildReplyFrame writes the chosen one into byte 12 of the reply.
enum ReplyCode : uint8_t {
    Acknowledge = 1,
    Unrecognized = 3,
    OutOfRange = 4,
    NotReady = 5,
    NoValidProgram = 6,
    NoValidKernel = 7,
    BadAuthentication = 12,
};

// PLC states that ReadStatus reports together with Mode.
enum PlcStateCode : uint8_t { PlcStop = 0, PlcRun = 2, PlcNoProgram = 3 };

// NAD 0 reaches every controller, since IsAddressedAs accepts it whatever the serial.
constexpr uint32_t NadDiscovery = 0;
// Block numbers are multiplied by 256, so block 4 is address 1024, which Area maps to
// LoaderRecord.
constexpr uint32_t LoaderRecordAddress = 4 * 256;   // the identification record is block 4
constexpr int KernelAreaSize = MaxKernelSize;
// The reply body carries the code byte and a zero byte before the data, hence the two bytes less.
constexpr int MaxReplyData = MaxReplyBodyLength - 2;
// Number of ports Start tries when it is asked for port 0; a fixed port gets a single try.
constexpr int BindTries = 20;
// AddController adds Count() to this, so the third controller added (index 2) gets 127.0.0.4.
constexpr uint32_t FirstControllerAddress = 0x7F000002u;   // 127.0.0.2

using TClock = std::chrono::steady_clock;

// Whole milliseconds from now to due, rounded up, so that a timer never fires before due.
int MsUntil(TClock::time_point due, TClock::time_point now)
{
    // Example: due 2.3 ms after now gives 3; a due already passed gives 0.
    return due <= now ? 0 : int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

// Shared by Start and AddLiveController when the controller count exceeds what loopback can
// address.
QString TooManyControllers()
{
    return QStringLiteral("at most %1 controllers fit on loopback (127.0.0.2 to 127.0.0.254)")
        .arg(TControllerSimulator::MaxControllers);
}

// Only used for the verbose log line in Serve; any code not listed is printed as its number.
QString CommandName(uint8_t code)
{
    switch (code) {
    case CmdStartLoader:
        return QStringLiteral("StartLoader");
    case CmdStartKernel:
        return QStringLiteral("StartKernel");
    case CmdPing:
        return QStringLiteral("Ping");
    case CmdReadStatus:
        return QStringLiteral("ReadStatus");
    case CmdReadLoaderRecord:
        return QStringLiteral("ReadLoaderRecord");
    case CmdEraseFlash:
        return QStringLiteral("EraseFlash");
    case CmdReadBlock:
        return QStringLiteral("ReadBlock");
    case CmdWriteBlock:
        return QStringLiteral("WriteBlock");
    case CmdStartPlc:
        return QStringLiteral("StartPlc");
    case CmdStopPlc:
        return QStringLiteral("StopPlc");
    case CmdWriteClock:
        return QStringLiteral("WriteClock");
    }
    return QStringLiteral("command %1").arg(code);
}

// Lets the qFromLittleEndian calls read the frame's bytes without casting at each use.
const uint8_t* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

// Kernel size as the header records it, kept inside the kernel area.
int RecordedKernelSize(const QByteArray& kernelArea, int headerOffset)
{
    // A header that claims more than the area holds is cut to the area size, so the fromRawData
    // view built from it never reaches past KernelArea.
    const uint32_t size = ReadKernelHeader(kernelArea, headerOffset).ImageSize;
    return int(std::min<uint32_t>(size, uint32_t(kernelArea.size())));
}

}   // namespace

// Layout: AA 55, body length (2 + data), source, destination, reply code, a zero byte, data, then
// a checksum over everything before it. Example: 3 data bytes give length 5, a 19-byte frame and
// the checksum at offset 17.
QByteArray BuildReplyFrame(uint32_t source, uint32_t destination, uint8_t replyCode, const QByteArray& data)
{
    const int length = 2 + int(data.size());
    QByteArray frame(12 + length + 2, '\0');
    auto* p = reinterpret_cast<uint8_t*>(frame.data());
    p[0] = 0xAA;
    p[1] = 0x55;
    qToLittleEndian<uint16_t>(uint16_t(length), p + 2);
    qToLittleEndian<uint32_t>(source, p + 4);
    qToLittleEndian<uint32_t>(destination, p + 8);
    p[12] = replyCode;
    p[13] = 0;
    std::copy(data.cbegin(), data.cend(), frame.begin() + 14);
    qToLittleEndian<uint16_t>(BufferChecksum(p, 12 + length, 0), p + 12 + length);
    return frame;
}

// ---- one controller ----

struct TSimController::TCommand {
    uint32_t Source = 0;
    uint32_t Destination = 0;
    uint8_t Code = 0;
    QByteArray Arguments;
    // Read from the two bytes just before the checksum; compared with Config.PasswordCode in
    // Execute.
    uint16_t PasswordCode = 0;

    // A sound command frame: AA 55, a body length that matches the datagram, checksum right.
    bool Parse(const QByteArray& frame)
    {
        // Frames shorter than CommandOverhead are refused before any offset is read.
        if (frame.size() < CommandOverhead || uint8_t(frame[0]) != 0xAA || uint8_t(frame[1]) != 0x55)
            return false;
        const uint8_t* p = Bytes(frame);
        const int length = qFromLittleEndian<uint16_t>(p + 2);
        // Length 5 is a command with no arguments: bytes 12 and 13 are skipped, the code sits at
        // 14, the password at 15 and 16 and the checksum at 17 and 18, a 19-byte frame. Every
        // argument byte adds one to both length and frame size.
        if (length < 5 || frame.size() != length + 14)
            return false;
        // The checksum covers the header and the whole body, everything in front of the checksum
        // itself.
        if (BufferChecksum(p, length + 12, 0) != qFromLittleEndian<uint16_t>(p + length + 12))
            return false;
        Source = qFromLittleEndian<uint32_t>(p + 4);
        Destination = qFromLittleEndian<uint32_t>(p + 8);
        Code = p[14];
        Arguments = frame.mid(15, length - 5);
        PasswordCode = qFromLittleEndian<uint16_t>(p + length + 10);
        return true;
    }
};

// Areas start filled with 0xFF as erased flash. LoaderRecord must be built before Restart, which
// reads its serial and loader major. Restart derives Mode and PlcState from the memory contents;
// the config may then only turn a valid kernel's Mode away from 1, and only set a PLC state where
// a valid program exists, so it can never claim a kernel or program the memory lacks.
TSimController::TSimController(const TSimControllerConfig& config, const QString& address)
    : Address(address),
      Config(config),
      LoaderRecord(LoaderRecordSize, '\0'),
      KernelArea(KernelAreaSize, char(0xFF)),
      ProgramArea(ProgramAreaSize, char(0xFF)),
      Random(Faults.Seed)
{
    TLoaderRecord record;
    record.LoaderMajor = config.LoaderMajor;
    record.LoaderMinor = config.LoaderMinor;
    // The bytes nobody interprets carry a pattern, so a write-back that loses them shows.
    for (size_t i = 0; i < record.Reserved4.size(); ++i)
        record.Reserved4[i] = uint8_t(0x41 + i);
    for (size_t i = 0; i < record.Reserved16.size(); ++i)
        record.Reserved16[i] = uint8_t(0x61 + i);
    record.Serial = config.Serial;
    LoaderRecord = LoaderRecordToBytes(record);

    // Images longer than their area are cut; SetMemory assigns the bytes as they are, without the
    // bit-clearing of WriteBlock.
    SetMemory(KernelAddress, config.Kernel.left(KernelAreaSize));
    SetMemory(ProgramAddress, config.Program.left(ProgramAreaSize));
    Restart();
    if (Mode == 1 && config.Mode != 1)
        Mode = config.Mode;
    if (PlcState != PlcNoProgram)
        PlcState = config.PlcState;
}

// Read from the record each time, so a WriteBlock to the record changes the serial the unit
// answers to at once.
uint32_t TSimController::Serial() const
{
    return LoaderRecordFromBytes(LoaderRecord).Serial;
}

// A controller answers to NAD 0, its own serial, its nonzero alias, and to NoSerialNumber only if
// it had no serial when last restarted.
bool TSimController::IsAddressedAs(uint32_t nad) const
{
    const uint32_t serial = Serial();
    if (nad == NadDiscovery || nad == serial)
        return true;
    if (nad == NoSerialNumber)
        return FAnswersUnassigned;
    return Config.NadAlias != 0 && nad == Config.NadAlias;
}

void TSimController::Restart()
{
    // Fixed at restart: a unit that gets a serial written keeps answering to NoSerialNumber until
    // the next Restart.
    FAnswersUnassigned = Serial() == NoSerialNumber;
    Mode = HoldsValidKernel() ? 1 : 0;
    PlcState = HoldsValidProgram() ? PlcStop : PlcNoProgram;
}

// Reseeding makes the random faults repeat for the same seed; clearing FBusyUntil drops any queued
// busy time.
void TSimController::SetFaults(const TSimFaults& faults)
{
    Faults = faults;
    Random.seed(faults.Seed);
    FBusyUntil = {};
}

// Turns queue behind each other: if the unit is busy for 5 more ms and the command costs 8 ms, the
// reply is due at now + 13 ms. A negative total latency counts as 0.
TClock::time_point TSimController::TakeTurn(uint8_t command, TClock::time_point now)
{
    const int latency = std::max(0, Faults.LatencyMs + Faults.LatencyFor.value(command));
    FBusyUntil = std::max(now, FBusyUntil) + std::chrono::milliseconds(latency);
    return FBusyUntil;
}

bool TSimController::HoldsValidKernel() const
{
    const uint16_t major = LoaderRecordFromBytes(LoaderRecord).LoaderMajor;
    // Loader major 2 selects the XA header position, any other value the ARM one.
    const int headerOffset = major == 2 ? KernelHeaderOffsetXA : KernelHeaderOffsetARM;
    const int size = RecordedKernelSize(KernelArea, headerOffset);
    return IsValidKernel(QByteArray::fromRawData(KernelArea.constData(), size), headerOffset);
}

bool TSimController::HoldsValidProgram() const
{
    const auto header = ProgramHeaderFromBytes(ProgramArea);
    if (!IsSealedProgramHeader(header.Marker, header.Kind))
        return false;
    const bool xa = LoaderRecordFromBytes(LoaderRecord).LoaderMajor == 2;
    // On XA only the lower 16 bits of the length count; the result is held between the sealed
    // header size and the area size.
    const uint32_t length = xa ? header.ProgramLength & 0xFFFF : header.ProgramLength;
    const int size = int(std::clamp<uint32_t>(length, SealedHeaderSize, ProgramAreaSize));
    return IsValidProgram(QByteArray::fromRawData(ProgramArea.constData(), size), xa);
}

// Finds the single store that holds the whole range from address to address + length, and its
// offset there; a range crossing a store's end or lying in a gap gives null. The sums are 64-bit
// so a range near 2^32 cannot wrap into a store.
const QByteArray* TSimController::Area(uint32_t address, uint32_t length, int& offset) const
{
    struct TStore {
        uint32_t Start;
        const QByteArray* Bytes;
    };
    const TStore stores[] = {{LoaderRecordAddress, &LoaderRecord},
                             {KernelAddress, &KernelArea},
                             {ProgramAddress, &ProgramArea}};
    for (const TStore& store : stores) {
        const uint64_t end = uint64_t(store.Start) + uint64_t(store.Bytes->size());
        if (address >= store.Start && uint64_t(address) + length <= end) {
            offset = int(address - store.Start);
            return store.Bytes;
        }
    }
    return nullptr;
}

QByteArray* TSimController::Area(uint32_t address, uint32_t length, int& offset)
{
    // The stores are members of this non-const object, so the const lookup's pointer may be handed
    // back writable.
    return const_cast<QByteArray*>(std::as_const(*this).Area(address, length, offset));
}

// Goes byte by byte, so a range may span stores and gaps; bytes outside every store read as 0xFF
// like erased flash.
QByteArray TSimController::Memory(uint32_t address, uint32_t length) const
{
    QByteArray bytes(qsizetype(length), char(0xFF));
    for (uint32_t i = 0; i < length; ++i) {
        int offset = 0;
        if (const QByteArray* store = Area(address + i, 1, offset))
            bytes[i] = store->at(offset);
    }
    return bytes;
}

// Bytes that fall outside every store are dropped without notice.
void TSimController::SetMemory(uint32_t address, const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        int offset = 0;
        if (QByteArray* store = Area(address + uint32_t(i), 1, offset))
            (*store)[offset] = bytes[i];
    }
}

// Shares of 0 or 1 are answered without drawing, so they do not move the random sequence.
bool TSimController::Chance(double share)
{
    if (share <= 0)
        return false;
    if (share >= 1)
        return true;
    return std::uniform_real_distribution<double>(0, 1)(Random) < share;
}

QByteArray TSimController::Noise(int count)
{
    // No nibble is A or 5, so the hexadecimal text of the noise can hold no "AA55" anywhere,
    // also not together with the frame that follows.
    static const uint8_t nibbles[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 0xB, 0xC, 0xD, 0xE, 0xF};
    std::uniform_int_distribution<int> pick(0, int(std::size(nibbles)) - 1);
    QByteArray noise(count, '\0');
    for (char& b : noise)
        b = char(nibbles[pick(Random)] << 4 | nibbles[pick(Random)]);
    return noise;
}

// Silence means no reply at all: when the unit has vanished (count at 0), the frame is not sound,
// or it is addressed to another unit. A negative VanishAfterWrites never reaches 0, since only
// positive counts are decremented.
QByteArray TSimController::Answer(const QByteArray& commandFrame)
{
    TCommand command;
    if (Faults.VanishAfterWrites == 0 || !command.Parse(commandFrame) || !IsAddressedAs(command.Destination))
        return {};
    // Only frames this unit accepted are recorded and counted.
    ReceivedFrames.append(commandFrame);
    ++CommandCounts[command.Code];
    // Taken before Execute, so a write that changes the serial is still answered from the old one.
    const uint32_t source = Serial();
    QByteArray data;
    const uint8_t code = Execute(command, data);
    // With VanishAfterWrites at 40, the first 40 writes are answered and any command after them is
    // not; the write that reaches 0 is still answered.
    if (command.Code == CmdWriteBlock) {
        if (Faults.VanishAfterWrites > 0)
            --Faults.VanishAfterWrites;
        // A record write is one to block 4; it has already been executed when its reply is lost.
        const bool recordWrite = command.Arguments.size() >= 2 &&
                                 qFromLittleEndian<uint16_t>(Bytes(command.Arguments)) * 256u == LoaderRecordAddress;
        if (recordWrite && Faults.LoseRecordWriteReplies > 0) {
            --Faults.LoseRecordWriteReplies;
            return {};
        }
    }
    return BuildReplyFrame(source, command.Source, code, data);
}

// Checks run in order: password (Ping, ReadStatus and ReadLoaderRecord are exempt), a forced reply
// code, a random error; each of these returns before the command touches any state.
uint8_t TSimController::Execute(const TCommand& command, QByteArray& replyData)
{
    const bool open = command.Code == CmdPing || command.Code == CmdReadStatus || command.Code == CmdReadLoaderRecord;
    if (Config.PasswordCode != 0 && command.PasswordCode != Config.PasswordCode && !open)
        return BadAuthentication;
    if (const auto forced = Faults.ReplyCodeFor.constFind(command.Code); forced != Faults.ReplyCodeFor.cend())
        return *forced;
    if (Chance(Faults.ErrorShare))
        return Faults.ErrorCode;

    switch (command.Code) {
    case CmdStartLoader:
        Mode = 0;
        if (PlcState == PlcRun)   // the PLC runs inside the kernel only
            PlcState = PlcStop;
        return Acknowledge;
    case CmdStartKernel:
        if (!HoldsValidKernel())
            return NoValidKernel;
        Mode = 1;
        return Acknowledge;
    case CmdPing:
        return Acknowledge;
    case CmdReadStatus:
        // Reports the loader or kernel mode together with the PLC state.
        replyData = PlcStatusToBytes({Mode, PlcState});
        return Acknowledge;
    case CmdReadLoaderRecord:
        replyData = LoaderRecord;
        return Acknowledge;
    case CmdEraseFlash:
        return EraseFlash(command.Arguments);
    case CmdReadBlock:
        return ReadBlock(command.Arguments, replyData);
    case CmdWriteBlock:
        return WriteBlock(command.Arguments);
    case CmdStartPlc:
        if (!HoldsValidProgram())
            return NoValidProgram;
        PlcState = PlcRun;
        return Acknowledge;
    case CmdStopPlc:
        if (PlcState != PlcNoProgram)
            PlcState = PlcStop;
        return Acknowledge;
    case CmdWriteClock:
        if (command.Arguments.size() != 7)
            return OutOfRange;
        Clock = command.Arguments;
        return Acknowledge;
    }
    return Unrecognized;
}

// The first argument byte picks the area: 2 erases the kernel, only while in loader mode; 4 erases
// the program and marks the PLC as having none. The second byte is not read.
uint8_t TSimController::EraseFlash(const QByteArray& arguments)
{
    if (arguments.size() != 2)
        return OutOfRange;
    switch (uint8_t(arguments[0])) {
    case 2:
        if (Mode != 0)
            return NotReady;
        KernelArea.fill(char(0xFF));
        return Acknowledge;
    case 4:
        ProgramArea.fill(char(0xFF));
        PlcState = PlcNoProgram;
        return Acknowledge;
    }
    return OutOfRange;
}

uint8_t TSimController::ReadBlock(const QByteArray& arguments, QByteArray& replyData) const
{
    if (arguments.size() != 4)
        return OutOfRange;
    // The block number times 256 gives the address; a count above MaxReplyData is refused even
    // where the store would hold it.
    const uint16_t block = qFromLittleEndian<uint16_t>(Bytes(arguments));
    const uint16_t count = qFromLittleEndian<uint16_t>(Bytes(arguments) + 2);
    int offset = 0;
    const QByteArray* store = Area(uint32_t(block) * 256, count, offset);
    if (count > MaxReplyData || !store)
        return OutOfRange;
    replyData = store->mid(offset, count);
    return Acknowledge;
}

// The loader record is replaced outright, not ANDed like flash; the kernel area is writable only
// in loader mode.
uint8_t TSimController::WriteBlock(const QByteArray& arguments)
{
    if (arguments.size() < 4)
        return OutOfRange;
    const uint16_t block = qFromLittleEndian<uint16_t>(Bytes(arguments));
    const uint16_t count = qFromLittleEndian<uint16_t>(Bytes(arguments) + 2);
    const QByteArray data = arguments.mid(4);
    int offset = 0;
    QByteArray* store = Area(uint32_t(block) * 256, count, offset);
    if (data.size() != count || !store)
        return OutOfRange;
    if (store == &LoaderRecord) {
        LoaderRecord.replace(offset, count, data);
        return Acknowledge;
    }
    if (store == &KernelArea && Mode != 0)
        return NotReady;
    // Flash programming only clears bits; only an erase sets them again.
    char* cells = store->data() + offset;
    for (int i = 0; i < count; ++i)
        cells[i] = char(cells[i] & data[i]);
    // Writing the last part of a valid program brings the PLC from no program to stopped.
    if (store == &ProgramArea && PlcState == PlcNoProgram && HoldsValidProgram())
        PlcState = PlcStop;
    return Acknowledge;
}

// ---- the simulator: sockets, turns and fault triggers ----

struct TControllerSimulator::TPendingReply {
    // The time the controller's turn ends, from TakeTurn.
    TClock::time_point Due;
    QList<QByteArray> Datagrams;
    QHostAddress Host;
    uint16_t Port = 0;
    // Extra delay after Due, set only when a delay fault chose this reply.
    int DelayMs = 0;   // then late on the wire by this much
};

struct TControllerSimulator::TUnit {
    std::unique_ptr<TSimController> Controller;
    // Without a socket the unit neither receives nor is served from the broadcast socket.
    QUdpSocket* Socket = nullptr;   // null while not bound
    QTimer* ReplyTimer = nullptr;   // a child of Socket, armed for the first waiting reply
    QList<TPendingReply> Pending;   // by Due; equal dues in the order of their commands
};

TControllerSimulator::TControllerSimulator(QObject* parent) : QObject(parent) {}

TControllerSimulator::~TControllerSimulator()
{
    Stop();
}

// Only adds the controller; it gets no socket until Start or AddLiveController binds one. The
// controller lives behind unique_ptr, so the returned reference stays valid as units are added.
TSimController& TControllerSimulator::AddController(const TSimControllerConfig& config)
{
    const QHostAddress address(quint32(FirstControllerAddress + uint32_t(Count())));
    TUnit& unit = FUnits.emplace_back();
    unit.Controller = std::make_unique<TSimController>(config, address.toString());
    return *unit.Controller;
}

// Keeps the address, socket and index, but drops queued replies and stops the timer so nothing
// from the old controller goes out. The old controller, with its counts and frames, goes back to
// the caller.
std::unique_ptr<TSimController> TControllerSimulator::ReplaceController(int index, const TSimControllerConfig& config)
{
    TUnit& unit = FUnits.at(size_t(index));
    std::unique_ptr<TSimController> left = std::move(unit.Controller);
    unit.Controller = std::make_unique<TSimController>(config, left->Address);
    unit.Pending.clear();
    if (unit.ReplyTimer)
        unit.ReplyTimer->stop();
    return left;
}

// While running (FPort nonzero) the new unit is bound on the shared port at once; if binding fails
// the entry is removed again and null returned.
TSimController* TControllerSimulator::AddLiveController(const TSimControllerConfig& config, QString* error)
{
    QString why;
    if (Count() >= MaxControllers) {
        why = TooManyControllers();
    } else if (OnOwnThread(why)) {
        TSimController& controller = AddController(config);
        if (FPort == 0 || BindUnit(Count() - 1, quint16(FPort), why))
            return &controller;
        FUnits.pop_back();
    }
    if (error)
        *error = why;
    return nullptr;
}

int TControllerSimulator::Port() const
{
    return FPort;
}

int TControllerSimulator::Count() const
{
    return int(FUnits.size());
}

TSimController& TControllerSimulator::Controller(int index)
{
    return *FUnits.at(size_t(index)).Controller;
}

// Here the count may equal MaxControllers, as no controller is being added.
bool TControllerSimulator::Start(int port, QString* error)
{
    QString why;
    if (Count() > MaxControllers) {
        why = TooManyControllers();
    } else if (OnOwnThread(why)) {
        // A free port for the broadcast socket may still be taken on a controller's address;
        // then another port is tried.
        for (int attempt = 0; attempt < (port == 0 ? BindTries : 1); ++attempt) {
            if (Bind(port, why))
                return true;
            Stop();
        }
    }
    if (error)
        *error = why;
    return false;
}

// Sockets and timers are made as children of the simulator, which Qt allows on its own
// thread only.
bool TControllerSimulator::OnOwnThread(QString& error) const
{
    if (thread() == QThread::currentThread())
        return true;
    error = QStringLiteral("called outside the simulator's thread");
    return false;
}

// The broadcast socket's actual port, chosen by the system for port 0, becomes the port every
// controller socket binds to.
bool TControllerSimulator::Bind(int port, QString& error)
{
    Stop();
    FBroadcastSocket = new QUdpSocket(this);
    if (!FBroadcastSocket->bind(QHostAddress(BroadcastAddress()), quint16(port), QUdpSocket::DontShareAddress)) {
        error = QStringLiteral("%1:%2: %3").arg(BroadcastAddress()).arg(port).arg(FBroadcastSocket->errorString());
        return false;
    }
    const quint16 shared = FBroadcastSocket->localPort();
    connect(FBroadcastSocket, &QUdpSocket::readyRead, this, [this] { Receive(FBroadcastSocket, -1); });
    // One unit failing fails the whole bind; Start then calls Stop to clear what was made.
    for (int i = 0; i < Count(); ++i) {
        if (!BindUnit(i, shared, error))
            return false;
    }
    FPort = shared;
    return true;
}

bool TControllerSimulator::BindUnit(int index, quint16 port, QString& error)
{
    TUnit& unit = FUnits[size_t(index)];
    auto* socket = new QUdpSocket(this);
    const QString& address = unit.Controller->Address;
    if (!socket->bind(QHostAddress(address), port, QUdpSocket::DontShareAddress)) {
        error = QStringLiteral("%1:%2: %3").arg(address).arg(port).arg(socket->errorString());
        delete socket;
        return false;
    }
    // The lambdas capture the index, which stays valid because units are only ever appended and
    // ReplaceController keeps positions.
    connect(socket, &QUdpSocket::readyRead, this, [this, socket, index] { Receive(socket, index); });
    // Precise: a latency of 1 ms per block is to cost about 1 ms, not up to 5% of coarse slack.
    unit.ReplyTimer = new QTimer(socket);
    unit.ReplyTimer->setSingleShot(true);
    unit.ReplyTimer->setTimerType(Qt::PreciseTimer);
    connect(unit.ReplyTimer, &QTimer::timeout, this, [this, index] { SendDue(index); });
    unit.Socket = socket;
    return true;
}

// Deleting a socket deletes its reply timer and any delayed send whose context it is. FPort at 0
// marks the simulator as stopped, so AddLiveController will not bind.
void TControllerSimulator::Stop()
{
    for (TUnit& unit : FUnits) {
        delete unit.Socket;   // with its reply timer and the late sends it is the context of
        unit.Socket = nullptr;
        unit.ReplyTimer = nullptr;
        unit.Pending.clear();
    }
    delete FBroadcastSocket;
    FBroadcastSocket = nullptr;
    FPort = 0;
}

void TControllerSimulator::Receive(QUdpSocket* socket, int controllerIndex)
{
    // One datagram a wake, read straight into a buffer that holds the largest: a unit has one
    // command under way, so a second read would only find the socket empty, and asking first
    // whether one waits and how long it is costs two more system calls a datagram. The
    // notification comes again while any is left.
    QHostAddress sender;
    quint16 senderPort = 0;
    // A negative size is a failed read and is ignored.
    const qint64 size = socket->readDatagram(FReceived.data(), qint64(FReceived.size()), &sender, &senderPort);
    if (size < 0)
        return;
    QNetworkDatagram datagram(QByteArray(FReceived.data(), size));
    datagram.setSender(sender, senderPort);
    // A unit's own socket serves only that unit; a broadcast datagram is offered to each bound
    // unit, and Answer decides which of them reply.
    if (controllerIndex >= 0) {
        Serve(controllerIndex, datagram);
        return;
    }
    // A controller added with AddController after Start has no socket to answer from.
    for (int i = 0; i < Count(); ++i) {
        if (FUnits[size_t(i)].Socket)
            Serve(i, datagram);
    }
}

void TControllerSimulator::Serve(int controllerIndex, const QNetworkDatagram& datagram)
{
    TSimController& controller = *FUnits[size_t(controllerIndex)].Controller;
    const QByteArray reply = controller.Answer(datagram.data());
    if (reply.isEmpty())
        return;
    // Byte 14 holds the command code, as Parse reads it.
    const uint8_t command = uint8_t(datagram.data().at(14));   // a sound frame: it got an answer
    const QString faults = Reply(controllerIndex, command, reply, datagram.senderAddress(),
                                 quint16(datagram.senderPort()));
    if (!Verbose)
        return;
    const uint8_t code = uint8_t(reply[12]);
    const QString line = QStringLiteral("%1 <- %2:%3 %4 -> %5 %6%7")
                             .arg(controller.Address, datagram.senderAddress().toString())
                             .arg(datagram.senderPort())
                             .arg(CommandName(command))
                             .arg(code)
                             .arg(ReplyCodeText(code),
                                  faults.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(faults));
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

// Returns the faults applied, as text for the log. Empty when nothing was added.
QString TControllerSimulator::Reply(int controllerIndex, uint8_t command, QByteArray frame, const QHostAddress& host,
                                    uint16_t port)
{
    TUnit& unit = FUnits[size_t(controllerIndex)];
    TSimController& controller = *unit.Controller;
    TSimFaults& faults = controller.Faults;
    // The unit spends the command's time whether or not its reply gets through.
    const TClock::time_point now = TClock::now();
    // The turn is taken before the drop checks, so a dropped reply still costs the unit its time.
    const TClock::time_point due = controller.TakeTurn(command, now);
    if (faults.DropNext > 0) {
        --faults.DropNext;
        return QStringLiteral("dropped");
    }
    if (controller.Chance(faults.DropShare))
        return QStringLiteral("dropped");

    QStringList notes;
    const bool corruptNext = faults.CorruptNext > 0;
    if (corruptNext)
        --faults.CorruptNext;
    if (corruptNext || controller.Chance(faults.CorruptShare)) {
        // Flipping bits of the last checksum byte guarantees a checksum mismatch.
        frame[frame.size() - 1] = char(frame.back() ^ 0x5A);
        notes << QStringLiteral("bad checksum");
    }
    int frameStart = 0;
    if (faults.NoiseBytes > 0) {
        frame.prepend(controller.Noise(faults.NoiseBytes));
        frameStart = faults.NoiseBytes;
        notes << QStringLiteral("noise");
    }
    QList<QByteArray> datagrams;
    if (faults.SplitReplies) {
        // The first part holds AA 55, as a receiver that reassembles needs it to.
        const int cut = frameStart + int(frame.size() - frameStart) / 2;
        datagrams << frame.left(cut) << frame.mid(cut);
        notes << QStringLiteral("split");
    } else {
        datagrams << frame;
    }
    if (controller.Chance(faults.DuplicateShare)) {
        // The whole list is repeated: a split reply goes out as part 1, part 2, part 1, part 2.
        datagrams += QList<QByteArray>(datagrams);
        notes << QStringLiteral("twice");
    }

    bool delayed = false;
    // DelayNext above 0 delays that many replies; below 0 delays by DelayShare, or every reply if
    // the share is 0; at 0 none is delayed.
    if (faults.DelayMs > 0) {
        if (faults.DelayNext > 0) {
            --faults.DelayNext;
            delayed = true;
        } else if (faults.DelayNext < 0) {
            delayed = faults.DelayShare > 0 ? controller.Chance(faults.DelayShare) : true;
        }
    }
    const TPendingReply reply{due, datagrams, host, port, delayed ? faults.DelayMs : 0};
    if (const int wait = MsUntil(due, now) + reply.DelayMs; wait > 0)
        notes << QStringLiteral("after %1 ms").arg(wait);

    // Waits for the replies due before it or together with it; one due now with none of
    // them goes out at once.
    const auto at = std::upper_bound(unit.Pending.begin(), unit.Pending.end(), due,
                                     [](TClock::time_point time, const TPendingReply& r) { return time < r.Due; });
    if (at == unit.Pending.begin() && due <= now) {
        Send(unit, reply);
    } else {
        const bool first = at == unit.Pending.begin();
        unit.Pending.insert(at, reply);
        // The timer is rearmed only when the new reply is the earliest; otherwise it is already
        // armed for one before it.
        if (first)
            unit.ReplyTimer->start(MsUntil(due, now));
    }
    return notes.join(QStringLiteral(", "));
}

void TControllerSimulator::Send(TUnit& unit, const TPendingReply& reply)
{
    QUdpSocket* socket = unit.Socket;
    // The reply is copied into the lambda, as the pending entry it came from is removed before a
    // delayed send runs.
    const auto send = [socket, reply] {
        for (const QByteArray& datagram : reply.Datagrams)
            socket->writeDatagram(datagram, reply.Host, reply.Port);
    };
    if (reply.DelayMs > 0) {
        // The socket is the timer's context: a simulator stopped meanwhile sends nothing.
        QTimer::singleShot(reply.DelayMs, Qt::PreciseTimer, socket, send);
    } else {
        send();
    }
}

// Sends every reply now due, in order, then arms the timer for the next one still waiting.
void TControllerSimulator::SendDue(int controllerIndex)
{
    TUnit& unit = FUnits[size_t(controllerIndex)];
    const TClock::time_point now = TClock::now();
    while (!unit.Pending.isEmpty() && unit.Pending.constFirst().Due <= now)
        Send(unit, unit.Pending.takeFirst());
    if (!unit.Pending.isEmpty())
        unit.ReplyTimer->start(MsUntil(unit.Pending.constFirst().Due, now));
}
