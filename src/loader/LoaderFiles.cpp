/*
 * Reads image files under a size cap, names byte contents by their SHA-256 in hex, and writes
 * memory dumps so that a failed write leaves the old file as it was. ReadImageFile sorts each
 * outcome into a TImageRead value and empties bytes on every path except Read. WriteDumpFile and
 * DumpFileWritable both go through QSaveFile: the first commits a full write, and the second only
 * checks whether one could be opened.
 */
#include "LoaderFiles.h"

#include "PlainFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString Sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Every piece feeds one running hash, so Sha256Hex({a, b}) equals Sha256Hex(a + b).
QString Sha256Hex(std::initializer_list<QByteArrayView> pieces)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArrayView piece : pieces)
        hash.addData(piece);
    return QString::fromLatin1(hash.result().toHex());
}

TImageRead ReadImageFile(const QString& path, qint64 maxSize, QByteArray& bytes, QString* error)
{
    bytes.clear();
    const QFileInfo info(path);
    // An empty path counts as Missing before anything on disk is touched.
    if (path.isEmpty() || !info.exists())
        return TImageRead::Missing;
    if (const QString notFile = NotPlainFile(path); !notFile.isEmpty()) {
        if (error)
            *error = notFile;
        return TImageRead::Failed;
    }
    // A file of exactly maxSize bytes is still accepted.
    if (info.size() > maxSize)
        return TImageRead::TooLarge;

    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // Asking for one byte more than allowed shows growth: with maxSize 1024, a 1025-byte
        // result means the file now holds too much.
        bytes = file.read(maxSize + 1);
        // A file that grew after the size check is judged by what it holds now.
        if (bytes.size() > maxSize) {
            bytes.clear();
            return TImageRead::TooLarge;
        }
        if (file.error() == QFileDevice::NoError)
            return TImageRead::Read;
    }
    // Reached when open or read failed; bytes is emptied so no partial image is returned.
    bytes.clear();
    if (error)
        *error = file.errorString();
    return TImageRead::Failed;
}

bool WriteDumpFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    // Each step runs only if the one before succeeded, and commit alone replaces the target, so a
    // short write never lands.
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!ok) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
    }
    return ok;
}

bool DumpFileWritable(const QString& path, QString& error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // The open only proves a save could start; cancelling commits nothing and leaves the
        // target untouched.
        file.cancelWriting();
        return true;
    }
    const QFileInfo info(path);
    // A missing folder is reported first, then a path that is a folder, and otherwise Qt's own
    // reason.
    if (!info.absoluteDir().exists())
        error = QStringLiteral("its folder is not there");
    else if (info.isDir())
        error = QStringLiteral("it is a folder");
    else
        error = file.errorString();
    return false;
}
