// records_bench: how fast the record store hands out serial numbers, what keeping one
// unit's record costs the station, and how a store of years answers.
//
//   records_bench [POSTGRESQL_URL]
//   records_bench --fill N [POSTGRESQL_URL|SQLITE_FILE]
//   records_bench --help
//
// SQLite: a new store file in the temporary folder, with the store's own settings (WAL, a
// full sync at every commit, so a number taken survives a power cut). PostgreSQL: the URL
// given, for instance the throwaway cluster of the tests:
//
//   tests/records/with_postgres.sh sh -c 'build/bin/records_bench "$ORVEL_TEST_POSTGRES"'
//
// For each store: serial numbers taken per second by 1 and by 8 takers at once (threads,
// each on its own connection, as the runners of a station), and the time one record takes
// to keep as the station keeps it after each unit (median, 95th percentile and worst), next
// to the 5 ms a unit's run may grow by.
//
// --fill N: N records of a year written through the store's own code (added to the store
// given, an SQLite file or a PostgreSQL URL; else a new SQLite file), then the time of every
// query the station window and orvel-loader records make (worst of five, next to the 20 ms
// they may take), and the rate
// and peak resident memory of orvel-loader records --csv and --json and serials ledger over
// the whole store (next to 50,000 a second and 64 MB), and of its table.
#include "BenchRecords.h"
#include "RecordKeeper.h"
#include "RecordStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int Takes = 2000;   // per run, shared by the takers
constexpr int Records = 500;
constexpr double RecordBudgetMs = 5;

// The first number from from on that no source has given: a store used before holds the
// numbers of earlier runs, and a series cannot start at one of them.
std::optional<int64_t> FreeNumber(TRecordStore& store, int64_t from, QString& error)
{
    for (int64_t number = from; number <= std::numeric_limits<int32_t>::max(); number += Takes) {
        QList<TGivenSerial> given;
        if (!store.Ledger({int32_t(number), {}, {}}, given, error))
            return std::nullopt;
        if (given.isEmpty())
            return number;
    }
    error = QStringLiteral("no number is free for a series");
    return std::nullopt;
}

