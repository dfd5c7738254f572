/*
 * Reads, writes, checksums and stamps the headers of kernel and program images held in byte
 * arrays. Each header type is a field list that both ReadRecord and WriteRecord walk, and its byte
 * count is checked against the header size at compile time. A kernel keeps its checksum in its own
 * header, summed over every byte outside the first SealedHeaderSize header bytes. A program is
 * sealed by writing an erased header into the image and a sealed one, with checksum and date, into
 * a separate header stream. Dates are packed into 32 bits: the year counted from 1980, seconds
 * halved.
 */
#include "hCodeMemory.h"

#include "RecordBytes.h"
#include "uABus.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t ErasedWord = 0xFFFF;
// All ones never unpacks: its seconds field reads 31, past 29.
constexpr uint32_t NoTransferDate = 0xFFFFFFFF;

const uint8_t* Bytes(const QByteArray& image)
{
    return reinterpret_cast<const uint8_t*>(image.constData());
}

// Checksum of bytes [from, to) of the image, the range cut to the bytes the image has.
uint16_t RangeChecksum(const QByteArray& image, int64_t from, int64_t to)
{
    // Clamping keeps the sum inside the image: to = 100 on a 60-byte image sums [from, 60), and a
    // from past the end sums nothing.
    from = std::clamp<int64_t>(from, 0, image.size());
    to = std::clamp<int64_t>(to, from, image.size());
    return BufferChecksum(Bytes(image) + from, int(to - from), 0);
}

// Writes bytes at offset, first extending the stream with zeros where it is too short.
void WriteAt(QByteArray& stream, int offset, const QByteArray& bytes)
{
    const qsizetype end = offset + bytes.size();
    // An image is shared by every unit a station writes: writing what it holds already would
    // give each unit a copy of its own.
    if (stream.size() >= end && std::memcmp(stream.constData() + offset, bytes.constData(), size_t(bytes.size())) == 0)
        return;
    // Zeros fill any gap up to offset, so bytes written past a short stream's end still land at
    // their offset.
    if (stream.size() < end)
        stream.append(QByteArray(end - stream.size(), '\0'));
    std::memcpy(stream.data() + offset, bytes.constData(), size_t(bytes.size()));
}

bool HasKernelMagic(const TKernelHeader& header)
{
    return header.Magic == KernelMagicA || header.Magic == KernelMagicB;
}

// Fields in the order their bytes lie in the record; the same list drives reading and writing, and
// the static_assert checks that its byte counts add up to the header size.
constexpr auto KernelHeaderFields = [](auto& h, auto&& field) {
    field(h.VersionMajor);
    field(h.VersionMinor);
    field(h.Magic);
    field(h.Checksum);
    field(h.ImageSize);
    field(h.TransferDate);
    field(h.HardwareModel);
    field(h.Reserved18);
    field(h.ReleaseXA);
    field(h.IEXBaudRate);
    field(h.ReleaseARM);
    field(h.NadAlias);
    field(h.IPAddress);
    field(h.SubnetMask);
    field(h.Gateway);
    field(h.DNSServer);
    field(h.Reserved46);
};
static_assert(FieldBytes<TKernelHeader>(KernelHeaderFields) == KernelHeaderSize);

constexpr auto ProgramHeaderFields = [](auto& h, auto&& field) {
    field(h.Marker);
    field(h.Kind);
    field(h.Checksum);
    field(h.Reserved6);
    field(h.TransferDate);
    field(h.ProgramLength);
    field(h.Reserved20);
    field(h.ExtraLength);
    field(h.Reserved28);
    field(h.FileTableAddress);
    field(h.FileCount);
    field(h.Reserved70);
    field(h.ModbusAddress);
    field(h.Reserved82);
};
static_assert(FieldBytes<TProgramHeader>(ProgramHeaderFields) == ProgramHeaderSize);

constexpr auto ProgramFileEntryFields = [](auto& e, auto&& field) {
    field(e.Reserved0);
    field(e.FileAddress);
    field(e.FileLength);
    field(e.Reserved42);
};
static_assert(FieldBytes<TProgramFileEntry>(ProgramFileEntryFields) == ProgramFileEntrySize);

