// ProcessUsage: what a running process holds, read from Linux's /proc, for the long runs that
// print resident memory and open files over time to show that neither grows.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <optional>

struct TProcessUsage {
    double RssMb = 0;   // resident memory (VmRSS)
    int Fds = 0;        // open file descriptors
};

// Nothing once the process is gone (or was never there: pid 0).
inline std::optional<TProcessUsage> ReadProcessUsage(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QString root = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(root + QStringLiteral("status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    TProcessUsage usage;
    bool rss = false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) {   // "VmRSS:	   24680 kB"
            usage.RssMb = line.mid(6).trimmed().split(' ').value(0).toDouble(&rss) / 1024;
            break;
        }
    const QDir fds(root + QStringLiteral("fd"));
    if (!rss || !fds.exists())
        return std::nullopt;
    usage.Fds = int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    return usage;
}
