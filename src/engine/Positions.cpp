/*
 * Reads a positions file of "ADDRESS NAME" lines into a map from each address, in canonical form,
 * to its position name. ReadPositions refuses anything that is not a plain file or is over the
 * size cap, then hands the bytes to ParsePositions. ParsePositions stops at the first bad line
 * with the file and line number in its error, and writes the result only when every line passed.
 */
#include "Positions.h"

#include "PlainFile.h"
#include "StationNames.h"
#include "uEthernetUtils.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace {

// A fixture of a /24 segment has at most 254 lines; a file far bigger is no positions file
// (a log named by mistake) and is not read to its end.
constexpr qint64 MostBytes = 1024 * 1024;

}   // namespace

bool ParsePositions(const QByteArray& text, const QString& file, TPositions& positions, QString& error)
{
    // Static, so the pattern is compiled once; any run of spaces and tabs separates words.
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    TPositions read;
    read.File = file;
    QHash<QString, int> nameLines;   // where each name was given
    QHash<QString, int> addressLines;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = int(i) + 1;
        // Each refusal sets the error and returns false at once, so later lines are never read and
        // the caller's positions stay as they were.
        const auto refuse = [&](const QString& why) {
            error = file + QStringLiteral(" line ") + QString::number(number) + QStringLiteral(": ") + why;
            return false;
        };
        // A byte that is no UTF-8 would become a name nobody wrote.
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString line = utf8(lines[i]);
        if (utf8.hasError())
            return refuse(QStringLiteral("not UTF-8 text"));
        if (line.endsWith(u'\r'))
            line.chop(1);   // written on Windows
        // A '#' anywhere starts a comment, so no name can contain one.
        const qsizetype comment = line.indexOf(u'#');
        if (comment >= 0)
            line.truncate(comment);
        const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (words.size() != 2) {
            // A name with a control character in it is one word, told as a name below.
            return refuse(words.size() == 1 ? QStringLiteral("give ADDRESS NAME, not one word")
                                            : QStringLiteral("give ADDRESS NAME: a name without blanks"));
        }
        const QString& address = words[0];
        const QString& name = words[1];
        // Text that parses but gives the all-zero or all-ones address is refused as well.
        if (!IsValidIPText(address) || StrToIP(address) == 0 || StrToIP(address) == 0xFFFFFFFF)
            return refuse(QStringLiteral("not a unit's IP address: \"") + address + u'"');
        const QString ip = IPToStr(StrToIP(address));   // "010.0.0.1" is 10.0.0.1
        const QString bad = PositionNameRefusal(name);
        if (!bad.isEmpty())
            return refuse(QStringLiteral("the position after ") + ip + QStringLiteral(": ") + bad);
        if (addressLines.contains(ip))
            return refuse(ip + QStringLiteral(" is listed on line ") + QString::number(addressLines[ip]) +
                          QStringLiteral(" already"));
        if (nameLines.contains(name))
            return refuse(QStringLiteral("position ") + name + QStringLiteral(" is given on line ") +
                          QString::number(nameLines[name]) + QStringLiteral(" already"));
        addressLines.insert(ip, number);
        nameLines.insert(name, number);
        read.Names.insert(ip, name);
    }
    // A file holding only blanks and comments passes every line but is still refused.
    if (read.Names.isEmpty()) {
        error = file + QStringLiteral(": lists no position (one ADDRESS NAME a line)");
        return false;
    }
    positions = std::move(read);
    return true;
}

bool ReadPositions(const QString& file, TPositions& positions, QString& error)
{
    if (const QString notFile = NotPlainFile(file); !notFile.isEmpty()) {
        error = QStringLiteral("the positions file ") + file + QStringLiteral(" is ") + notFile;
        return false;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("can't read the positions file ") + file + QStringLiteral(": ") + in.errorString();
        return false;
    }
    // Reading one byte past the cap tells a file of exactly 1 MiB (1048576 bytes, accepted) from a
    // longer one (1048577, refused) without reading the rest.
    const QByteArray text = in.read(MostBytes + 1);
    // A failed read can still return a short array, so the device's error is checked on its own.
    if (in.error() != QFileDevice::NoError) {
        error = QStringLiteral("can't read the positions file ") + file + QStringLiteral(": ") + in.errorString();
        return false;
    }
    if (text.size() > MostBytes) {
        error = QStringLiteral("the positions file ") + file +
                QStringLiteral(" is longer than 1 MiB: no positions file");
        return false;
    }
    return ParsePositions(text, file, positions, error);
}