// The sealed part of a program header: its first SealedHeaderSize bytes.
QByteArray SealedHeaderBytes(const TProgramHeader& header)
{
    // Serialises the whole header and keeps only the part SetProgramHeader writes back.
    return ProgramHeaderToBytes(header).left(SealedHeaderSize);
}

// The fields of a packed date-time; false when they make no real date and time.
bool UnpackFields(uint32_t value, QDate& date, QTime& time)
{
    // High half is the date, low half the time of day.
    const uint32_t datePart = value >> 16;
    const uint32_t timePart = value & 0xFFFF;
    const int second = int(timePart & 31);
    // The seconds field counts pairs, so 30 or 31 would mean 60 s or more.
    if (second > 29)
        return false;
    // A zero date part gives month 0, which isValid rejects, so a packed 0 means no date.
    date = QDate(int(1980 + (datePart >> 9)), int((datePart >> 5) & 15), int(datePart & 31));
    time = QTime(int(timePart >> 11), int((timePart >> 5) & 63), second * 2);
    return date.isValid() && time.isValid();
}

}   // namespace

TKernelHeader KernelHeaderFromBytes(const QByteArray& bytes, int offset)
{
    return ReadRecord<TKernelHeader, KernelHeaderSize>(bytes, offset, KernelHeaderFields);
}

QByteArray KernelHeaderToBytes(const TKernelHeader& header)
{
    return WriteRecord(header, KernelHeaderFields);
}

TProgramHeader ProgramHeaderFromBytes(const QByteArray& bytes, int offset)
{
    return ReadRecord<TProgramHeader, ProgramHeaderSize>(bytes, offset, ProgramHeaderFields);
}

QByteArray ProgramHeaderToBytes(const TProgramHeader& header)
{
    return WriteRecord(header, ProgramHeaderFields);
}

TProgramFileEntry ProgramFileEntryFromBytes(const QByteArray& bytes, int offset)
{
    return ReadRecord<TProgramFileEntry, ProgramFileEntrySize>(bytes, offset, ProgramFileEntryFields);
}

QByteArray ProgramFileEntryToBytes(const TProgramFileEntry& entry)
{
    return WriteRecord(entry, ProgramFileEntryFields);
}

uint32_t PackDateTime(const QDateTime& moment)
{
    // 0 stands for no date, as it never unpacks.
    if (!moment.isValid())
        return 0;
    const QDateTime local = moment.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // Seven bits of year after 1980 reach 2107; a year outside that range yields 0 rather than
    // wrapping.
    if (date.year() < 1980 || date.year() > 2107)
        return 0;
    const uint32_t datePart = uint32_t((date.year() - 1980) * 512 + date.month() * 32 + date.day());
    // For example, 10:30:45 gives 10*2048 + 30*32 + 45/2 = 20480 + 960 + 22 = 21462; the odd
    // second is lost.
    const uint32_t timePart = uint32_t(time.hour() * 2048 + time.minute() * 32 + time.second() / 2);
    return (datePart << 16) | timePart;
}

bool UnpackDateTime(uint32_t value, QDateTime& moment)
{
    QDate date;
    QTime time;
    if (!UnpackFields(value, date, time))
        return false;
    // On false, moment is left as it was; a valid value is built in local time.
    moment = QDateTime(date, time);
    return true;
}

QString PackedDateTimeText(uint32_t value)
{
    QDate date;
    QTime time;
    if (!UnpackFields(value, date, time))
        return QString();
    // Formatted from the fields, not from a QDateTime: a stamp taken in the hour that a
    // daylight-saving change skips must still show as stamped.
    return date.toString(QStringLiteral("yyyy-MM-dd")) + u' ' + time.toString(QStringLiteral("HH:mm:ss"));
}

bool IsSealedProgramHeader(uint16_t marker, uint16_t kind)
{
    return marker == 0 && (kind == ProgramKindXA || kind == ProgramKindARM);
}