// Numbers a second taken from a new series past every series' numbers; nothing when it could
// not be measured.
std::optional<double> SerialsPerSecond(TRecordStore& store, const QString& series, int takers)
{
    QString error;
    QList<TSeriesState> all;
    if (!store.ReadSeries(all, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return std::nullopt;
    }
    int64_t past = 1;
    for (const TSeriesState& other : std::as_const(all))
        past = std::max(past, other.Next);
    const std::optional<int64_t> first = FreeNumber(store, past, error);
    if (!first || !store.SetNextSerial(series, *first, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return std::nullopt;
    }
    std::atomic<int> failed = 0;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < takers; ++t)
        threads.emplace_back(QThread::create([&] {
            for (int i = 0; i < Takes / takers; ++i) {
                QString why;
                if (store.TakeSerial(series, QStringLiteral("bench"), why) < 1)
                    ++failed;
            }
        }));
    QElapsedTimer clock;
    clock.start();
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        thread->wait();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (failed) {
        std::fprintf(stderr, "%d numbers could not be taken\n", failed.load());
        return std::nullopt;
    }
    return Takes / seconds;
}

void KeepRecords(const std::shared_ptr<TRecordStore>& store, const QString& fallback)
{
    TRecordKeeper keeper(store, fallback);
    std::vector<double> ms;
    for (int i = 0; i < Records; ++i) {
        const TUnitRecord unit = BenchUnit(100000 + i, QDateTime::currentDateTime());
        const TStoredRecord entry = RecordEntry(unit, QStringLiteral("bench"), QStringLiteral("bench"));
        QElapsedTimer clock;
        clock.start();
        const TKeepResult kept = keeper.Keep(entry);
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (kept.Kept != TKept::Stored) {
            std::fprintf(stderr, "%s\n", qPrintable(kept.Text));
            return;
        }
    }
    std::sort(ms.begin(), ms.end());
    const double p95 = ms[ms.size() * 95 / 100];
    std::printf("  one record kept:        median %.2f ms, 95%% %.2f ms, worst %.2f ms (of %d; budget %.0f ms: %s)\n",
                ms[ms.size() / 2], p95, ms.back(), Records, RecordBudgetMs, p95 < RecordBudgetMs ? "within" : "OVER");
}

void Bench(const QString& title, const QString& location, const QString& fallback)
{
    auto store = std::make_shared<TRecordStore>();
    QString error;
    if (!store->Open(location, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return;
    }
    std::printf("%s (%s)\n", qPrintable(title), qPrintable(store->Location()));
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
    for (const int takers : {1, 8}) {
        const std::optional<double> rate = SerialsPerSecond(*store, QStringLiteral("bench-%1-%2").arg(run).arg(takers),
                                                            takers);
        std::printf("  serial numbers, %d taker%s %s\n", takers, takers == 1 ? ": " : "s:",
                    rate ? qPrintable(QStringLiteral("%1 /s").arg(*rate, 8, 'f', 0)) : "not measured");
    }
    KeepRecords(store, fallback);
}

// N records of a year, one in a hundred failed, from four stations, as a line would write them.
bool Fill(TRecordStore& store, qint64 count)
{
    const QDateTime first = QDateTime::currentDateTime().addDays(-365);
    const qint64 spacingMs = std::max<qint64>(1, qint64(365) * 24 * 3600 * 1000 / count);
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
    QElapsedTimer clock;
    clock.start();
    for (qint64 i = 0; i < count; ++i) {
        const bool failed = i % 100 == 99;
        TUnitRecord unit = BenchUnit(int32_t(1000000 + i), first.addMSecs(i * spacingMs));
        unit.IP = QStringLiteral("127.0.%1.%2").arg(i / 250 % 250).arg(i % 250 + 2);
        unit.Recipe = QStringLiteral("release 3.1");
        if (failed) {
            unit.ProgramStep = TStepResult::Err;
            unit.Outcome = TUnitOutcome::Failed;
            unit.Message = QStringLiteral("error: plc not responding");
        }
        TStoredRecord entry = RecordEntry(unit, QStringLiteral("line-%1").arg(i % 4 + 1), QStringLiteral("bench"));
        entry.Key = run + u'-' + QString::number(i);
        QString error;
        if (!store.Write(entry, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        if ((i + 1) % 100000 == 0) {
            std::printf("  %lld records written, %.0f /s\n", i + 1, double(i + 1) / (double(clock.elapsed()) / 1000));
            std::fflush(stdout);
        }
    }
    return true;
}

// The worst of five runs of a query, in ms; -1 when it failed.
double WorstQueryMs(TRecordStore& store, const TRecordFilter& filter, qsizetype& rows)
{
    double worst = 0;
    for (int run = 0; run < 5; ++run) {
        QList<TStoredRecord> records;
        QString error;
        QElapsedTimer clock;
        clock.start();
        if (!store.Query(filter, records, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return -1;
        }
        worst = std::max(worst, double(clock.nsecsElapsed()) / 1e6);
        rows = records.size();
    }
    return worst;
}

// orvel-loader with these arguments, its output to nowhere: its time and peak resident memory.
// Runs orvel-loader with these arguments and prints its rate in lines a second (the lines
// counted as they come through a pipe, so that a store filled before counts whole) and its
// peak resident memory.
void Listing(const char* title, const QStringList& arguments)
{
    const QString loader = QCoreApplication::applicationDirPath() + QStringLiteral("/orvel-loader");
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("pipe");
        return;
    }
    QProcess process;
    process.setProgram(loader);
    process.setArguments(arguments);
    process.setStandardOutputFile(QStringLiteral("/proc/self/fd/%1").arg(pipeEnds[1]));
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start();
    close(pipeEnds[1]);
    if (!process.waitForStarted()) {
        close(pipeEnds[0]);
        std::fprintf(stderr, "%s: %s\n", qPrintable(loader), qPrintable(process.errorString()));
        return;
    }
    qint64 lines = 0;
    std::vector<char> buffer(1 << 20);
    for (ssize_t got; (got = read(pipeEnds[0], buffer.data(), buffer.size())) != 0;)
        if (got > 0)
            lines += std::count(buffer.data(), buffer.data() + got, '\n');
        else if (errno != EINTR)
            break;
    close(pipeEnds[0]);
    // Reaped here rather than by QProcess, for its resource use.
    int status = 0;
    rusage usage{};
    const pid_t pid = pid_t(process.processId());
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "%s: could not wait for it\n", title);
        return;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("  %-28s %6.1f s, %9lld lines, %8.0f /s, peak %5.1f MB (exit %d)\n", title, seconds, qlonglong(lines),
                double(lines) / seconds, double(usage.ru_maxrss) / 1024, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::fflush(stdout);
    process.waitForFinished(0);
}

int FillBench(qint64 count, const QString& location)
{
    TRecordStore store;
    QString error;
    if (!store.Open(location, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%lld records added to %s\n", count, qPrintable(store.Location()));
    std::fflush(stdout);
    if (!Fill(store, count))
        return 1;

    // The station window's panel: the newest page of a day, failures only, one unit, the
    // records after the newest shown, the next page; and records' own conditions.
    TRecordFilter day;
    day.Since = QDateTime::currentDateTime().addDays(-1);
    day.NewestFirst = true;
    day.Limit = 200;
    TRecordFilter failed = day;
    failed.FailedOnly = true;
    TRecordFilter serial;
    serial.Serial = int32_t(1000000 + count / 2);
    serial.NewestFirst = true;
    serial.Limit = 200;
    TRecordFilter newer = day;
    TRecordFilter older = day;
    {
        QList<TStoredRecord> page;
        TRecordPlace last;
        if (!store.Query(day, page, error, &last) || page.isEmpty()) {
            std::fprintf(stderr, "no page of the last day: %s\n", qPrintable(error));
            return 1;
        }
        newer.AboveId = page.first().Id - 1;
        newer.Limit = 0;
        older.After = last;
    }
    TRecordFilter station;
    station.Station = QStringLiteral("line-2");
    station.Limit = TRecordStore::ListingPage;
    TRecordFilter recipe;
    recipe.Recipe = QStringLiteral("release 3.1");
    recipe.Limit = TRecordStore::ListingPage;
    TRecordFilter since;
    since.Since = QDateTime::currentDateTime().addDays(-30);
    since.FailedOnly = true;
    since.Limit = TRecordStore::ListingPage;
    const std::pair<const char*, const TRecordFilter*> queries[] = {
        {"window: newest of a day", &day},      {"window: failed of a day", &failed},
        {"window: one serial number", &serial}, {"window: a record added", &newer},
        {"window: older page", &older},         {"records --station: a page", &station},
        {"records --recipe: a page", &recipe},  {"records --since --failed: a page", &since},
    };
    for (const auto& [title, filter] : queries) {
        qsizetype rows = 0;
        const double ms = WorstQueryMs(store, *filter, rows);
        std::printf("  %-32s %7.2f ms worst of 5, %4lld rows (budget 20 ms: %s)\n", title, ms, qlonglong(rows),
                    ms >= 0 && ms < 20 ? "within" : "OVER");
    }
    std::fflush(stdout);
    const QStringList where{QStringLiteral("--records"), location};
    Listing("records --csv", QStringList{QStringLiteral("records"), QStringLiteral("--csv")} + where);
    Listing("records --json", QStringList{QStringLiteral("records"), QStringLiteral("--json")} + where);
    Listing("serials ledger", QStringList{QStringLiteral("serials"), QStringLiteral("ledger")} + where);
    Listing("serials show", QStringList{QStringLiteral("serials"), QStringLiteral("show")} + where);
    Listing("records (the table)", QStringList{QStringLiteral("records")} + where);
    return 0;
}

constexpr const char* Usage = "usage: records_bench [POSTGRESQL_URL]\n"
                              "       records_bench --fill N [POSTGRESQL_URL|SQLITE_FILE]\n";

bool IsPostgresUrl(const QString& text)
{
    return text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

}   // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::printf("%s", Usage);
        return 0;
    }
    const bool fill = arguments.value(0) == QLatin1String("--fill");
    const QStringList rest = arguments.mid(fill ? 2 : 0);
    // Nothing that looks like an option is taken for a store: it would be made as a file.
    for (const QString& argument : rest)
        if (argument.startsWith(u'-')) {
            std::fprintf(stderr, "records_bench: unknown option %s\n%s", qPrintable(argument), Usage);
            return 2;
        }
    if (rest.size() > 1) {
        std::fprintf(stderr, "records_bench: one store at most\n%s", Usage);
        return 2;
    }
    if (!fill && !rest.isEmpty() && !IsPostgresUrl(rest[0])) {
        std::fprintf(stderr, "records_bench: %s is no PostgreSQL URL (the SQLite store is a new file)\n%s",
                     qPrintable(rest[0]), Usage);
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    if (fill) {
        bool ok = false;
        const qint64 count = arguments.value(1).toLongLong(&ok);
        if (!ok || count < 1) {
            std::fprintf(stderr, "records_bench --fill N: N is a number of records\n%s", Usage);
            return 2;
        }
        return FillBench(count, rest.isEmpty() ? dir.filePath(QStringLiteral("year.sqlite")) : rest[0]);
    }
    Bench(QStringLiteral("SQLite"), dir.filePath(QStringLiteral("records.sqlite")),
          dir.filePath(QStringLiteral("a.jsonl")));
    if (!rest.isEmpty())
        Bench(QStringLiteral("PostgreSQL"), rest[0], dir.filePath(QStringLiteral("b.jsonl")));
    else
        std::printf("PostgreSQL: give its URL to measure it too\n");
    return 0;
}
