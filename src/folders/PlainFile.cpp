/*
 * Refuses, before any open, a path that exists but is no regular file.
 */
#include "PlainFile.h"

#include <QFileInfo>

QString NotPlainFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return QString();
    return QStringLiteral("not a plain file (a device, a pipe or a folder is not read)");
}