bool IsErasedProgramHeader(uint16_t marker, uint16_t kind)
{
    return marker == ErasedWord && kind == ErasedWord;
}

// ---- kernel image ----

TKernelHeader ReadKernelHeader(const QByteArray& image, int headerOffset)
{
    return KernelHeaderFromBytes(image, headerOffset);
}

uint16_t KernelChecksum(const QByteArray& image, int headerOffset)
{
    // Everything but the first 16 header bytes (version, magic, checksum, size, date).
    // An image too short for its header or longer than the kernel area is summed over the
    // bytes it has, so a bad file never reads past its end.
    const uint16_t before = RangeChecksum(image, 0, headerOffset);
    // Example with SealedHeaderSize 16: a header at 256 in a 1000-byte image sums [0, 256) and
    // [272, 1000).
    const uint16_t after = RangeChecksum(image, int64_t(headerOffset) + SealedHeaderSize, image.size());
    // The cast adds the two sums modulo 65536.
    return uint16_t(before + after);
}

bool IsValidKernel(const QByteArray& image, int headerOffset)
{
    // Size bounds are checked first, so a file too short for its header is refused before the
    // header is read.
    if (image.size() < MinKernelSize || image.size() > MaxKernelSize)
        return false;
    const TKernelHeader header = ReadKernelHeader(image, headerOffset);
    return (header.VersionMajor == 2 || header.VersionMajor == 3) && HasKernelMagic(header);
}

TPlatform KernelPlatformOf(const QByteArray& image)
{
    // ARM is tried first: an image valid at both offsets counts as ARM.
    for (const TPlatform platform : {TPlatform::ARM, TPlatform::XA}) {
        if (IsValidKernel(image, KernelHeaderOffset(platform)))
            return platform;
    }
    return TPlatform::Unknown;
}

void WriteKernelHeader(QByteArray& image, const TKernelHeader& header, int headerOffset)
{
    // A negative offset writes nothing.
    if (headerOffset < 0)
        return;
    TKernelHeader stamped = header;
    // The first write puts the header's unsealed bytes in place, growing a short image, so the
    // checksum sums them as they will stand. The checksum lies within the sealed bytes, so the
    // second write does not change the sum.
    WriteAt(image, headerOffset, KernelHeaderToBytes(stamped));
    stamped.Checksum = KernelChecksum(image, headerOffset);
    WriteAt(image, headerOffset, KernelHeaderToBytes(stamped));
}

void StampKernel(QByteArray& image, const QDateTime& moment, int headerOffset)
{
    TKernelHeader header = ReadKernelHeader(image, headerOffset);
    // Without magic, the image is left untouched rather than given a header it never had.
    if (!HasKernelMagic(header))
        return;
    // The size of the image as written: a short image grows to hold its whole header.
    header.ImageSize = uint32_t(std::max<qsizetype>(image.size(), headerOffset + qsizetype(KernelHeaderSize)));
    // An invalid moment, or one outside 1980 to 2107, stamps 0.
    header.TransferDate = PackDateTime(moment);
    WriteKernelHeader(image, header, headerOffset);
}

TKernelHeader DefaultKernelHeader()
{
    TKernelHeader header;
    header.Magic = KernelMagicB;
    header.HardwareModel = 10;
    header.IEXBaudRate = 3;
    return header;
}

void CopyUnitSettings(const TKernelHeader& source, TKernelHeader& target)
{
    // Only hardware and network settings move; version, magic, checksum, size and date stay the
    // target's, so the stored checksum is stale until WriteKernelHeader sums again.
    target.HardwareModel = source.HardwareModel;
    target.IEXBaudRate = source.IEXBaudRate;
    target.NadAlias = source.NadAlias;
    target.IPAddress = source.IPAddress;
    target.SubnetMask = source.SubnetMask;
    target.Gateway = source.Gateway;
    target.DNSServer = source.DNSServer;
}

// ---- PLC program image ----

QByteArray GetProgramHeader(const QByteArray& image)
{
    return BytesAt(image, 0, SealedHeaderSize);
}

