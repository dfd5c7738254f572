// station_bench: how well several units flash at once.
//
// 1, 2, 4 and 8 fresh simulated units, each busy 1 ms with every block write as a real
// controller is, each get a serial number, a 64 KiB kernel and a 512 KiB program from runners
// of their own, all at the same time. For each count it prints the wall time, the throughput
// ratio T(1) x K / T(K) (K units would take K times as long one after the other; the target
// is 8 units within 1.3 x the time of one, a ratio of at least 6) and the CPU time of this
// process per unit. The simulator answers from a thread of its own; everything stays on
// 127.0.0.x.
//
// Then a whole segment, as a line runs it: orvel-sim with K fresh units (a process of its
// own, 1 ms per block write) and `orvel-loader send --fresh --parallel K` for K = 1, 24, 96
// and 200. For each K: the wall time, its ratio to one unit's (the target: 200 units within
// 1.5 x), the loader's peak resident memory and what each unit beyond the first added to it
// (the target: 0.15 MB), and its CPU time per unit.
#include "LoopbackAdapter.h"
#include "SampleImages.h"
#include "SimulatorThread.h"
#include "UnitRunner.h"
#include "uABus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int KernelSize = 64 * 1024;
constexpr int ProgramSize = 512 * 1024;
constexpr int BlockWriteLatencyMs = 1;
constexpr double TargetRatio = 6;
constexpr double SegmentTargetRatio = 1.5;
constexpr double SegmentTargetMbPerUnit = 0.15;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TFigures {
    double WallSeconds = 0;
    double CpuSeconds = 0;
    int Succeeded = 0;
};

TFigures FlashAtOnce(int units, const TLoadedImages& images, const QString& logPath)
{
    TSimulatorThread sim;
    TSimFaults timing;
    timing.LatencyFor.insert(CmdWriteBlock, BlockWriteLatencyMs);
    for (int i = 0; i < units; ++i)
        sim.AddController({});
    QString error;
    if (!sim.Start(0, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return {};
    }
    for (int i = 0; i < units; ++i)
        sim.SetFaults(i, timing);

    auto serials = std::make_shared<TMemorySerialCounter>(1000);
    std::vector<std::unique_ptr<TUnitRunner>> runners;
    TFigures figures;
    int finished = 0;
    QEventLoop allDone;
    for (int i = 0; i < units; ++i) {
        TUnitJob job;
        job.Unit = {sim.Address(i), -1};
        job.Operation = TUnitOperation::Send;
        job.What.Kernel = TJobFile{QStringLiteral("kernel.bin"), QString()};
        job.What.Program = TJobFile{QStringLiteral("program.bin"), QString()};
        job.What.Serial.Write = true;
        job.Images = images;
        job.Link.AdapterName = LoopbackAdapterName;
        job.Link.Port = sim.Port();
        job.ProductionLogPath = logPath;
        runners.push_back(std::make_unique<TUnitRunner>(job, serials));
        QObject::connect(runners.back().get(), &TUnitRunner::Finished, &allDone, [&](const TUnitRecord& record) {
            if (++finished == units)
                allDone.quit();
            if (record.Outcome == TUnitOutcome::Succeeded)
                ++figures.Succeeded;
            else
                std::fprintf(stderr, "%s: %s\n", qPrintable(record.IP), qPrintable(record.Message));
        });
    }

    const double cpuBefore = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    for (auto& runner : runners)
        runner->start();
    allDone.exec();
    figures.WallSeconds = double(clock.nsecsElapsed()) / 1e9;
    figures.CpuSeconds = CpuSeconds() - cpuBefore;
    return figures;
}

struct TSegmentFigures {
    double WallSeconds = 0;
    double CpuSeconds = 0;
    double PeakMb = 0;
    int ExitCode = -1;
};

// orvel-sim with `units` fresh units; its port once it answers, 0 when it did not start.
int StartSimulator(QProcess& sim, int units)
{
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--latency"),
                          QStringLiteral("%1:%2").arg(CmdWriteBlock).arg(BlockWriteLatencyMs)};
    for (int i = 0; i < units; ++i)
        arguments << QStringLiteral("--controller") << QStringLiteral("serial=none");
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/orvel-sim"), arguments);
    static const QRegularExpression portLine(QStringLiteral("^orvel-sim: port (\\d+),"));
    while (sim.waitForReadyRead(10000)) {
        while (sim.canReadLine()) {
            const QRegularExpressionMatch match = portLine.match(QString::fromUtf8(sim.readLine()));
            if (match.hasMatch())
                return match.captured(1).toInt();
        }
    }
    std::fprintf(stderr, "orvel-sim did not start: %s\n", sim.readAllStandardError().constData());
    return 0;
}

