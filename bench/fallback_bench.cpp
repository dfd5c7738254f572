// fallback_bench: how fast the records that waited in the fallback file reach the store, and
// in how much memory, and what a unit's record costs while another program replays them.
//
//   fallback_bench [N]
//
// N records (100,000 unless given) as the keeper writes them to the fallback file, then
// replayed into a new SQLite store in the temporary folder by a process of their own, whose
// peak resident memory wait4 reports: records a second (next to 5,000) and peak memory. The
// file is made again and replayed a second time, while this process keeps records as a
// station does: the time each took (median and worst), the store taking every one at once.
#include "BenchRecords.h"
#include "RecordKeeper.h"
#include "RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double RateFloor = 5000;

bool WriteFallback(const QString& path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-7);
    for (int i = 0; i < count; ++i)
        file.write(QJsonDocument(StoredRecordJson(RecordEntry(BenchUnit(1 + i, start.addSecs(i)),
                                                              QStringLiteral("bench"), QStringLiteral("bench"))))
                       .toJson(QJsonDocument::Compact) +
                   '\n');
    return file.flush();
}

// The replay, in this (forked) process; exits with 0 when every record went in.
[[noreturn]] void Replay(int argc, char** argv, const QString& store, const QString& fallback, int count)
{
    QCoreApplication app(argc, argv);
    auto records = std::make_shared<TRecordStore>();
    QString error;
    if (!records->Open(store, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        ::_exit(1);
    }
    TRecordKeeper keeper(records, fallback);
    QElapsedTimer clock;
    clock.start();
    const int written = keeper.Flush(error);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("  replayed:               %d of %d records in %.1f s: %.0f /s (floor %.0f: %s); %.1f s of CPU: "
                "%.0f a CPU second\n",
                written, count, seconds, written / seconds, RateFloor,
                written / seconds >= RateFloor ? "above" : "BELOW", cpu, written / cpu);
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(error));
    std::fflush(stdout);
    ::_exit(written == count && error.isEmpty() ? 0 : 1);
}

// Forks the replay, and waits for it; its peak resident memory in MB, -1 when it failed.
double ForkReplay(int argc, char** argv, const QString& store, const QString& fallback, int count)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0)
        Replay(argc, argv, store, fallback, count);
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_maxrss) / 1024;
}

}   // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("records.sqlite"));
    const QString fallback = dir.filePath(QStringLiteral("waiting.jsonl"));
    if (!dir.isValid() || count < 1 || !WriteFallback(fallback, count)) {
        std::fprintf(stderr, "usage: fallback_bench [N]; and a temporary folder to write to\n");
        return 2;
    }
    std::printf("fallback file of %d records (%.0f MB)\n", count, double(QFileInfo(fallback).size()) / 1e6);
    const double peak = ForkReplay(argc, argv, store, fallback, count);
    if (peak < 0)
        return 1;
    std::printf("  replay's peak memory:   %.1f MB\n", peak);

    // Again into a new store, while this process keeps records as a station does.
    const QString second = dir.filePath(QStringLiteral("second.sqlite"));
    WriteFallback(fallback, count);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0)
        Replay(argc, argv, second, fallback, count);
    // The replay has the file once it has taken it aside.
    while (!QFileInfo::exists(fallback + QStringLiteral(".replaying")) && ::waitpid(child, nullptr, WNOHANG) == 0)
        QThread::msleep(1);
    QCoreApplication app(argc, argv);
    auto records = std::make_shared<TRecordStore>();
    QString error;
    if (!records->Open(second, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TRecordKeeper keeper(records, fallback);
    std::vector<double> ms;
    int waiting = 0;
    for (int serial = count + 1; ::waitpid(child, nullptr, WNOHANG) == 0; ++serial) {
        QElapsedTimer clock;
        clock.start();
        const TKeepResult kept = keeper.Keep(
            RecordEntry(BenchUnit(serial, QDateTime::currentDateTimeUtc()), QStringLiteral("station"), QString()));
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        waiting += kept.Kept != TKept::Stored;
        QThread::msleep(50);
    }
    if (ms.empty())
        return 0;
    std::sort(ms.begin(), ms.end());
    std::printf("  records kept meanwhile: %zu, %d not straight into the store; median %.2f ms, worst %.2f ms\n",
                ms.size(), waiting, ms[ms.size() / 2], ms.back());
    return 0;
}