void SetProgramHeader(QByteArray& stream, const QByteArray& header16)
{
    // Only the first SealedHeaderSize bytes of header16 are written, at offset 0; the rest of
    // stream keeps its bytes.
    WriteAt(stream, 0, BytesAt(header16, 0, SealedHeaderSize));
}

uint16_t ProgramChecksum(const QByteArray& image, bool xa)
{
    // The length comes from the image's own header; for XA only its low 16 bits count.
    uint32_t length = ProgramHeaderFromBytes(image).ProgramLength;
    if (xa)
        length &= 0xFFFF;
    // A length below 16 leaves no bytes to check: the range is empty.
    return RangeChecksum(image, SealedHeaderSize, std::max<int64_t>(length, SealedHeaderSize));
}

bool IsValidProgram(const QByteArray& image, bool xa)
{
    if (image.size() < SealedHeaderSize)
        return false;
    const TProgramHeader header = ProgramHeaderFromBytes(image);
    // Any marker and kind pair that is neither erased nor sealed is no program.
    if (!IsErasedProgramHeader(header.Marker, header.Kind) && !IsSealedProgramHeader(header.Marker, header.Kind))
        return false;
    // An all-ones checksum, as an erased header carries, passes unchecked.
    return header.Checksum == ErasedWord || ProgramChecksum(image, xa) == header.Checksum;
}

void SealProgram(QByteArray& image, QByteArray& headerStream, bool xa, const QDateTime& moment)
{
    // An image refused here leaves both image and headerStream as they were.
    if (!IsValidProgram(image, xa))
        return;
    // Both headers start from the image's own header, so lengths and file table carry over; only
    // marker, kind, checksum and date differ.
    TProgramHeader erased = ProgramHeaderFromBytes(image);
    TProgramHeader sealed = erased;

    erased.Marker = ErasedWord;
    erased.Kind = ErasedWord;
    erased.Checksum = ErasedWord;
    erased.TransferDate = NoTransferDate;

    sealed.Marker = 0;
    sealed.Kind = xa ? ProgramKindXA : ProgramKindARM;
    sealed.TransferDate = PackDateTime(moment);
    // The sum covers bytes from SealedHeaderSize on, so writing the erased header into the image
    // afterwards leaves it valid.
    sealed.Checksum = ProgramChecksum(image, xa);

    // The image keeps an erased header while headerStream gets the sealed one; each write covers
    // only the sealed bytes.
    SetProgramHeader(image, SealedHeaderBytes(erased));
    SetProgramHeader(headerStream, SealedHeaderBytes(sealed));
}

int64_t StoredProgramLengthOf(const TProgramHeader& header, bool xa, const TMemoryReader& readMemory)
{
    // An erased or unknown header stores no program: 0.
    if (!IsSealedProgramHeader(header.Marker, header.Kind))
        return 0;
    if (!xa)
        return int64_t(header.ProgramLength) + (header.ExtraLength > 0 ? header.ExtraLength : 0);

    const int64_t length = header.ProgramLength & 0xFFFF;
    // XA with no file table, or no reader, counts the 16-bit length alone.
    if (header.FileCount == 0 || !readMemory)
        return length;
    constexpr uint32_t entrySize = ProgramFileEntrySize;
    QByteArray table;
    // A failed read also falls back to that length.
    if (!readMemory(header.FileTableAddress, uint32_t(header.FileCount) * entrySize, table))
        return length;
    // Only whole entries that the read delivered count.
    const qsizetype entries = std::min<qsizetype>(header.FileCount, table.size() / entrySize);
    int32_t end = 0;
    for (qsizetype i = 0; i < entries; ++i) {
        const auto entry = ProgramFileEntryFromBytes(table, int(i * entrySize));
        // The furthest file end wins, whatever the table order.
        end = std::max(end, int32_t(entry.FileAddress + entry.FileLength));
    }
    // Measured from ProgramAddress: a file ending 0x300 bytes past it gives 0x300; if every entry
    // ends at zero, end stays 0 and the length is used.
    return end == 0 ? length : int64_t(end) - ProgramAddress;
}