// `orvel-loader send --fresh --parallel units` against as many simulated units, reaped here
// for its resource use.
TSegmentFigures SendToSegment(int units, const QTemporaryDir& dir)
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int port = StartSimulator(sim, units);
    if (port == 0)
        return {};
    const QString run = dir.filePath(QStringLiteral("segment-%1").arg(units));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), run);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), run + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), run + QStringLiteral("/data"));
    environment.insert(QStringLiteral("ORVEL_RECORDS"), run + QStringLiteral("/records.sqlite"));
    QProcess loader;
    loader.setProcessEnvironment(environment);
    loader.setStandardOutputFile(QProcess::nullDevice());
    loader.setStandardErrorFile(run + QStringLiteral(".err"));
    loader.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/orvel-loader"));
    loader.setArguments({QStringLiteral("send"), QStringLiteral("--adapter"), QStringLiteral("lo"),
                         QStringLiteral("--port"), QString::number(port), QStringLiteral("--fresh"),
                         QStringLiteral("--parallel"), QString::number(units), QStringLiteral("--serial"),
                         QStringLiteral("1000"), QStringLiteral("--kernel"), dir.filePath(QStringLiteral("kernel.bin")),
                         QStringLiteral("--program"), dir.filePath(QStringLiteral("program.bin")),
                         QStringLiteral("--log"), run + QStringLiteral(".log"), QStringLiteral("--wait"),
                         QStringLiteral("1000")});
    TSegmentFigures figures;
    QElapsedTimer clock;
    clock.start();
    loader.start();
    int status = 0;
    rusage usage{};
    const pid_t pid = loader.waitForStarted() ? pid_t(loader.processId()) : 0;
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        figures.WallSeconds = double(clock.nsecsElapsed()) / 1e9;
        figures.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        figures.PeakMb = double(usage.ru_maxrss) / 1024;
        figures.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    loader.waitForFinished(0);
    sim.terminate();
    sim.waitForFinished();
    return figures;
}

void Segment(const TLoadedImages& images, const QTemporaryDir& dir)
{
    for (const auto& [name, bytes] :
         {std::pair{"kernel.bin", &images.Kernel}, std::pair{"program.bin", &images.Program}}) {
        QFile file(dir.filePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return;
        }
    }
    std::printf("\na segment: orvel-sim with K fresh units, orvel-loader send --fresh --parallel K\n\n");
    std::printf("%6s %10s %6s %10s %10s %14s %14s\n", "units", "wall s", "exit", "x one", "peak MB", "MB per unit+",
                "CPU s per unit");
    TSegmentFigures one;
    for (const int units : {1, 24, 96, 200}) {
        const TSegmentFigures figures = SendToSegment(units, dir);
        if (units == 1)
            one = figures;
        const double times = one.WallSeconds > 0 ? figures.WallSeconds / one.WallSeconds : 0;
        const double perUnit = units > 1 ? (figures.PeakMb - one.PeakMb) / (units - 1) : 0;
        std::printf("%6d %10.2f %6d %10.2f %10.1f %14.3f %14.3f\n", units, figures.WallSeconds, figures.ExitCode, times,
                    figures.PeakMb, perUnit, figures.CpuSeconds / units);
        std::fflush(stdout);
        if (units == 200)
            std::printf("\n200 units: %.2f x one unit's time (target at most %.1f) %s; %.3f MB per unit beyond the "
                        "first (target at most %.2f) %s\n",
                        times, SegmentTargetRatio, times <= SegmentTargetRatio ? "met" : "NOT met", perUnit,
                        SegmentTargetMbPerUnit, perUnit <= SegmentTargetMbPerUnit ? "met" : "NOT met");
    }
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const TLoopbackAdapter loopback;
    QTemporaryDir dir;

    TLoadedImages images;
    images.Kernel = SampleKernel(3, KernelSize);
    images.KernelFileHeader = ReadKernelHeader(images.Kernel, KernelHeaderOffsetARM);
    images.KernelPlatform = TPlatform::ARM;
    images.KernelLoaded = true;
    images.Program = SampleProgram(ProgramSize);
    images.ProgramLoaded = true;

    std::printf("station_bench: fresh units flashed at once, each %d KiB kernel + %d KiB program, %d ms per block "
                "write\n\n",
                KernelSize / 1024, ProgramSize / 1024, BlockWriteLatencyMs);
    std::printf("%6s %10s %8s %8s %14s\n", "units", "wall s", "ok", "ratio", "CPU s per unit");
    double single = 0;
    double ratioAtEight = 0;
    for (const int units : {1, 2, 4, 8}) {
        const TFigures figures = FlashAtOnce(units, images, dir.filePath(QStringLiteral("station.log")));
        if (units == 1)
            single = figures.WallSeconds;
        const double ratio = figures.WallSeconds > 0 ? single * units / figures.WallSeconds : 0;
        if (units == 8)
            ratioAtEight = ratio;
        std::printf("%6d %10.2f %5d/%-2d %8.2f %14.3f\n", units, figures.WallSeconds, figures.Succeeded, units, ratio,
                    figures.CpuSeconds / units);
    }
    std::printf("\n8 units: ratio %.2f (target at least %.0f: 8 units within %.2f x the time of one) %s\n",
                ratioAtEight, TargetRatio, 8 / TargetRatio, ratioAtEight >= TargetRatio ? "met" : "NOT met");
    Segment(images, dir);
    return 0;
}
