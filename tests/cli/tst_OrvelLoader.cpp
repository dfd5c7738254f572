// orvel-loader run as the operator runs it, against simulated units in this process on
// loopback: bad input refused before anything is sent, each exit code, several fresh units
// at once with --json parsed, a unit of the other platform, Ctrl-C, the station, and the
// record store the runs write and the store commands read (SQLite files in a temporary
// folder; this process plays the other program that holds a store locked).
// Every run names the loopback adapter, so nothing leaves 127.0.0.0/8.
#include "LoaderOptions.h"
#include "OrvelSimulator.h"
#include "Recipe.h"
#include "SampleImages.h"
#include "SettingNames.h"
#include "TestPrinters.h"
#include "uABus.h"
#include "RecordKeeper.h"
#include "RecordStore.h"
#include "StoreCommands.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace {

using ::PrintTo;   // table rows print as their names

struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
    QList<QJsonObject> Json;   // the lines of Out that are JSON objects

    QList<QJsonObject> Kind(const QString& kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& line : Json)
            if (line.value(QStringLiteral("kind")).toString() == kind)
                found << line;
        return found;
    }
};

class OrvelLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Kernel = WriteFile(QStringLiteral("kernel.bin"), SampleKernel(3, 16 * 1024));
        XaKernel = WriteFile(QStringLiteral("kernel-xa.bin"), SampleKernel(2, 16 * 1024));
        Program = WriteFile(QStringLiteral("program.bin"), SampleProgram(8 * 1024));
    }

    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(Dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    void StartUnits(int fresh, const QList<TSimControllerConfig>& others = {})
    {
        for (int i = 0; i < fresh; ++i)
            Sim.AddController({});
        for (const TSimControllerConfig& config : others)
            Sim.AddController(config);
        QString error;
        ASSERT_TRUE(Sim.Start(0, &error)) << error.toStdString();
    }

    // Runs orvel-loader COMMAND on the loopback adapter and the simulator's port; the
    // simulator answers from this thread's events meanwhile. onLine sees each line of
    // standard output as it comes.
    TRun Run(QStringList arguments, const std::function<void(QProcess&, const QString&)>& onLine = {})
    {
        return RunThrough({}, std::move(arguments), onLine);
    }

    // Runs orvel-loader as Run does, its standard output piped into the shell command pipe
    // (empty: read here); Tick, when set, sees the process every 10 ms.
    TRun RunThrough(const QString& pipe, QStringList arguments,
                    const std::function<void(QProcess&, const QString&)>& onLine = {})
    {
        QProcess process;
        TRun run;
        Launch(process, run, pipe, std::move(arguments), onLine);
        Await(process, run);
        return run;
    }

    // Starts orvel-loader as RunThrough does, and returns at once: run gets its lines of
    // standard output as they come, while this thread's events are handled.
    void Launch(QProcess& process, TRun& run, const QString& pipe, QStringList arguments,
                const std::function<void(QProcess&, const QString&)>& onLine = {})
    {
        // The loopback adapter unless the test names another; each option is given once.
        const QString command = arguments.takeFirst();
        if (!arguments.contains(QStringLiteral("--adapter")))
            arguments = QStringList{QStringLiteral("--adapter"), QStringLiteral("lo")} + arguments;
        arguments = QStringList{command, QStringLiteral("--port"), QString::number(Sim.Port() ? Sim.Port() : 9)} +
                    arguments;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), Dir.path());   // the settings store, kept apart
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           Dir.filePath(QStringLiteral("data")));   // the default store
        environment.remove(QStringLiteral("ORVEL_PASSWORD"));
        environment.remove(QStringLiteral("ORVEL_RECORDS"));
        environment.insert(QStringLiteral("ORVEL_OPERATOR"), QStringLiteral("Test Operator"));   // a station needs one
        if (!Records.isEmpty())
            environment.insert(QStringLiteral("ORVEL_RECORDS"), Records);
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [&process, &run, onLine] {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine());
                run.Out += line;
                const QJsonObject json = QJsonDocument::fromJson(line.toUtf8()).object();
                if (!json.isEmpty())
                    run.Json << json;
                if (onLine)
                    onLine(process, line);
            }
        });
        if (!Through.isEmpty()) {
            process.start(Through.first(), Through.mid(1) + QStringList{QStringLiteral(ORVEL_LOADER)} + arguments);
        } else if (pipe.isEmpty()) {
            process.start(QStringLiteral(ORVEL_LOADER), arguments);
        } else {
            // The shell tells the loader's own exit code on its last line of standard error.
            process.start(QStringLiteral("bash"),
                          QStringList{QStringLiteral("-c"),
                                      QStringLiteral("\"$0\" \"$@\" | ") + pipe +
                                          QStringLiteral("; echo \"loader exit ${PIPESTATUS[0]}\" >&2"),
                                      QStringLiteral(ORVEL_LOADER)} +
                              arguments);
        }
    }

    // Waits for a process Launch started to end, handling this thread's events meanwhile (the
    // simulator answers from them), and completes its run.
    void Await(QProcess& process, TRun& run)
    {
        QEventLoop ended;
        QObject::connect(&process, &QProcess::finished, &ended, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &ended, &QEventLoop::quit);
        QTimer::singleShot(60000, &ended, &QEventLoop::quit);   // a run that never ends fails the test
        QTimer tick;
        if (Tick) {
            QObject::connect(&tick, &QTimer::timeout, [&] { Tick(process); });
            tick.start(10);
        }
        if (process.state() != QProcess::NotRunning)
            ended.exec();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        run.Out += QString::fromUtf8(process.readAllStandardOutput());
        run.Err = QString::fromUtf8(process.readAllStandardError());
        run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // A recipe of the files given (empty: none), with its series (empty: none), saved as
    // DIR/name.
    QString SaveRecipe(const QString& name, const QString& kernel, const QString& program, const QString& series,
                       bool verify = false, const QString& records = {})
    {
        TJob job;
        if (!kernel.isEmpty())
            job.Kernel = TJobFile{kernel, QString()};
        if (!program.isEmpty())
            job.Program = TJobFile{program, QString()};
        job.Verify = verify;
        TRecipe recipe;
        QString error;
        const QString path = Dir.filePath(name);
        EXPECT_TRUE(RecipeOfJob(QStringLiteral("release 3.1"), job, series, recipe, error)) << error.toStdString();
        recipe.Records = records;
        EXPECT_TRUE(WriteRecipe(path, recipe, error)) << error.toStdString();
        return path;
    }

    // Gives the series (empty: "default") of the store (empty: the line's) its next number, as
    // a line lead does with 'serials set'.
    void SetSeries(int32_t next, const QString& series = {}, const QString& store = {})
    {
        QStringList arguments{QStringLiteral("serials"), QStringLiteral("set"), QStringLiteral("--next"),
                              QString::number(next)};
        if (!series.isEmpty())
            arguments << QStringLiteral("--series") << series;
        if (!store.isEmpty())
            arguments << QStringLiteral("--records") << store;
        const TRun run = Run(arguments);
        ASSERT_EQ(run.ExitCode, ExitOk) << run.Err.toStdString();
    }

    // An empty record store at path, made as a station makes it.
    static void MakeStore(const QString& path)
    {
        TRecordStore store;
        QString error;
        ASSERT_TRUE(store.Open(path, error)) << error.toStdString();
    }

    int FramesReceived()
    {
        int frames = 0;
        for (int i = 0; i < Sim.Count(); ++i)
            frames += int(Sim.Controller(i).ReceivedFrames.size());
        return frames;
    }

    // orvel-loader send --fresh --no-serial of the kernel, its records in store, while another
    // program holds the store's write lock: a SIGINT 500 ms after unit 0 holds its kernel, a
    // second at the run's "interrupted:" line.
    TRun SendInterruptedTwiceWhileTheStoreIsHeld(const QString& store)
    {
        Records = store;
        const QString holder = QStringLiteral("the other program");
        TRun run;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
            db.setDatabaseName(store);
            EXPECT_TRUE(db.open());
            QSqlQuery lock(db);
            EXPECT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QElapsedTimer sent;
            int signals = 0;
            Tick = [this, &sent, &signals](QProcess& process) {
                if (!sent.isValid() && Sim.Controller(0).HoldsValidKernel())
                    sent.start();
                if (signals == 0 && sent.isValid() && sent.elapsed() > 500) {
                    ++signals;
                    ::kill(pid_t(process.processId()), SIGINT);
                }
            };
            run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--no-serial"),
                       QStringLiteral("--kernel"), Kernel, QStringLiteral("--records"), store, QStringLiteral("--json"),
                       QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))},
                      [&signals](QProcess& process, const QString& line) {
                          if (signals == 1 && line.contains(QLatin1String("interrupted: "))) {
                              ++signals;
                              ::kill(pid_t(process.processId()), SIGINT);
                          }
                      });
            Tick = {};
            EXPECT_EQ(signals, 2) << run.Out.toStdString();
            lock.exec(QStringLiteral("ROLLBACK"));
        }
        QSqlDatabase::removeDatabase(holder);
        return run;
    }

    QTemporaryDir Dir;
    TControllerSimulator Sim;
    std::function<void(QProcess&)> Tick;
    // A command that runs orvel-loader, given as its last arguments (empty: run it directly).
    QStringList Through;
    QString Kernel, XaKernel, Program;
    QString Records;   // the runs' ORVEL_RECORDS, this machine's line store; empty: none
};

// ---- bad input: refused in words that name it, before anything is sent ----

struct TBadInputCase {
    const char* Name;
    QStringList Arguments;           // after "send --fresh"
    const char* Says;                // part of the refusal
    const char* Records = nullptr;   // the line's store (ORVEL_RECORDS); none: the default
};

// A recipe that writes one static address and no serial number.
const char* const StaticAddressRecipe = R"({"format": "orvel-recipe", "version": 1, "name": "r",
    "settings": {"ip": {"dhcp": false, "address": "10.0.0.5", "mask": "255.0.0.0", "gateway": "0.0.0.0",
                        "dns": "0.0.0.0"}}})";

class OrvelLoaderBadInput : public OrvelLoader, public ::testing::WithParamInterface<TBadInputCase> {};

TEST_P(OrvelLoaderBadInput, IsRefusedBeforeAnyUnitIsTouched)
{
    StartUnits(1);
    QStringList arguments = GetParam().Arguments;
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("DIR"), Dir.path());
    WriteFile(QStringLiteral("huge.bin"), QByteArray(70000, '\0'));
    WriteFile(QStringLiteral("junk.bin"), QByteArray(20000, '\x11'));
    // Recipes whose kernel or program changed since they were saved; one of a newer version.
    const QString kernel = WriteFile(QStringLiteral("kr.bin"), SampleKernel(3, 16 * 1024));
    const QString program = WriteFile(QStringLiteral("pr.bin"), SampleProgram(8 * 1024));
    SaveRecipe(QStringLiteral("changed-kernel.recipe"), kernel, Program, QString());
    SaveRecipe(QStringLiteral("changed-program.recipe"), Kernel, program, QString());
    WriteFile(QStringLiteral("kr.bin"), SampleKernel(3, 20 * 1024));
    WriteFile(QStringLiteral("pr.bin"), SampleProgram(9 * 1024));
    WriteFile(QStringLiteral("newer.recipe"), R"({"format": "orvel-recipe", "version": 2, "name": "r"})");
    WriteFile(QStringLiteral("static.recipe"), StaticAddressRecipe);
    WriteFile(QStringLiteral("twice-address.positions"), "127.0.0.2 A1\n127.0.0.3 A2\n127.0.0.2 A3\n");
    WriteFile(QStringLiteral("twice-name.positions"), "127.0.0.2 A1\n127.0.0.3 A1\n");
    WriteFile(QStringLiteral("bad-address.positions"), "# fixture\n127.0.0.300 A1\n");
    WriteFile(QStringLiteral("bad-name.positions"), "127.0.0.2 A\x07"
                                                    "1\n");
    WriteFile(QStringLiteral("long-password.txt"), QByteArray(5000, 'p'));
    // Opened, a pipe waits for a writer (or a reader) that never comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    if (GetParam().Records)
        Records = QString::fromLatin1(GetParam().Records).replace(QStringLiteral("DIR"), Dir.path());
    const TRun run = Run(QStringList{QStringLiteral("send"), QStringLiteral("--fresh")} + arguments);
    // A store that cannot be opened is no bad input, but refused as early.
    const bool store = QLatin1String(GetParam().Says).startsWith(QLatin1String("record store"));
    EXPECT_EQ(run.ExitCode, store ? ExitStore : ExitBadInput) << run.Out.toStdString();
    EXPECT_TRUE(
        (run.Out + run.Err).contains(QString::fromLatin1(GetParam().Says).replace(QStringLiteral("DIR"), Dir.path())))
        << run.Err.toStdString() << run.Out.toStdString();
    EXPECT_FALSE(run.Err.contains(QLatin1String("QIODevice"))) << run.Err.toStdString();   // the words are ours
    EXPECT_EQ(FramesReceived(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OrvelLoaderBadInput,
    ::testing::Values(
        TBadInputCase{"missing_kernel", {"--kernel", "DIR/none.bin"}, "kernel file not found"},
        TBadInputCase{"oversize_kernel", {"--kernel", "DIR/huge.bin"}, "kernel file too large"},
        TBadInputCase{"no_kernel_for_either_platform", {"--kernel", "DIR/junk.bin"}, "not a valid kernel file"},
        TBadInputCase{"invalid_program", {"--program", "DIR/junk.bin"}, "not a valid plc program file"},
        TBadInputCase{"unknown_model", {"--model", "Orvel-X"}, "unknown hardware model: \"Orvel-X\""},
        TBadInputCase{"unknown_baud_rate", {"--iex-baud", "300"}, "unknown IEX baud rate"},
        TBadInputCase{"bad_ip_text", {"--ip", "10.0.0.256", "--mask", "255.0.0.0"}, "--ip: not an IP address"},
        TBadInputCase{"bad_mask", {"--ip", "10.0.0.5", "--mask", "255.0.255.0"}, "--mask: not a subnet mask"},
        TBadInputCase{"dhcp_and_static", {"--dhcp", "--ip", "10.0.0.5"}, "--dhcp goes with none"},
        TBadInputCase{"negative_alias", {"--nad-alias", "-3"}, "invalid NAD alias"},
        TBadInputCase{"serial_zero", {"--serial", "0"}, "invalid serial number"},
        TBadInputCase{"station_name_of_two_lines",
                      {"--serial", "5", "--station", "line\n1"},
                      "--station: holds control characters"},
        TBadInputCase{"operator_of_two_lines",
                      {"--serial", "5", "--operator", "Anna\nBerg"},
                      "--operator: holds control characters"},
        TBadInputCase{"operator_with_a_tab",
                      {"--serial", "5", "--operator", "Anna\tBerg"},
                      "--operator: holds control characters"},
        TBadInputCase{"operator_of_blanks",
                      {"--serial", "5", "--operator", "   "},
                      "--operator: empty or blanks alone"},
        TBadInputCase{"operator_too_long",
                      {"--serial", "5", "--operator",
                       "Anna Berg Anna Berg Anna Berg Anna Berg Anna Berg Anna Berg Anna Berg"},
                      "--operator: longer than 64 characters"},
        TBadInputCase{"operator_far_too_long",
                      {"--serial", "5", "--operator", QString(10240, u'x')},
                      "--operator: longer than 64 characters"},
        TBadInputCase{"operator_beginning_with_a_next_line_control",
                      {"--serial", "5", "--operator", "\u0085Anna"},
                      "--operator: holds control characters"},
        TBadInputCase{"positions_file_missing",
                      {"--serial", "5", "--positions", "DIR/none.positions"},
                      "can't read the positions file DIR/none.positions"},
        TBadInputCase{"positions_with_an_address_twice",
                      {"--serial", "5", "--positions", "DIR/twice-address.positions"},
                      "DIR/twice-address.positions line 3: 127.0.0.2 is listed on line 1 already"},
        TBadInputCase{"positions_with_a_name_twice",
                      {"--serial", "5", "--positions", "DIR/twice-name.positions"},
                      "DIR/twice-name.positions line 2: position A1 is given on line 1 already"},
        TBadInputCase{"positions_with_a_malformed_address",
                      {"--serial", "5", "--positions", "DIR/bad-address.positions"},
                      "DIR/bad-address.positions line 2: not a unit's IP address: \"127.0.0.300\""},
        TBadInputCase{"positions_with_a_control_character_in_a_name",
                      {"--serial", "5", "--positions", "DIR/bad-name.positions"},
                      "line 1: the position after 127.0.0.2: holds control characters"},
        TBadInputCase{"serial_negative", {"--serial", "-5"}, "invalid serial number"},
        TBadInputCase{"serial_too_large", {"--serial", "2147483648"}, "invalid serial number"},
        TBadInputCase{"serial_with_a_blank", {"--serial", " 5"}, "invalid serial number: \" 5\""},
        TBadInputCase{"serial_in_hexadecimal", {"--serial", "0x10"}, "invalid serial number: \"0x10\""},
        TBadInputCase{"fresh_units_without_a_number_source",
                      {},
                      "--series NAME, --serial N, --autoincrement or --no-serial"},
        // Each unit would be counted done with nothing written into it.
        TBadInputCase{"nothing_to_send", {"--no-serial"}, "nothing to send: give --kernel, --program"},
        TBadInputCase{"no_serial_and_a_number_source",
                      {"--no-serial", "--serial", "5"},
                      "--no-serial goes with none of"},
        TBadInputCase{"one_static_address_for_every_fresh_unit",
                      {"--serial", "5", "--ip", "10.0.0.5", "--mask", "255.0.0.0"},
                      "--ip would give every unit the same address"},
        TBadInputCase{"one_alias_for_every_fresh_unit",
                      {"--serial", "5", "--nad-alias", "7"},
                      "--nad-alias would give every unit the same alias"},
        TBadInputCase{"misspelt_series",
                      {"--series", "defualt"},
                      "no serial number series \"defualt\" in the record store DIR/r.sqlite",
                      "DIR/r.sqlite"},
        TBadInputCase{"autoincrement_without_a_kept_number", {"--autoincrement"}, "no serial number is kept"},
        TBadInputCase{"unknown_adapter", {"--adapter", "nosuch0"}, "no adapter is named or addressed \"nosuch0\""},
        TBadInputCase{"missing_password_file", {"--password-file", "DIR/none.txt"}, "can't read the password file"},
        TBadInputCase{"unknown_option", {"--kernal", "x.bin"}, "Unknown option"},
        TBadInputCase{"two_sources_of_serial_numbers",
                      {"--series", "default", "--serial", "5"},
                      "--series goes with neither"},
        // Its numbers would be claimed where the window and every other command do not look.
        TBadInputCase{"a_store_other_than_the_lines",
                      {"--records", "DIR/r.sqlite", "--serial", "5"},
                      "two record stores are named: DIR/r.sqlite by --records"},
        TBadInputCase{"a_store_other_than_the_machines",
                      {"--records", "DIR/r.sqlite", "--serial", "5"},
                      "DIR/other.sqlite by ORVEL_RECORDS",
                      "DIR/other.sqlite"},
        TBadInputCase{"recipe_whose_kernel_changed",
                      {"--recipe", "DIR/changed-kernel.recipe"},
                      "kernel file changed since the recipe was saved: DIR/kr.bin"},
        TBadInputCase{"recipe_whose_program_changed",
                      {"--recipe", "DIR/changed-program.recipe"},
                      "plc program file changed since the recipe was saved: DIR/pr.bin"},
        TBadInputCase{"recipe_of_a_newer_version",
                      {"--recipe", "DIR/newer.recipe"},
                      "recipe DIR/newer.recipe: made by a newer OrvelBinLoader"},
        TBadInputCase{"recipe_missing", {"--recipe", "DIR/none.recipe"}, "recipe DIR/none.recipe: not found"},
        TBadInputCase{"recipe_with_one_static_address_for_every_fresh_unit",
                      {"--recipe", "DIR/static.recipe"},
                      "the recipe's static address would give every unit the same address"},
        // A rework keeps each unit's number and names its units.
        TBadInputCase{"rework_with_a_number_source",
                      {"--rework", "--series", "default", "--kernel", "DIR/kernel.bin"},
                      "--rework keeps each unit's own serial number"},
        TBadInputCase{"rework_of_fresh_units",
                      {"--rework", "--kernel", "DIR/kernel.bin"},
                      "--rework takes the units named"},
        // Read to its end, it would never end.
        TBadInputCase{"password_file_that_never_ends",
                      {"--serial", "5", "--kernel", "DIR/kernel.bin", "--password-file", "/dev/zero"},
                      "--password-file: \"/dev/zero\" is not a plain file (a device, a pipe or a folder is not read)"},
        TBadInputCase{"password_file_that_is_a_pipe",
                      {"--serial", "5", "--kernel", "DIR/kernel.bin", "--password-file", "DIR/fifo"},
                      "--password-file: \"DIR/fifo\" is not a plain file"},
        TBadInputCase{"positions_file_that_is_a_pipe",
                      {"--serial", "5", "--kernel", "DIR/kernel.bin", "--positions", "DIR/fifo"},
                      "the positions file DIR/fifo is not a plain file (a device, a pipe or a folder is not read)"},
        TBadInputCase{"positions_file_that_is_a_folder",
                      {"--serial", "5", "--kernel", "DIR/kernel.bin", "--positions", "DIR"},
                      "the positions file DIR is not a plain file"},
        TBadInputCase{"log_that_is_a_pipe",
                      {"--serial", "5", "--kernel", "DIR/kernel.bin", "--log", "DIR/fifo"},
                      "--log: can't append to \"DIR/fifo\": not a plain file (a device, a pipe or a folder is not "
                      "read)"},
        TBadInputCase{"kernel_that_is_a_pipe",
                      {"--serial", "5", "--kernel", "DIR/fifo"},
                      "can't read kernel file DIR/fifo: not a plain file (a device, a pipe or a folder is not read)"},
        TBadInputCase{"program_that_is_a_pipe",
                      {"--serial", "5", "--program", "DIR/fifo"},
                      "can't read plc program file DIR/fifo: not a plain file"},
        TBadInputCase{"recipe_that_is_a_pipe",
                      {"--recipe", "DIR/fifo"},
                      "recipe DIR/fifo: not a plain file (a device, a pipe or a folder is not read)"},
        TBadInputCase{"password_file_too_large",
                      {"--serial", "5", "--kernel", "DIR/kernel.bin", "--password-file", "DIR/long-password.txt"},
                      "--password-file: \"DIR/long-password.txt\" is larger than 4096 bytes"},
        // Every unit would be written without its line.
        TBadInputCase{"log_in_a_missing_folder",
                      {"--serial", "5", "--kernel", "DIR/kernel.bin", "--log", "DIR/none/p.log"},
                      "--log: can't append to \"DIR/none/p.log\": its folder is not there"},
        TBadInputCase{"log_that_takes_no_writes",
                      {"--serial", "5", "--kernel", "DIR/kernel.bin", "--log", "/proc/version"},
                      "--log: can't append to \"/proc/version\""},
        TBadInputCase{"series_empty", {"--series", ""}, "--series: empty or blanks alone, not \"\""},
        TBadInputCase{"series_blank", {"--series", " "}, "--series: empty or blanks alone, not \" \""},
        TBadInputCase{"series_padded", {"--series", "line "}, "--series: begins or ends with a blank"},
        // Its name would break the one-line listings; the refusal shows it on one line.
        TBadInputCase{"kernel_path_with_a_newline",
                      {"--serial", "5", "--kernel", "DIR/ker\nnel.bin"},
                      "--kernel: a file name without control characters (newlines, tabs), not "
                      "\"DIR/ker\\x0anel.bin\""},
        TBadInputCase{"serial_given_twice",
                      {"--kernel", "DIR/kernel.bin", "--serial", "2147483647", "--serial", "5"},
                      "--serial is given more than once (\"2147483647\", \"5\"): give it once"},
        TBadInputCase{"hostile_value_given_twice",
                      {"--kernel", "DIR/kernel.bin", "--station", "%1\n%2", "--station", "b"},
                      "--station is given more than once (\"%1\\x0a%2\", \"b\")"},
        TBadInputCase{"fresh_and_all", {"--all", "--serial", "5"}, "--fresh or --all, not both"},
        TBadInputCase{"store_that_cannot_be_opened",
                      {"--no-serial", "--kernel", "DIR/kernel.bin"},
                      "record store DIR/huge.bin/r.sqlite: can't open",
                      "DIR/huge.bin/r.sqlite"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OrvelLoader, UsageMistakesAndHelp)
{
    EXPECT_EQ(Run({QStringLiteral("flash")}).ExitCode, ExitBadInput);
    const TRun noUnits = Run({QStringLiteral("send")});
    EXPECT_EQ(noUnits.ExitCode, ExitBadInput);
    EXPECT_TRUE(noUnits.Err.contains(QLatin1String("name the units")));
    const TRun help = Run({QStringLiteral("station"), QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, ExitOk);
    EXPECT_TRUE(help.Out.contains(QLatin1String("--parallel"))) << help.Out.toStdString();
    EXPECT_TRUE(help.Out.contains(QLatin1String("--no-serial"))) << help.Out.toStdString();
    const TRun noNumbers = Run({QStringLiteral("station"), QStringLiteral("--kernel"), Kernel});
    EXPECT_EQ(noNumbers.ExitCode, ExitBadInput);
    EXPECT_TRUE(noNumbers.Err.contains(QLatin1String("say where serial numbers come from")))
        << noNumbers.Err.toStdString();
    // One unit named may take one static address.
    const TRun oneUnit = Run({QStringLiteral("send"), QStringLiteral("127.0.0.2"), QStringLiteral("--ip"),
                              QStringLiteral("10.0.0.5"), QStringLiteral("--mask"), QStringLiteral("255.0.0.0")});
    EXPECT_EQ(oneUnit.ExitCode, ExitNoUnit) << oneUnit.Err.toStdString();
}

// ---- exit codes over real runs ----

// The kept counter has given 2147483647: nothing is left to start with.
TEST_F(OrvelLoader, AutoincrementWithEveryNumberGivenIsRefused)
{
    StartUnits(1);
    ASSERT_TRUE(QDir().mkpath(Dir.filePath(QStringLiteral("config/Maradine"))));
    WriteFile(QStringLiteral("config/Maradine/OrvelBinLoader.conf"), "[General]\nSerialNumber=2147483648\n");
    const TRun run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--autoincrement")});
    EXPECT_EQ(run.ExitCode, ExitBadInput) << run.Out.toStdString();
    EXPECT_TRUE(run.Err.contains(QLatin1String("every serial number up to 2147483647 has been given")))
        << run.Err.toStdString();
    EXPECT_EQ(FramesReceived(), 0);
}

TEST_F(OrvelLoader, NoUnitAnsweringGivesThree)
{
    StartUnits(0);
    const TRun run = Run({QStringLiteral("info"), QStringLiteral("--all")});
    EXPECT_EQ(run.ExitCode, ExitNoUnit);
    EXPECT_TRUE(run.Out.contains(QLatin1String("no unit answered"))) << run.Out.toStdString();
}

TEST_F(OrvelLoader, FourFreshUnitsGetConsecutiveNumbersAndJsonSaysSo)
{
    StartUnits(4);
    const QString log = Dir.filePath(QStringLiteral("production.log"));
    const TRun run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel,
                          QStringLiteral("--program"), Program, QStringLiteral("--serial"), QStringLiteral("1000"),
                          QStringLiteral("--verify"), QStringLiteral("--json"), QStringLiteral("--log"), log});
    EXPECT_EQ(run.ExitCode, ExitOk) << run.Out.toStdString();
    for (const QString& line : run.Out.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(QJsonDocument::fromJson(line.toUtf8()).isNull()) << "not JSON: " << line.toStdString();
    const QList<QJsonObject> results = run.Kind(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 4);
    std::set<int> serials;
    for (const QJsonObject& result : results) {
        EXPECT_EQ(result.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(result.value(QStringLiteral("steps")).toObject().value(QStringLiteral("verify")).toString(),
                  QStringLiteral("ok"));
        EXPECT_EQ(result.value(QStringLiteral("kernelSha256")).toString().size(), 64);
        EXPECT_EQ(result.value(QStringLiteral("programFile")).toString(), QStringLiteral("program.bin"));
        serials.insert(result.value(QStringLiteral("serial")).toInt());
    }
    EXPECT_EQ(serials, (std::set<int>{1000, 1001, 1002, 1003}));
    EXPECT_FALSE(run.Kind(QStringLiteral("message")).isEmpty());
    EXPECT_FALSE(run.Kind(QStringLiteral("progress")).isEmpty());
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("\r\n"), 4);
}

TEST_F(OrvelLoader, UnitOfTheOtherPlatformFailsAloneAndGivesOne)
{
    TSimControllerConfig xa;
    xa.LoaderMajor = 2;
    StartUnits(1, {xa});
    const TRun run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), XaKernel,
                          QStringLiteral("--no-serial"), QStringLiteral("--json"), QStringLiteral("--log"),
                          Dir.filePath(QStringLiteral("p.log"))});
    EXPECT_EQ(run.ExitCode, ExitUnitFailed);
    const QList<QJsonObject> results = run.Kind(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 2);
    for (const QJsonObject& result : results) {
        const bool xaUnit = result.value(QStringLiteral("platform")).toString() == QStringLiteral("Orvel/XA");
        EXPECT_EQ(result.value(QStringLiteral("outcome")).toString(), xaUnit ? "ok" : "failed");
        if (!xaUnit) {
            EXPECT_EQ(result.value(QStringLiteral("message")).toString(),
                      QStringLiteral("error: no valid kernel file"));
        }
    }
}

// The summary names each failed unit's cause and counts the units by kind of failure.
TEST_F(OrvelLoader, SummaryCountsFailuresByKind)
{
    TSimControllerConfig xa;
    xa.LoaderMajor = 2;
    StartUnits(1, {xa});
    const TRun run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), XaKernel,
                          QStringLiteral("--no-serial"), QStringLiteral("--log"),
                          Dir.filePath(QStringLiteral("p.log"))});
    EXPECT_EQ(run.ExitCode, ExitUnitFailed);
    // The failed unit's line ends with why, and the summary's last line counts the kinds.
    EXPECT_TRUE(run.Out.contains(QStringLiteral("  (error: no valid kernel file)\n"))) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.endsWith(QStringLiteral("\nnot done: 1 wrong platform\n"))) << run.Out.toStdString();
}

// ---- signals: an orderly stop, a record for every unit written ----

struct TSignalCase {
    const char* Name;
    int Signal;
    int ExitCode;
};

class OrvelLoaderSignal : public OrvelLoader, public ::testing::WithParamInterface<TSignalCase> {};

// INT (Ctrl-C), TERM (a service stopped) and HUP (the SSH terminal closed) in the middle:
// every unit stops after its request under way and says what it got.
TEST_P(OrvelLoaderSignal, StopsEveryUnitAndSaysWhichSignal)
{
    StartUnits(2);
    for (int i = 0; i < 2; ++i) {
        TSimFaults slow;
        slow.LatencyMs = 3;   // so that the run is still under way when the signal comes
        Sim.Controller(i).SetFaults(slow);
    }
    // The signal comes once both units write their kernel: each has its number, neither its
    // kernel, however late a busy machine started the second runner.
    bool signalled = false;
    QSet<QString> sending;
    const int signal = GetParam().Signal;
    const TRun run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel,
                          QStringLiteral("--serial"), QStringLiteral("10"), QStringLiteral("--json"),
                          QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))},
                         [&signalled, &sending, signal](QProcess& process, const QString& line) {
                             const QJsonObject json = QJsonDocument::fromJson(line.toUtf8()).object();
                             if (json.value(QStringLiteral("text")).toString() == QStringLiteral("sending kernel"))
                                 sending.insert(json.value(QStringLiteral("unit")).toString());
                             if (!signalled && sending.size() == 2) {
                                 signalled = true;
                                 ::kill(pid_t(process.processId()), signal);
                             }
                         });
    EXPECT_TRUE(signalled);
    EXPECT_EQ(run.ExitCode, GetParam().ExitCode) << run.Out.toStdString();
    const QList<QJsonObject> results = run.Kind(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 2);
    for (const QJsonObject& result : results) {
        EXPECT_EQ(result.value(QStringLiteral("outcome")).toString(), QStringLiteral("interrupted"));
        const QJsonObject steps = result.value(QStringLiteral("steps")).toObject();
        EXPECT_EQ(steps.value(QStringLiteral("serial")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(steps.value(QStringLiteral("kernel")).toString(), QStringLiteral("interrupted"));
    }
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--json")});
    EXPECT_EQ(records.Json.size(), 2) << records.Out.toStdString() << records.Err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cli, OrvelLoaderSignal,
                         ::testing::Values(TSignalCase{"interrupt", SIGINT, ExitInterrupted},
                                           TSignalCase{"terminate", SIGTERM, ExitTerminated},
                                           TSignalCase{"hang_up", SIGHUP, ExitHangUp}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A signal while the first discovery still collects answers ends the run there, at once:
// the discovery waits no longer, and no unit is touched.
class OrvelLoaderSignalInDiscovery : public OrvelLoader, public ::testing::WithParamInterface<const char*> {};

TEST_P(OrvelLoaderSignalInDiscovery, EndsTheRun)
{
    StartUnits(1);
    QStringList arguments = QString::fromLatin1(GetParam()).split(u' ');
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("KERNEL"), Kernel);
        argument.replace(QStringLiteral("DIR"), Dir.path());
    }
    QElapsedTimer signalled;
    Tick = [this, &signalled](QProcess& process) {
        if (!signalled.isValid() && FramesReceived() > 0) {   // the discovery's broadcast is out
            signalled.start();
            ::kill(pid_t(process.processId()), SIGINT);
        }
    };
    const int wait = 3000;
    const TRun run = Run(arguments + QStringList{QStringLiteral("--wait"), QString::number(wait)});
    ASSERT_TRUE(signalled.isValid());
    // Generous for a busy machine; a discovery that ran its wait out takes all of it.
    EXPECT_LT(signalled.elapsed(), wait / 2) << "the discovery waited on after the signal";
    EXPECT_EQ(run.ExitCode, ExitInterrupted) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains(QLatin1String("interrupted: every unit stops"))) << run.Out.toStdString();
    EXPECT_EQ(FramesReceived(), 1) << "more than the discovery reached the unit";
}

INSTANTIATE_TEST_SUITE_P(Cli, OrvelLoaderSignalInDiscovery,
                         ::testing::Values("discover", "send --fresh --no-serial --kernel KERNEL",
                                           "verify --all --kernel KERNEL", "info --all", "start --all", "stop --all",
                                           "dump kernel 127.0.0.2 -o DIR/dump.bin",
                                           "station --no-serial --kernel KERNEL"),
                         [](const auto& info) {
                             return std::string(QString::fromLatin1(info.param).section(u' ', 0, 0).toLatin1());
                         });

// A second Ctrl-C ends the run at once, the unit's erase still under way, and keeps a
// record for it all the same.
TEST_F(OrvelLoader, SecondSignalEndsTheRunAtOnceWithARecordForEveryUnit)
{
    StartUnits(1);
    TSimFaults endlessErase;
    endlessErase.LatencyFor.insert(CmdEraseFlash, 100000);
    Sim.Controller(0).SetFaults(endlessErase);
    int signals = 0;
    const TRun run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel,
                          QStringLiteral("--serial"), QStringLiteral("40"), QStringLiteral("--timeout"),
                          QStringLiteral("200000"), QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))},
                         [&signals](QProcess& process, const QString& line) {
                             // The first when the erase starts, the second once the first was heard.
                             if ((signals == 0 && line.contains(QLatin1String("erasing flash"))) ||
                                 (signals == 1 && line.contains(QLatin1String("interrupted: ")))) {
                                 ++signals;
                                 ::kill(pid_t(process.processId()), SIGINT);
                             }
                         });
    EXPECT_EQ(signals, 2) << run.Out.toStdString();
    EXPECT_EQ(run.ExitCode, ExitInterrupted) << run.Out.toStdString();
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--json")});
    ASSERT_EQ(records.Json.size(), 1) << records.Out.toStdString() << records.Err.toStdString();
    EXPECT_EQ(records.Json[0].value(QStringLiteral("outcome")).toString(), QStringLiteral("interrupted"));
}

// A second signal while a finished unit's record waits for a store another program holds:
// the run ends once the record is kept, and says where it went (here: waiting on this
// machine), as a single signal's run does.
TEST_F(OrvelLoader, SecondSignalTellsWhereARecordOnItsWayWent)
{
    StartUnits(1);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    MakeStore(store);
    const TRun run = SendInterruptedTwiceWhileTheStoreIsHeld(store);
    EXPECT_TRUE(run.Out.contains(QLatin1String("until the store takes it"))) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QLatin1String("records kept as far as they got: 1"))) << run.Out.toStdString();
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--records"), store, QStringLiteral("--json")});
    EXPECT_EQ(records.Json.size(), 1) << records.Out.toStdString() << records.Err.toStdString();
}

// A second signal while a finished unit's record waits for a held store, and no file on
// this machine can take it either: the record is kept nowhere, and the run must say so in
// its words and in its exit code, not count it among the records kept.
TEST_F(OrvelLoader, SecondSignalWithARecordKeptNowhereEndsAsAStoreFailure)
{
    StartUnits(1);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    MakeStore(store);
    // The folder of the file a record waits in is a plain file: nothing can be written there.
    const QString data = Dir.filePath(QStringLiteral("data"));
    QDir(data).removeRecursively();
    WriteFile(QStringLiteral("data"), "not a folder");
    const TRun run = SendInterruptedTwiceWhileTheStoreIsHeld(store);
    EXPECT_TRUE(run.Out.contains(QLatin1String("could be kept neither"))) << run.Out.toStdString();
    EXPECT_FALSE(run.Out.contains(QLatin1String("records kept as far as they got: 1"))) << run.Out.toStdString();
    EXPECT_EQ(run.ExitCode, ExitStore) << run.Out.toStdString() << run.Err.toStdString();
}

// Units written whose records could be kept nowhere are the ones a line lead must chase: the
// station's summary counts and names them, not only the kinds of units not done.
TEST_F(OrvelLoader, StationSummaryNamesTheUnitsWhoseRecordsWereKeptNowhere)
{
    StartUnits(3);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    MakeStore(store);
    Records = store;
    QDir(Dir.filePath(QStringLiteral("data"))).removeRecursively();
    WriteFile(QStringLiteral("data"), "not a folder");   // no fallback file can be made there
    const QString holder = QStringLiteral("the other program");
    TRun run;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
        db.setDatabaseName(store);
        ASSERT_TRUE(db.open());
        QSqlQuery lock(db);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        run = Run({QStringLiteral("station"), QStringLiteral("--no-serial"), QStringLiteral("--kernel"), Kernel,
                   QStringLiteral("--units"), QStringLiteral("3"), QStringLiteral("--scan"), QStringLiteral("150"),
                   QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))});
        lock.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(holder);
    EXPECT_EQ(run.ExitCode, ExitStore) << run.Out.toStdString();
    EXPECT_EQ(run.Out.count(QLatin1String("could be kept neither")), 3) << run.Out.toStdString();
    const QRegularExpressionMatch lost =
        QRegularExpression(QStringLiteral("\nrecords kept nowhere: 3 units: ([^\n]*)\n")).match(run.Out);
    ASSERT_TRUE(lost.hasMatch()) << run.Out.toStdString();
    QStringList units = lost.captured(1).split(QStringLiteral(", "));
    units.sort();
    EXPECT_EQ(units,
              (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}));
}

// A second signal while one unit's record waits for a held store and another unit is still
// under way: that unit stops after its request while the first record is drained, and its
// record must be kept (and told) too, not dropped with the process.
TEST_F(OrvelLoader, SecondSignalKeepsTheRecordOfAUnitThatEndsWhileAnotherIsDrained)
{
    StartUnits(2);
    TSimFaults slow;
    slow.LatencyFor.insert(CmdWriteBlock, 300);   // still sending when the signals come
    Sim.Controller(1).SetFaults(slow);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    MakeStore(store);
    const TRun run = SendInterruptedTwiceWhileTheStoreIsHeld(store);
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--records"), store, QStringLiteral("--json")});
    EXPECT_EQ(records.Json.size(), 2) << run.Out.toStdString() << records.Out.toStdString()
                                      << records.Err.toStdString();
}

// A closed pipe (| head) loses the output, not the run: every unit is written and recorded.
TEST_F(OrvelLoader, ClosedOutputPipeLetsTheRunGoOn)
{
    StartUnits(2);
    for (int i = 0; i < 2; ++i) {
        TSimFaults slow;
        slow.LatencyMs = 2;
        Sim.Controller(i).SetFaults(slow);
    }
    const TRun run = RunThrough(QStringLiteral("head -n 1"),
                                {QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel,
                                 QStringLiteral("--serial"), QStringLiteral("20"), QStringLiteral("--json"),
                                 QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))});
    EXPECT_TRUE(run.Err.contains(QLatin1String("loader exit 0"))) << run.Err.toStdString();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(Sim.Controller(i).HoldsValidKernel()) << i;
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--json")});
    EXPECT_EQ(records.Json.size(), 2) << records.Out.toStdString() << records.Err.toStdString();
}

// The record is in the store before the console says anything of the unit: a kill right
// after its result line cannot lose it.
TEST_F(OrvelLoader, RecordIsKeptBeforeTheResultIsPrinted)
{
    StartUnits(1);
    const TRun run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel,
                          QStringLiteral("--serial"), QStringLiteral("30"), QStringLiteral("--json"),
                          QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))},
                         [](QProcess& process, const QString& line) {
                             if (line.contains(QLatin1String("\"kind\":\"result\"")))
                                 ::kill(pid_t(process.processId()), SIGKILL);
                         });
    EXPECT_EQ(run.Kind(QStringLiteral("result")).size(), 1);
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--json")});
    ASSERT_EQ(records.Json.size(), 1) << records.Out.toStdString() << records.Err.toStdString();
    EXPECT_EQ(records.Json[0].value(QStringLiteral("serial")).toInt(), 30);
}

TEST_F(OrvelLoader, StationFlashesFreshUnitsOnceUntilEnoughAreDone)
{
    TSimControllerConfig numbered;
    numbered.Serial = 77;
    StartUnits(3, {numbered});
    const TRun run = Run({QStringLiteral("station"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--serial"),
                          QStringLiteral("500"), QStringLiteral("--units"), QStringLiteral("3"),
                          QStringLiteral("--scan"), QStringLiteral("200"), QStringLiteral("--json"),
                          QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))});
    EXPECT_EQ(run.ExitCode, ExitOk) << run.Out.toStdString();
    const QList<QJsonObject> results = run.Kind(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 3);
    std::set<int> serials;
    for (const QJsonObject& result : results)
        serials.insert(result.value(QStringLiteral("serial")).toInt());
    EXPECT_EQ(serials, (std::set<int>{500, 501, 502}));
    EXPECT_EQ(Sim.Controller(3).CommandCounts.value(CmdWriteBlock), 0);   // the numbered unit was left alone
}

// Units arrive one after the other while the station runs, as on a production line.
TEST_F(OrvelLoader, StationTakesUnitsAsTheyArrive)
{
    StartUnits(1);
    for (const int after : {400, 900}) {
        QTimer::singleShot(after, &Sim, [this] {
            QString error;
            EXPECT_NE(Sim.AddLiveController({}, &error), nullptr) << error.toStdString();
        });
    }
    const TRun run = Run({QStringLiteral("station"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--serial"),
                          QStringLiteral("600"), QStringLiteral("--units"), QStringLiteral("3"),
                          QStringLiteral("--scan"), QStringLiteral("150"), QStringLiteral("--json"),
                          QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))});
    EXPECT_EQ(run.ExitCode, ExitOk) << run.Out.toStdString();
    std::set<int> serials;
    for (const QJsonObject& result : run.Kind(QStringLiteral("result")))
        serials.insert(result.value(QStringLiteral("serial")).toInt());
    EXPECT_EQ(serials, (std::set<int>{600, 601, 602}));
    ASSERT_EQ(Sim.Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Sim.Controller(i).HoldsValidKernel()) << i;
}

// A fixture with a fixed address: a unit finished there leaves for the next one at the same
// address, which is a new unit; a unit that failed there is taken again only after the
// address fell silent for a scan (the unit was swapped), and the operator reads why once.
TEST_F(OrvelLoader, StationTellsUnitsAtAnAddressUsedBeforeApart)
{
    TSimControllerConfig old;
    old.LoaderMajor = 1;    // fails at once and stays fresh
    StartUnits(1, {old});   // 127.0.0.2 good, 127.0.0.3 too old
    int skipped = 0;
    bool replaced = false;
    bool swapped = false;
    const TRun run =
        Run({QStringLiteral("station"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--serial"),
             QStringLiteral("900"), QStringLiteral("--units"), QStringLiteral("3"), QStringLiteral("--scan"),
             QStringLiteral("150"), QStringLiteral("--json"), QStringLiteral("--log"),
             Dir.filePath(QStringLiteral("p.log"))},
            [&](QProcess&, const QString& line) {
                const QJsonObject json = QJsonDocument::fromJson(line.toUtf8()).object();
                const QString unit = json.value(QStringLiteral("unit")).toString();
                if (!replaced && json.value(QStringLiteral("kind")).toString() == QStringLiteral("result") &&
                    unit == QStringLiteral("127.0.0.2")) {
                    replaced = true;   // the finished unit leaves; a fresh one takes its place
                    Sim.Controller(0) = TSimController({}, Sim.Controller(0).Address);
                }
                if (json.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("skipped 127.0.0.3: "))) {
                    ++skipped;
                    if (!swapped) {
                        swapped = true;   // silent for a while, then a good unit answers there
                        TSimFaults silent;
                        silent.DropShare = 1;
                        Sim.Controller(1).SetFaults(silent);
                        QTimer::singleShot(1000, &Sim, [this] {
                            Sim.Controller(1) = TSimController({}, Sim.Controller(1).Address);
                        });
                    }
                }
            });
    EXPECT_EQ(run.ExitCode, ExitUnitFailed) << run.Out.toStdString();
    EXPECT_EQ(skipped, 1) << run.Out.toStdString();
    std::set<int> serials;
    for (const QJsonObject& result : run.Kind(QStringLiteral("result")))
        if (result.value(QStringLiteral("outcome")).toString() == QStringLiteral("ok"))
            serials.insert(result.value(QStringLiteral("serial")).toInt());
    EXPECT_EQ(serials, (std::set<int>{900, 901, 902}));
    EXPECT_GE(Sim.Controller(0).Serial(), 900u);
    EXPECT_GE(Sim.Controller(1).Serial(), 900u);
}

// A station whose numbers run out takes no further unit: it says why once and ends by itself,
// and a unit its numbers did not reach gets no failure record, since nothing was written.
TEST_F(OrvelLoader, StationWhoseSerialNumbersRunOutStopsTakingUnits)
{
    // More units than run at once: those waiting when the numbers run out are left alone, said
    // in one line.
    StartUnits(6);
    const TRun run = Run({QStringLiteral("station"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--serial"),
                          QStringLiteral("2147483646"), QStringLiteral("--scan"), QStringLiteral("150"),
                          QStringLiteral("--parallel"), QStringLiteral("2"), QStringLiteral("--log"),
                          Dir.filePath(QStringLiteral("p.log"))});
    EXPECT_EQ(run.ExitCode, ExitUnitFailed) << run.Out.toStdString();
    EXPECT_EQ(run.Out.count(QStringLiteral("error: no serial number: every serial number up to 2147483647 has been "
                                           "given; the station takes no further unit")),
              1)
        << run.Out.toStdString();
    EXPECT_FALSE(run.Out.contains(QLatin1String("error: error:"))) << run.Out.toStdString();
    EXPECT_LE(run.Out.count(QLatin1String("not started: ")), 1) << run.Out.toStdString();
    EXPECT_FALSE(run.Out.contains(QLatin1String("store error"))) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QRegularExpression(QStringLiteral("\nnot done: [12] no serial number left\n$"))))
        << run.Out.toStdString();
    std::set<int> written;
    for (int i = 0; i < Sim.Count(); ++i)
        if (Sim.Controller(i).CommandCounts.value(CmdWriteBlock) > 0)
            written.insert(int(Sim.Controller(i).Serial()));
    EXPECT_EQ(written, (std::set<int>{2147483646, 2147483647}));
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--json")});
    ASSERT_EQ(records.Json.size(), 2) << records.Out.toStdString();
    for (const QJsonObject& record : records.Json)
        EXPECT_EQ(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
}

// Names holding "%1" print and are kept as they were given.
TEST_F(OrvelLoader, NamesHoldingPlaceholdersStayAsGiven)
{
    StartUnits(1);
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("a%1")));
    const QString store = Dir.filePath(QStringLiteral("a%1/records %2.sqlite"));
    Records = store;
    const QString series = QStringLiteral("s%1");
    const QString station = QStringLiteral("line %1 %2");
    ASSERT_NO_FATAL_FAILURE(SetSeries(5, series, store));
    const TRun run = Run({QStringLiteral("station"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--records"),
                          store, QStringLiteral("--series"), series, QStringLiteral("--station"), station,
                          QStringLiteral("--units"), QStringLiteral("1"), QStringLiteral("--scan"),
                          QStringLiteral("200"), QStringLiteral("--log"), Dir.filePath(QStringLiteral("p%1.log"))});
    EXPECT_EQ(run.ExitCode, ExitOk) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("station ") + station + QStringLiteral(": records go to ") + store))
        << run.Out.toStdString();
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--records"), store, QStringLiteral("--json")});
    ASSERT_EQ(records.Json.size(), 1) << records.Err.toStdString();
    EXPECT_EQ(records.Json[0].value(QStringLiteral("station")).toString(), station);
    EXPECT_EQ(records.Json[0].value(QStringLiteral("series")).toString(), series);
}

// ---- the record store ----

TEST_F(OrvelLoader, StoreCommandsRefuseBadInputInWords)
{
    const struct {
        QStringList Arguments;
        const char* Says;
    } cases[] = {
        {{"serials", "set"}, "give the next number with --next N"},
        {{"serials", "set", "--next", "0"}, "--next takes a whole number from 1 to 2147483647"},
        {{"serials", "count"}, "serials set, serials show or serials ledger, not \"count\""},
        {{"serials", "show", "--next", "5"}, "serials show takes no --next"},
        {{"records", "--since", "yesterday"}, "--since takes a date or a time"},
        {{"records", "--serial", "-1"}, "--serial takes a whole number"},
        {{"records", "--csv", "--json"}, "--csv or --json, not both"},
    };
    for (const auto& c : cases) {
        const TRun run = Run(c.Arguments);
        EXPECT_EQ(run.ExitCode, ExitBadInput) << c.Arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.Err.contains(QLatin1String(c.Says))) << run.Err.toStdString();
    }
}

// Every other command refuses its bad input before it reads a unit, and one that only reads the
// store makes nothing at a mistyped path.
TEST_F(OrvelLoader, OtherCommandsRefuseBadInputBeforeTouchingAnything)
{
    StartUnits(1);
    const QString typo = Dir.filePath(QStringLiteral("typo"));
    const QString fifo = Dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        QStringList Arguments;
        QString Says;
    } cases[] = {
        {{"records", "--records", typo + "/r.sqlite"}, "--records: no record store at " + typo + "/r.sqlite"},
        {{"serials", "show", "--records", typo + "/r.sqlite"}, "--records: no record store at " + typo + "/r.sqlite"},
        {{"serials", "ledger", "--records", typo + "/r.sqlite"}, "--records: no record store at " + typo + "/r.sqlite"},
        // There, but no store: a pipe or a folder is not opened.
        {{"records", "--records", fifo},
         "--records: " + fifo + " is not a plain file (a device, a pipe or a folder is not read)"},
        {{"serials", "show", "--records", Dir.path()}, "--records: " + Dir.path() + " is not a plain file"},
        // Units asked for that the numbers cannot cover.
        {{"station", "--serial", "2147483646", "--units", "3", "--kernel", Kernel},
         "--serial 2147483646 --units 3: the serial numbers run out after 2 units (2147483647 is the highest)"},
        // A rework appends its units' lines to the log as every send does.
        {{"send", "--rework", "127.0.0.2", "--kernel", Kernel, "--log", fifo},
         "--log: can't append to \"" + fifo + "\": not a plain file"},
        {{"serials", "set", "--series", "", "--next", "5"}, "--series: empty or blanks alone"},
        {{"serials", "set", "--series", " ", "--next", "5"}, "--series: empty or blanks alone"},
        {{"serials", "set", "--series", "a\tb", "--next", "5"}, "--series: holds control characters"},
        // The whole area would be read first, then found to have nowhere to go.
        {{"dump", "kernel", "127.0.0.2", "-o", typo + "/x.bin"},
         "-o: can't write \"" + typo + "/x.bin\": its folder is not there"},
        {{"info", "--fresh", "--all"}, "--fresh or --all, not both"},
        {{"info", "127.0.0.2", "--parallel", "2", "--parallel", "3"}, "--parallel is given more than once"},
    };
    for (const auto& c : cases) {
        const TRun run = Run(c.Arguments);
        EXPECT_EQ(run.ExitCode, ExitBadInput) << c.Arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.Err.contains(c.Says)) << run.Err.toStdString() << run.Out.toStdString();
        EXPECT_EQ(run.Err.count(u'\n'), 1) << run.Err.toStdString();   // the refusal alone, on one line
    }
    EXPECT_EQ(FramesReceived(), 0);
    EXPECT_FALSE(QFileInfo::exists(typo));
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("data"))));   // nor the default store
    // The look at the dump file leaves nothing behind when the dump fails later (no unit there).
    const TRun dump = Run({QStringLiteral("dump"), QStringLiteral("kernel"), QStringLiteral("127.0.0.9"),
                           QStringLiteral("-o"), typo + QStringLiteral("x.bin")});
    EXPECT_EQ(dump.ExitCode, ExitNoUnit) << dump.Out.toStdString() << dump.Err.toStdString();
    EXPECT_TRUE(QDir(Dir.path()).entryList({QStringLiteral("typox.bin*")}).isEmpty());
}

// On a machine that has written no unit yet, its own store (named by nobody) is not there: a
// read says so and lists nothing, without making it; a store someone named is a mistyped path.
TEST_F(OrvelLoader, ReadsOnAMachineWithoutRecordsYetListNothing)
{
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("records")}, QStringList{QStringLiteral("records"), QStringLiteral("--csv")},
          QStringList{QStringLiteral("serials"), QStringLiteral("show")},
          QStringList{QStringLiteral("serials"), QStringLiteral("ledger")}}) {
        const TRun run = Run(arguments);
        EXPECT_EQ(run.ExitCode, 0) << arguments.join(u' ').toStdString() << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(QLatin1String("no records yet"))) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("data"))));
}

// A store this program cannot write is refused before any unit is touched, not found at each
// unit's number. A read-only mount stops root too, as chmod would not.
TEST_F(OrvelLoader, StoreItCannotWriteIsRefusedBeforeAnyUnitIsTouched)
{
    StartUnits(1);
    const QString folder = Dir.filePath(QStringLiteral("mounted"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString store = QDir(folder).filePath(QStringLiteral("records.sqlite"));
    Records = store;
    ASSERT_NO_FATAL_FAILURE(SetSeries(5, QStringLiteral("line")));
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "unshare -rm is not allowed here: no read-only mount can be made for the store";
    Through = QStringList{QStringLiteral("unshare"),
                          QStringLiteral("-rm"),
                          QStringLiteral("sh"),
                          QStringLiteral("-c"),
                          QStringLiteral("mount --bind -o ro \"$0\" \"$0\" && exec \"$@\""),
                          folder};
    const TRun run = Run({QStringLiteral("station"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--series"),
                          QStringLiteral("line"), QStringLiteral("--units"), QStringLiteral("1"),
                          QStringLiteral("--scan"), QStringLiteral("200"), QStringLiteral("--log"),
                          Dir.filePath(QStringLiteral("p.log"))});
    Through.clear();
    EXPECT_EQ(run.ExitCode, ExitBadInput) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_TRUE((run.Out + run.Err).contains(QStringLiteral("record store ") + store + QStringLiteral(": can't write")))
        << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_EQ(FramesReceived(), 0);
}

// Four fresh units at a station that takes its numbers from the store: four records with
// consecutive numbers, the series moved on by four, the text log as it always was.
TEST_F(OrvelLoader, StationRecordsFourUnitsWithConsecutiveSerialNumbers)
{
    StartUnits(4);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    Records = store;
    const QString log = Dir.filePath(QStringLiteral("p.log"));
    ASSERT_NO_FATAL_FAILURE(SetSeries(500, QString(), store));
    const TRun station = Run(
        {QStringLiteral("station"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--program"), Program,
         QStringLiteral("--records"), store, QStringLiteral("--series"), QStringLiteral("default"),
         QStringLiteral("--station"), QStringLiteral("line-1"), QStringLiteral("--units"), QStringLiteral("4"),
         QStringLiteral("--scan"), QStringLiteral("200"), QStringLiteral("--json"), QStringLiteral("--log"), log});
    EXPECT_EQ(station.ExitCode, ExitOk) << station.Out.toStdString();

    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--records"), store, QStringLiteral("--json")});
    ASSERT_EQ(records.ExitCode, ExitOk) << records.Err.toStdString();
    ASSERT_EQ(records.Json.size(), 4) << records.Out.toStdString();
    std::set<int> serials;
    for (const QJsonObject& record : records.Json) {
        EXPECT_EQ(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(record.value(QStringLiteral("station")).toString(), QStringLiteral("line-1"));
        EXPECT_EQ(record.value(QStringLiteral("series")).toString(), QStringLiteral("default"));
        EXPECT_EQ(record.value(QStringLiteral("serial")).toInt(), record.value(QStringLiteral("serialTaken")).toInt());
        EXPECT_EQ(record.value(QStringLiteral("programSha256")).toString().size(), 64);
        serials.insert(record.value(QStringLiteral("serial")).toInt());
    }
    EXPECT_EQ(serials, (std::set<int>{500, 501, 502, 503}));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(serials.count(int(Sim.Controller(i).Serial())));   // each unit holds its recorded number

    const TRun shown = Run({QStringLiteral("serials"), QStringLiteral("show"), QStringLiteral("--records"), store,
                            QStringLiteral("--json")});
    ASSERT_EQ(shown.Json.size(), 1);
    EXPECT_EQ(shown.Json[0].value(QStringLiteral("next")).toInt(), 504);
    EXPECT_EQ(shown.Json[0].value(QStringLiteral("taken")).toInt(), 4);
    // What went into unit 502, in words.
    const TRun unit = Run({QStringLiteral("records"), QStringLiteral("--records"), store, QStringLiteral("--serial"),
                           QStringLiteral("502")});
    EXPECT_TRUE(unit.Out.contains(QLatin1String("program.bin, SHA-256 "))) << unit.Out.toStdString();
    EXPECT_TRUE(unit.Out.contains(QLatin1String("steps           serial ok, kernel ok, program ok")));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("\r\n"), 4);
}

// A number of --serial that another run gave already (here to the unit at 127.0.0.2) is
// passed over: the store knows every number given, whatever gave it.
TEST_F(OrvelLoader, SerialNumbersGivenElsewhereArePassedOver)
{
    StartUnits(3);
    const auto serialOf = [](const TRun& run) {
        QList<int> serials;
        for (const QJsonObject& result : run.Kind(QStringLiteral("result")))
            serials << result.value(QStringLiteral("serial")).toInt();
        std::sort(serials.begin(), serials.end());
        return serials;
    };
    const TRun first = Run({QStringLiteral("send"), QStringLiteral("127.0.0.2"), QStringLiteral("--serial"),
                            QStringLiteral("1001"), QStringLiteral("--json")});
    ASSERT_EQ(first.ExitCode, ExitOk) << first.Out.toStdString();
    EXPECT_EQ(serialOf(first), QList<int>{1001});
    const TRun second = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--serial"),
                             QStringLiteral("1000"), QStringLiteral("--json")});
    ASSERT_EQ(second.ExitCode, ExitOk) << second.Out.toStdString();
    EXPECT_EQ(serialOf(second), (QList<int>{1000, 1002}));
}

// A line has one store: every number a unit receives is claimed there, whatever gives it, so
// a number of a series is never given again by --serial. A command that would claim in
// another store, and a machine or recipe that names two, are refused before any unit.
TEST_F(OrvelLoader, OneStorePerLineNeverGivesANumberTwice)
{
    StartUnits(2);
    const QString line = Dir.filePath(QStringLiteral("line.sqlite"));
    const QString other = Dir.filePath(QStringLiteral("other.sqlite"));
    const auto serialOf = [](const TRun& run) {
        const QList<QJsonObject> results = run.Kind(QStringLiteral("result"));
        return results.size() == 1 ? results.first().value(QStringLiteral("serial")).toInt() : -1;
    };
    ASSERT_EQ(Run({QStringLiteral("store"), QStringLiteral("set"), line}).ExitCode, ExitOk);
    const TRun shown = Run({QStringLiteral("store"), QStringLiteral("show")});
    EXPECT_TRUE(shown.Out.contains(QStringLiteral("the line's record store: ") + line)) << shown.Out.toStdString();
    ASSERT_NO_FATAL_FAILURE(SetSeries(40000, QStringLiteral("line")));
    const TRun series = Run({QStringLiteral("send"), QStringLiteral("127.0.0.2"), QStringLiteral("--series"),
                             QStringLiteral("line"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--json")});
    ASSERT_EQ(series.ExitCode, ExitOk) << series.Out.toStdString() << series.Err.toStdString();
    EXPECT_EQ(serialOf(series), 40000);
    const TRun given = Run({QStringLiteral("send"), QStringLiteral("127.0.0.3"), QStringLiteral("--serial"),
                            QStringLiteral("40000"), QStringLiteral("--kernel"), Kernel, QStringLiteral("--json")});
    ASSERT_EQ(given.ExitCode, ExitOk) << given.Out.toStdString() << given.Err.toStdString();
    EXPECT_EQ(serialOf(given), 40001);

    const int frames = FramesReceived();
    const QString recipe = SaveRecipe(QStringLiteral("other.recipe"), Kernel, QString(), QStringLiteral("line"), false,
                                      other);
    struct {
        QStringList Arguments;
        QString Environment;
        QString Says;
    } const conflicts[] = {
        {{QStringLiteral("--records"), other, QStringLiteral("--serial"), QStringLiteral("5")},
         QString(),
         other + QStringLiteral(" by --records")},
        {{QStringLiteral("--serial"), QStringLiteral("5")}, other, line + QStringLiteral(" by this machine's setting")},
        {{QStringLiteral("--recipe"), recipe}, QString(), other + QStringLiteral(" by the recipe")},
    };
    for (const auto& conflict : conflicts) {
        Records = conflict.Environment;
        const TRun run = Run(
            QStringList{QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel} +
            conflict.Arguments);
        EXPECT_EQ(run.ExitCode, ExitBadInput) << run.Out.toStdString();
        EXPECT_TRUE(run.Err.contains(QLatin1String("two record stores are named")) && run.Err.contains(conflict.Says))
            << run.Err.toStdString();
    }
    Records.clear();
    EXPECT_EQ(FramesReceived(), frames);   // refused before any unit was asked
    EXPECT_FALSE(QFile::exists(other));

    ASSERT_EQ(Run({QStringLiteral("store"), QStringLiteral("unset")}).ExitCode, ExitOk);
    EXPECT_TRUE(Run({QStringLiteral("store"), QStringLiteral("show")}).Out.contains(QLatin1String("(the default)")));
}

// Two stations on one segment and one store, started together: both see the same fresh
// units. A result that says ok must name the number its unit holds, and the unit must hold
// what was written (a second station erasing behind the first leaves it half written).
TEST_F(OrvelLoader, TwoStationsOnOneSegmentNeverReportOkForAUnitTheOtherWrote)
{
    StartUnits(6);
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), Dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
    other.setProcessEnvironment(environment);
    const QStringList common{QStringLiteral("--kernel"),  Kernel,
                             QStringLiteral("--program"), Program,
                             QStringLiteral("--units"),   QStringLiteral("3"),
                             QStringLiteral("--scan"),    QStringLiteral("100"),
                             QStringLiteral("--timeout"), QStringLiteral("300"),
                             QStringLiteral("--json")};
    other.start(QStringLiteral(ORVEL_LOADER),
                QStringList{QStringLiteral("station"), QStringLiteral("--adapter"), QStringLiteral("lo"),
                            QStringLiteral("--port"), QString::number(Sim.Port()), QStringLiteral("--serial"),
                            QStringLiteral("2000"), QStringLiteral("--station"), QStringLiteral("B")} +
                    common);
    ASSERT_TRUE(other.waitForStarted());
    // A station that lost units to the other waits for more that never come: both are
    // stopped once the six units have had time enough.
    QProcess* first = nullptr;
    QTimer::singleShot(8000, [&] {
        for (QProcess* station : {first, &other})
            if (station && station->state() == QProcess::Running)
                ::kill(pid_t(station->processId()), SIGINT);
    });
    const TRun firstRun = Run(QStringList{QStringLiteral("station"), QStringLiteral("--serial"), QStringLiteral("1000"),
                                          QStringLiteral("--station"), QStringLiteral("A")} +
                                  common,
                              [&first](QProcess& process, const QString&) { first = &process; });
    first = nullptr;   // gone with Run
    QEventLoop ended;
    QObject::connect(&other, &QProcess::finished, &ended, &QEventLoop::quit);
    QTimer::singleShot(30000, &ended, &QEventLoop::quit);
    if (other.state() != QProcess::NotRunning)
        ended.exec();
    other.kill();
    other.waitForFinished();
    QList<QJsonObject> results = firstRun.Kind(QStringLiteral("result"));
    for (const QByteArray& line : other.readAllStandardOutput().split('\n')) {
        const QJsonObject json = QJsonDocument::fromJson(line).object();
        if (json.value(QStringLiteral("kind")).toString() == QStringLiteral("result"))
            results << json;
    }
    ASSERT_FALSE(results.isEmpty());
    for (const QJsonObject& result : results) {
        if (result.value(QStringLiteral("outcome")).toString() != QStringLiteral("ok"))
            continue;
        const QString address = result.value(QStringLiteral("unit")).toString();
        for (int i = 0; i < Sim.Count(); ++i) {
            const TSimController& unit = Sim.Controller(i);
            if (unit.Address != address)
                continue;
            EXPECT_EQ(unit.Serial(), uint32_t(result.value(QStringLiteral("serial")).toInt()))
                << address.toStdString() << " reported ok by "
                << result.value(QStringLiteral("station")).toString().toStdString();
            EXPECT_TRUE(unit.HoldsValidKernel()) << address.toStdString();
        }
    }
}

// Two stations on one segment and one store, the unit slow to give its record: both read
// the unit fresh before either writes its number. Every record saying its number was
// written must name a number a unit holds; one written over by the other station is not.
TEST_F(OrvelLoader, TwoStationsOnOneSegmentNeverRecordANumberNoUnitHolds)
{
    StartUnits(4);
    for (int i = 0; i < Sim.Count(); ++i) {
        TSimFaults slowRecord;
        slowRecord.LatencyFor.insert(CmdReadLoaderRecord, 60);
        Sim.Controller(i).SetFaults(slowRecord);
    }
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), Dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
    other.setProcessEnvironment(environment);
    const QStringList common{QStringLiteral("--kernel"),  Kernel,
                             QStringLiteral("--program"), Program,
                             QStringLiteral("--units"),   QStringLiteral("4"),
                             QStringLiteral("--scan"),    QStringLiteral("100"),
                             QStringLiteral("--timeout"), QStringLiteral("500"),
                             QStringLiteral("--json")};
    other.start(QStringLiteral(ORVEL_LOADER),
                QStringList{QStringLiteral("station"), QStringLiteral("--adapter"), QStringLiteral("lo"),
                            QStringLiteral("--port"), QString::number(Sim.Port()), QStringLiteral("--serial"),
                            QStringLiteral("2000"), QStringLiteral("--station"), QStringLiteral("B")} +
                    common);
    ASSERT_TRUE(other.waitForStarted());
    QProcess* first = nullptr;
    QTimer::singleShot(8000, [&] {
        for (QProcess* station : {first, &other})
            if (station && station->state() == QProcess::Running)
                ::kill(pid_t(station->processId()), SIGINT);
    });
    Run(QStringList{QStringLiteral("station"), QStringLiteral("--serial"), QStringLiteral("1000"),
                    QStringLiteral("--station"), QStringLiteral("A")} +
            common,
        [&first](QProcess& process, const QString&) { first = &process; });
    first = nullptr;
    QEventLoop ended;
    QObject::connect(&other, &QProcess::finished, &ended, &QEventLoop::quit);
    QTimer::singleShot(30000, &ended, &QEventLoop::quit);
    if (other.state() != QProcess::NotRunning)
        ended.exec();
    other.kill();
    other.waitForFinished();

    QSet<uint32_t> held;
    for (int i = 0; i < Sim.Count(); ++i)
        held.insert(Sim.Controller(i).Serial());
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--json")});
    int written = 0;
    for (const QJsonObject& record : records.Json) {
        if (record.value(QStringLiteral("steps")).toObject().value(QStringLiteral("serial")).toString() !=
            QStringLiteral("ok"))
            continue;
        ++written;
        EXPECT_TRUE(held.contains(uint32_t(record.value(QStringLiteral("serial")).toInt())))
            << "station " << record.value(QStringLiteral("station")).toString().toStdString()
            << " recorded serial number " << record.value(QStringLiteral("serial")).toInt()
            << " as written, but no unit holds it";
    }
    EXPECT_GT(written, 0);
    // A unit the other station numbered first is no unit of this one: one record per number held.
    QHash<int, int> recordsOf;
    for (const QJsonObject& record : records.Json)
        ++recordsOf[record.value(QStringLiteral("serial")).toInt()];
    for (const uint32_t serial : held)
        EXPECT_EQ(recordsOf.value(int(serial)), 1) << "records of serial number " << serial;
}

// Another program replays the records that waited on this machine, and holds the fallback
// file's locks all the while: a send does not wait for it, and its unit's record goes
// straight into the store, which is well.
TEST_F(OrvelLoader, RecordReachesAHealthyStoreWhileAnotherProgramReplaysTheFallbackFile)
{
    StartUnits(1);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    Records = store;
    ASSERT_NO_FATAL_FAILURE(SetSeries(1000, QString(), store));
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
    TRecordStore opened;
    QString error;
    ASSERT_TRUE(opened.Open(store, error)) << error.toStdString();
    const QString fallback = TRecordKeeper::DefaultFallbackPath(opened);
    qunsetenv("XDG_DATA_HOME");
    TUnitRecord waiting;
    waiting.IP = QStringLiteral("127.0.0.9");
    waiting.Started = waiting.Ended = QDateTime::currentDateTime();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fallback).path()));
    WriteFile(QFileInfo(fallback).fileName().prepend(QStringLiteral("data/OrvelBinLoader/")),
              QJsonDocument(StoredRecordJson(RecordEntry(waiting, QStringLiteral("line-1"), QString())))
                      .toJson(QJsonDocument::Compact) +
                  '\n');
    TRun run;
    {
        QLockFile appends(fallback + QStringLiteral(".lock"));
        QLockFile replay(fallback + QStringLiteral(".replay.lock"));
        ASSERT_TRUE(appends.tryLock(0));
        ASSERT_TRUE(replay.tryLock(0));
        run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel,
                   QStringLiteral("--series"), QStringLiteral("default"), QStringLiteral("--json")});
    }
    EXPECT_EQ(run.ExitCode, ExitOk) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_EQ(Sim.Controller(0).Serial(), 1000u);
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--json")});
    EXPECT_TRUE(records.Err.contains(QLatin1String("1 records that waited in"))) << records.Err.toStdString();
    ASSERT_EQ(records.Json.size(), 2) << records.Out.toStdString() << records.Err.toStdString();
    EXPECT_EQ(records.Json[1].value(QStringLiteral("serial")).toInt(), 1000);
}

// Another program holds the store: the unit gets no number and nothing else, the operator
// reads why, the record waits on this machine and reaches the store when it is free.
TEST_F(OrvelLoader, LockedStoreLeavesTheUnitUntouchedAndItsRecordWaits)
{
    StartUnits(1);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    Records = store;
    ASSERT_NO_FATAL_FAILURE(SetSeries(70, QString(), store));
    TRun run;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(store);
        ASSERT_TRUE(db.open());
        QSqlQuery lock(db);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel,
                   QStringLiteral("--records"), store, QStringLiteral("--series"), QStringLiteral("default"),
                   QStringLiteral("--json"), QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))});
        lock.exec(QStringLiteral("ROLLBACK"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    EXPECT_EQ(run.ExitCode, ExitUnitFailed) << run.Out.toStdString();
    const QList<QJsonObject> results = run.Kind(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0]
                    .value(QStringLiteral("message"))
                    .toString()
                    .contains(QLatin1String("error: no serial number: record store ")))
        << results[0].value(QStringLiteral("message")).toString().toStdString();
    EXPECT_TRUE(results[0].value(QStringLiteral("message")).toString().contains(QLatin1String("database is locked")));
    EXPECT_EQ(Sim.Controller(0).Serial(), NoSerialNumber);
    EXPECT_FALSE(Sim.Controller(0).HoldsValidKernel());
    bool waits = false;
    for (const QJsonObject& note : run.Kind(QStringLiteral("note")))
        waits = waits ||
                note.value(QStringLiteral("text")).toString().contains(QLatin1String("until the store takes it"));
    EXPECT_TRUE(waits) << run.Out.toStdString();

    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--records"), store, QStringLiteral("--failed"),
                              QStringLiteral("--json")});
    EXPECT_TRUE(records.Err.contains(QLatin1String("1 records that waited in"))) << records.Err.toStdString();
    ASSERT_EQ(records.Json.size(), 1);
    EXPECT_EQ(records.Json[0].value(QStringLiteral("serialTaken")).toInt(), -1);
    EXPECT_EQ(records.Json[0].value(QStringLiteral("steps")).toObject().value(QStringLiteral("serial")).toString(),
              QStringLiteral("err"));
    // The number the unit could not get is still the next one.
    const TRun shown = Run({QStringLiteral("serials"), QStringLiteral("show"), QStringLiteral("--records"), store,
                            QStringLiteral("--series"), QStringLiteral("default"), QStringLiteral("--json")});
    ASSERT_EQ(shown.Json.size(), 1);
    EXPECT_EQ(shown.Json[0].value(QStringLiteral("next")).toInt(), 70);
}

// ---- rework: units left holding their number finished under it ----

class OrvelLoaderRework : public OrvelLoader {
protected:
    // Units 0 to 2 fresh, 3 holding 777, a number the store never knew. A send from series
    // "default" (500 on): units 0 and 1 vanish once they hold their number and two kernel
    // blocks, and come back (their kernel area erased); unit 2 is written whole.
    void SetUp() override
    {
        OrvelLoader::SetUp();
        TSimControllerConfig unknown;
        unknown.Serial = 777;
        StartUnits(3, {unknown});
        Records = Dir.filePath(QStringLiteral("records.sqlite"));
        ASSERT_NO_FATAL_FAILURE(SetSeries(500));
        TSimFaults gone;
        gone.VanishAfterWrites = 3;
        for (const int i : {0, 1})
            Sim.Controller(i).SetFaults(gone);
        const TRun send = Run(Send({QStringLiteral("--fresh"), QStringLiteral("--series"), QStringLiteral("default"),
                                    QStringLiteral("--timeout"), QStringLiteral("100"), QStringLiteral("--attempts"),
                                    QStringLiteral("2")}));
        ASSERT_EQ(send.ExitCode, ExitUnitFailed) << send.Out.toStdString() << send.Err.toStdString();
        for (const int i : {0, 1}) {
            Sim.Controller(i).SetFaults({});
            Sim.Controller(i).Restart();
            ASSERT_NE(Sim.Controller(i).Serial(), NoSerialNumber);
            ASSERT_FALSE(Sim.Controller(i).HoldsValidKernel());
        }
    }

    QStringList Send(const QStringList& arguments) const
    {
        return QStringList{QStringLiteral("send"),
                           QStringLiteral("--kernel"),
                           Kernel,
                           QStringLiteral("--program"),
                           Program,
                           QStringLiteral("--json"),
                           QStringLiteral("--log"),
                           Dir.filePath(QStringLiteral("p.log"))} +
               arguments;
    }

    int Writes(int unit) { return Sim.Controller(unit).CommandCounts.value(CmdWriteBlock); }
    int Erases(int unit) { return Sim.Controller(unit).CommandCounts.value(CmdEraseFlash); }
};

// Interrupted units are finished under their own numbers, named and by the station: each
// record says so, and the ledger still gives each number once. The units that may not be
// reworked are left alone, each said once.
TEST_F(OrvelLoaderRework, InterruptedUnitsAreFinishedUnderTheirOwnNumbers)
{
    const int32_t first = int32_t(Sim.Controller(0).Serial());
    const TRun named = Run(Send({QStringLiteral("--rework"), Sim.Controller(0).Address}));
    ASSERT_EQ(named.ExitCode, ExitOk) << named.Out.toStdString() << named.Err.toStdString();
    QList<QJsonObject> results = named.Kind(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(results[0].value(QStringLiteral("serial")).toInt(), first);
    EXPECT_EQ(results[0].value(QStringLiteral("reworkOf")).toInt(), first);
    // Read back before it is called ok: a rework whose claim lapsed while it stalled may have
    // written into the unit after another took it over.
    EXPECT_EQ(results[0].value(QStringLiteral("steps")).toObject().value(QStringLiteral("verify")).toString(),
              QStringLiteral("ok"));
    EXPECT_EQ(Sim.Controller(0).Serial(), uint32_t(first));
    EXPECT_TRUE(Sim.Controller(0).HoldsValidKernel());
    EXPECT_TRUE(Sim.Controller(0).HoldsValidProgram());

    const int32_t second = int32_t(Sim.Controller(1).Serial());
    const int okWrites = Writes(2);
    const TRun station = Run({QStringLiteral("station"), QStringLiteral("--rework"), QStringLiteral("--kernel"), Kernel,
                              QStringLiteral("--program"), Program, QStringLiteral("--units"), QStringLiteral("1"),
                              QStringLiteral("--scan"), QStringLiteral("200"), QStringLiteral("--json"),
                              QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))});
    ASSERT_EQ(station.ExitCode, ExitOk) << station.Out.toStdString() << station.Err.toStdString();
    results = station.Kind(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].value(QStringLiteral("unit")).toString(), Sim.Controller(1).Address);
    EXPECT_EQ(results[0].value(QStringLiteral("reworkOf")).toInt(), second);
    EXPECT_TRUE(Sim.Controller(1).HoldsValidKernel());
    // The unit reworked before, the unit written whole and the unknown number: left alone.
    const QString said = station.Out + station.Err;
    EXPECT_EQ(said.count(QLatin1String("left alone: ") + Sim.Controller(3).Address +
                         QLatin1String(": serial number 777 is not known to the record store")),
              1)
        << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("left alone: ") + Sim.Controller(0).Address)) << said.toStdString();
    EXPECT_EQ(Writes(2), okWrites);
    EXPECT_EQ(Writes(3), 0);

    // One entry per number; every record of the first number, the rework last.
    const TRun ledger = Run({QStringLiteral("serials"), QStringLiteral("ledger"), QStringLiteral("--json")});
    ASSERT_EQ(ledger.ExitCode, ExitOk) << ledger.Err.toStdString();
    std::multiset<int> numbers;
    for (const QJsonObject& given : ledger.Json)
        numbers.insert(given.value(QStringLiteral("number")).toInt());
    EXPECT_EQ(numbers, (std::multiset<int>{500, 501, 502}));
    const TRun series = Run({QStringLiteral("serials"), QStringLiteral("show")});
    EXPECT_FALSE(series.Err.contains(QLatin1String("warning"))) << series.Err.toStdString();   // no clash
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--serial"), QString::number(first)});
    EXPECT_TRUE(records.Out.contains(QString::number(first) + QLatin1String(" (rework)"))) << records.Out.toStdString();
    const TRun json = Run(
        {QStringLiteral("records"), QStringLiteral("--serial"), QString::number(first), QStringLiteral("--json")});
    ASSERT_EQ(json.Json.size(), 2) << json.Out.toStdString();
    EXPECT_EQ(json.Json[0].value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(json.Json[1].value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
}

// A unit whose number has an ok record, one whose number the store never knew and a fresh
// one are refused in words before any unit is written, the whole run with them.
TEST_F(OrvelLoaderRework, UnitsThatMayNotBeReworkedAreRefusedAndLeftAlone)
{
    const TSimControllerConfig fresh;
    QString error;
    ASSERT_NE(Sim.AddLiveController(fresh, &error), nullptr) << error.toStdString();
    struct TCase {
        const char* Name;
        int Unit;
        QString Says;
    } const cases[] = {
        {"ok record", 2, QStringLiteral("serial number %1 has an ok record").arg(Sim.Controller(2).Serial())},
        {"unknown number", 3, QStringLiteral("serial number 777 is not known to the record store")},
        {"fresh unit", 4, QStringLiteral("the unit holds no serial number")},
    };
    for (const TCase& c : cases) {
        const int writes = Writes(c.Unit) + Writes(0);
        const int erases = Erases(c.Unit) + Erases(0);
        // Unit 0 may be reworked, and is named too: it waits for the others.
        const TRun run = Run(
            Send({QStringLiteral("--rework"), Sim.Controller(0).Address, Sim.Controller(c.Unit).Address}));
        EXPECT_EQ(run.ExitCode, ExitBadInput) << c.Name << run.Out.toStdString();
        const QString said = run.Out + run.Err;
        EXPECT_TRUE(said.contains(QLatin1String("not reworked: ") + Sim.Controller(c.Unit).Address + u':'))
            << c.Name << said.toStdString();
        EXPECT_TRUE(said.contains(c.Says)) << c.Name << said.toStdString();
        EXPECT_EQ(Writes(c.Unit) + Writes(0), writes) << c.Name;
        EXPECT_EQ(Erases(c.Unit) + Erases(0), erases) << c.Name;
    }
    EXPECT_FALSE(Sim.Controller(0).HoldsValidKernel());
}

// Two reworks of one unit at once, two processes on one store with two kernels: the second is
// refused in words before it touches the unit, which ends holding one whole kernel under
// exactly one ok rework record.
TEST_F(OrvelLoaderRework, TwoReworksOfOneUnitAtOnceLetOneThrough)
{
    QByteArray changed = SampleKernel(3, 16 * 1024);
    for (int i = 0x2000; i < 0x3000; ++i)
        changed[i] = char(changed[i] ^ 0x5a);
    const QString otherKernel = WriteFile(QStringLiteral("kernel-2.bin"), changed);
    TSimFaults slow;
    slow.LatencyFor.insert(CmdWriteBlock, 5);   // the first still writes when the second comes
    Sim.Controller(0).SetFaults(slow);
    const QString unit = Sim.Controller(0).Address;
    const int32_t held = int32_t(Sim.Controller(0).Serial());
    const auto rework = [&](const QString& kernel, const QString& log) {
        return QStringList{QStringLiteral("send"),
                           QStringLiteral("--rework"),
                           unit,
                           QStringLiteral("--kernel"),
                           kernel,
                           QStringLiteral("--program"),
                           Program,
                           QStringLiteral("--log"),
                           Dir.filePath(log)};
    };
    QProcess first, second;
    TRun firstRun, secondRun;
    bool secondStarted = false;
    Launch(first, firstRun, {}, rework(Kernel, QStringLiteral("a.log")), [&](QProcess&, const QString& line) {
        if (!secondStarted && line.contains(QLatin1String("rework of serial number"))) {
            secondStarted = true;
            Launch(second, secondRun, {}, rework(otherKernel, QStringLiteral("b.log")));
        }
    });
    Await(first, firstRun);
    Await(second, secondRun);
    ASSERT_TRUE(secondStarted) << firstRun.Out.toStdString() << firstRun.Err.toStdString();

    EXPECT_EQ(firstRun.ExitCode, ExitOk) << firstRun.Out.toStdString() << firstRun.Err.toStdString();
    EXPECT_EQ(secondRun.ExitCode, ExitBadInput) << secondRun.Out.toStdString() << secondRun.Err.toStdString();
    const QString said = secondRun.Out + secondRun.Err;
    EXPECT_TRUE(
        said.contains(QStringLiteral("not reworked: %1: serial number %2 is being reworked").arg(unit).arg(held)))
        << said.toStdString();
    // The whole of the first kernel but its header, which the send fills in for the unit.
    const QByteArray written = Sim.Controller(0).Memory(KernelAddress, 16 * 1024);
    const QByteArray sent = SampleKernel(3, 16 * 1024);
    EXPECT_TRUE(Sim.Controller(0).HoldsValidKernel());
    EXPECT_EQ(written.left(KernelHeaderOffsetARM), sent.left(KernelHeaderOffsetARM));
    EXPECT_EQ(written.mid(KernelHeaderOffsetARM + KernelHeaderSize),
              sent.mid(KernelHeaderOffsetARM + KernelHeaderSize));

    const TRun json = Run(
        {QStringLiteral("records"), QStringLiteral("--serial"), QString::number(held), QStringLiteral("--json")});
    int okReworks = 0;
    for (const QJsonObject& record : json.Json)
        okReworks += record.value(QStringLiteral("reworkOf")).toInt() == held &&
                     record.value(QStringLiteral("outcome")).toString() == QLatin1String("ok");
    EXPECT_EQ(okReworks, 1) << json.Out.toStdString();
}

// A unit holding a number the store gave with no record of its unit (its run cut off by a kill
// or a power cut) is named as such and finished under that number, which keeps its one entry
// in the ledger.
TEST_F(OrvelLoaderRework, UnitOfARunCutOffIsFinishedUnderItsNumber)
{
    QString error;
    int32_t cutOff = -1;
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(Records, error)) << error.toStdString();
        cutOff = store.TakeSerial(QStringLiteral("default"), QStringLiteral("line-9"), error);
        ASSERT_GT(cutOff, 0) << error.toStdString();
    }
    TSimControllerConfig holding;
    holding.Serial = uint32_t(cutOff);
    const TSimController* unit = Sim.AddLiveController(holding, &error);
    ASSERT_NE(unit, nullptr) << error.toStdString();

    const TRun run = Run(Send({QStringLiteral("--rework"), unit->Address}));
    ASSERT_EQ(run.ExitCode, ExitOk) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_TRUE(
        run.Out.contains(QStringLiteral("rework of serial number %1 (given by series default at line-9, ").arg(cutOff)))
        << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(
        QLatin1String("; no record of its unit came: its run was cut off): finished under its own number")))
        << run.Out.toStdString();
    const QList<QJsonObject> results = run.Kind(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(results[0].value(QStringLiteral("reworkOf")).toInt(), cutOff);
    EXPECT_TRUE(unit->HoldsValidKernel());

    const TRun ledger = Run({QStringLiteral("serials"), QStringLiteral("ledger"), QStringLiteral("--json")});
    QStringList givenBy;
    for (const QJsonObject& given : ledger.Json)
        if (given.value(QStringLiteral("number")).toInt() == cutOff)
            givenBy << given.value(QStringLiteral("station")).toString();
    EXPECT_EQ(givenBy, QStringList{QStringLiteral("line-9")}) << ledger.Out.toStdString();
}

// ---- recipes ----

// The command line overrides single fields of a recipe, and only those.
TEST_F(OrvelLoader, CommandLineOverridesSingleFieldsOfARecipe)
{
    const QString kernel = WriteFile(QStringLiteral("kr.bin"), SampleKernel(3, 16 * 1024));
    const QString recipe = SaveRecipe(QStringLiteral("r.recipe"), kernel, Program, QStringLiteral("line-a"), true);
    WriteFile(QStringLiteral("kr.bin"), SampleKernel(3, 20 * 1024));   // changed, but replaced below
    const auto parse = [&](const QStringList& more) {
        return ParseLoaderCommandLine(QStringList{QStringLiteral("station"), QStringLiteral("--adapter"),
                                                  QStringLiteral("lo"), QStringLiteral("--operator"),
                                                  QStringLiteral("A"), QStringLiteral("--recipe"), recipe,
                                                  QStringLiteral("--kernel"), Kernel} +
                                          more,
                                      {});
    };
    TParsedCommandLine parsed = parse({});
    ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
    const TLoaderOptions& o = parsed.Options;
    // The units did not get the recipe's kernel: their records say so.
    EXPECT_EQ(o.Recipe, QStringLiteral("release 3.1 (kernel replaced)"));
    ASSERT_TRUE(o.Job.Kernel && o.Job.Program);
    EXPECT_EQ(*o.Job.Kernel, (TJobFile{Kernel, QString()}));   // the command line's file, loaded unchecked
    EXPECT_EQ(o.Job.Program->Path, Program);
    EXPECT_TRUE(o.Images.KernelLoaded && o.Images.ProgramLoaded);
    EXPECT_EQ(o.Job.Serial, (TSerialSource{true, -1, false, QStringLiteral("line-a")}));
    EXPECT_TRUE(o.Job.Verify);

    parsed = parse({QStringLiteral("--no-serial")});
    ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
    EXPECT_EQ(parsed.Options.Job.Serial, TSerialSource{});

    parsed = parse({QStringLiteral("--serial"), QStringLiteral("7")});
    ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
    EXPECT_EQ(parsed.Options.Job.Serial, (TSerialSource{true, 7, false, QString()}));

    // A recipe without a series writes no serial number: a station needs nothing more.
    const QString none = SaveRecipe(QStringLiteral("none.recipe"), Kernel, QString(), QString());
    parsed = ParseLoaderCommandLine({QStringLiteral("station"), QStringLiteral("--adapter"), QStringLiteral("lo"),
                                     QStringLiteral("--operator"), QStringLiteral("A"), QStringLiteral("--recipe"),
                                     none},
                                    {});
    ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
    EXPECT_FALSE(parsed.Options.Job.Serial.Write);
    EXPECT_FALSE(parsed.Options.Job.Program);

    // --dhcp replaces a recipe's static address, which a station could not give every unit.
    const QString fixed = WriteFile(QStringLiteral("static.recipe"), StaticAddressRecipe);
    parsed = ParseLoaderCommandLine({QStringLiteral("station"), QStringLiteral("--adapter"), QStringLiteral("lo"),
                                     QStringLiteral("--operator"), QStringLiteral("A"), QStringLiteral("--recipe"),
                                     fixed, QStringLiteral("--dhcp")},
                                    {});
    ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
    EXPECT_EQ(parsed.Options.Job.Settings.Ip, TIpSetting{});

    // The other commands refuse a recipe.
    parsed = ParseLoaderCommandLine({QStringLiteral("verify"), QStringLiteral("--all"), QStringLiteral("--recipe"),
                                     none},
                                    {});
    EXPECT_EQ(parsed.ExitCode, ExitBadInput);
    EXPECT_TRUE(parsed.Text.contains(QLatin1String("--recipe goes with send and station")))
        << parsed.Text.toStdString();
}

// records --recipe NAME answers "which units got release X": a unit whose kernel the command
// line replaced did not get that release, and its record must not say it came from the recipe
// as it is (records --recipe would list it among the release's units).
TEST_F(OrvelLoader, ARecipeWhoseFileTheCommandLineReplacedIsNotRecordedAsTheRecipe)
{
    const QString kernel = WriteFile(QStringLiteral("kr.bin"), SampleKernel(3, 16 * 1024));
    const QString recipe = SaveRecipe(QStringLiteral("r.recipe"), kernel, Program, QString());
    const TParsedCommandLine parsed = ParseLoaderCommandLine({QStringLiteral("send"), QStringLiteral("--adapter"),
                                                              QStringLiteral("lo"), QStringLiteral("--recipe"), recipe,
                                                              QStringLiteral("--kernel"), Kernel,
                                                              QStringLiteral("--no-serial"), QStringLiteral("42")},
                                                             {});
    ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
    EXPECT_NE(parsed.Options.Recipe, QStringLiteral("release 3.1"));
}

// The same for a setting, start or clock the command line lays over the recipe: the units got
// another job than the recipe's, as the window's records of an edited recipe say too. An option
// that leaves the job as the recipe has it changes nothing.
TEST_F(OrvelLoader, ARecipeWhoseJobTheCommandLineChangedIsNotRecordedAsTheRecipe)
{
    const QString recipe = SaveRecipe(QStringLiteral("r.recipe"), Kernel, Program, QString(), true);
    const struct {
        QStringList Options;
        bool Changed;
    } cases[] = {
        {{QStringLiteral("--model"), QStringLiteral("Orvel-L")}, true},
        {{QStringLiteral("--nad-alias"), QStringLiteral("5")}, true},
        {{QStringLiteral("--dhcp")}, true},
        {{QStringLiteral("--start-plc")}, true},
        {{QStringLiteral("--set-rtc")}, true},
        {{QStringLiteral("--verify")}, false},
    };
    for (const auto& one : cases) {
        const TParsedCommandLine parsed =
            ParseLoaderCommandLine(QStringList{QStringLiteral("send"), QStringLiteral("--adapter"),
                                               QStringLiteral("lo"), QStringLiteral("--recipe"), recipe,
                                               QStringLiteral("--no-serial"), QStringLiteral("42")} +
                                       one.Options,
                                   {});
        ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
        EXPECT_EQ(parsed.Options.Recipe == QStringLiteral("release 3.1"), !one.Changed)
            << one.Options.join(u' ').toStdString() << ": " << parsed.Options.Recipe.toStdString();
    }
}

// A station run by a recipe: every record names the recipe and the SHA-256 of each file as
// read, and records --recipe lists exactly its units, not the one sent without it.
TEST_F(OrvelLoader, StationWithARecipeRecordsItsUnitsAndRecordsFindsThem)
{
    StartUnits(3);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    Records = store;
    const QString log = Dir.filePath(QStringLiteral("p.log"));
    ASSERT_NO_FATAL_FAILURE(SetSeries(500, QStringLiteral("line-a"), store));
    const TRun first = Run({QStringLiteral("send"), QStringLiteral("127.0.0.2"), QStringLiteral("--kernel"), Kernel,
                            QStringLiteral("--records"), store, QStringLiteral("--series"), QStringLiteral("line-a"),
                            QStringLiteral("--log"), log});
    ASSERT_EQ(first.ExitCode, ExitOk) << first.Out.toStdString() << first.Err.toStdString();

    const QString recipe = SaveRecipe(QStringLiteral("release 3.1.recipe"), Kernel, Program, QStringLiteral("line-a"),
                                      true);
    const TRun station = Run({QStringLiteral("station"), QStringLiteral("--recipe"), recipe,
                              QStringLiteral("--records"), store, QStringLiteral("--units"), QStringLiteral("2"),
                              QStringLiteral("--scan"), QStringLiteral("200"), QStringLiteral("--json"),
                              QStringLiteral("--log"), log});
    EXPECT_EQ(station.ExitCode, ExitOk) << station.Out.toStdString() << station.Err.toStdString();

    const auto sha256 = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    };
    const TRun records = Run({QStringLiteral("records"), QStringLiteral("--records"), store, QStringLiteral("--recipe"),
                              QStringLiteral("release 3.1"), QStringLiteral("--json")});
    ASSERT_EQ(records.ExitCode, ExitOk) << records.Err.toStdString();
    ASSERT_EQ(records.Json.size(), 2) << records.Out.toStdString();
    std::set<QString> units;
    for (const QJsonObject& record : records.Json) {
        units.insert(record.value(QStringLiteral("unit")).toString());
        EXPECT_EQ(record.value(QStringLiteral("recipe")).toString(), QStringLiteral("release 3.1"));
        EXPECT_EQ(record.value(QStringLiteral("kernelSourceSha256")).toString(), sha256(Kernel));
        EXPECT_EQ(record.value(QStringLiteral("programSourceSha256")).toString(), sha256(Program));
        // The kernel as written carries its stamp and settings: not the file's bytes.
        EXPECT_NE(record.value(QStringLiteral("kernelSha256")).toString(), sha256(Kernel));
        EXPECT_EQ(record.value(QStringLiteral("series")).toString(), QStringLiteral("line-a"));
        EXPECT_EQ(record.value(QStringLiteral("steps")).toObject().value(QStringLiteral("verify")).toString(),
                  QStringLiteral("ok"));
    }
    EXPECT_EQ(units, (std::set<QString>{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}));

    const TRun table = Run({QStringLiteral("records"), QStringLiteral("--records"), store, QStringLiteral("--recipe"),
                            QStringLiteral("release 3.1")});
    EXPECT_EQ(table.Out.count(QStringLiteral("release 3.1")), 2) << table.Out.toStdString();
    EXPECT_TRUE(table.Out.contains(QStringLiteral("program.bin (") + sha256(Program).left(12) + u')'))
        << table.Out.toStdString();
    EXPECT_FALSE(table.Out.contains(QLatin1String("127.0.0.2"))) << table.Out.toStdString();
}

// A send to every fresh unit with a positions file that lists two of three: the third is left
// alone and said so; the records name the operator and each unit's position, and records
// --operator lists that operator's units with them, in every form.
TEST_F(OrvelLoader, SendWithPositionsLeavesAnUnlistedUnitAloneAndRecordsWhoAndWhere)
{
    StartUnits(3);
    const QString store = Dir.filePath(QStringLiteral("records.sqlite"));
    Records = store;
    const QString positions = WriteFile(QStringLiteral("fixture.positions"),
                                        "# fixture 1\n127.0.0.2  A1\n127.0.0.4  B2  # the right one\n");
    const TRun run = Run({QStringLiteral("send"), QStringLiteral("--fresh"), QStringLiteral("--kernel"), Kernel,
                          QStringLiteral("--serial"), QStringLiteral("700"), QStringLiteral("--positions"), positions,
                          QStringLiteral("--operator"), QStringLiteral(" Anna Berg "), QStringLiteral("--log"),
                          Dir.filePath(QStringLiteral("p.log"))});
    EXPECT_EQ(run.ExitCode, ExitOk) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_EQ(run.Out.count(QStringLiteral("127.0.0.3 is not in the positions file: left alone")), 1)
        << run.Out.toStdString();
    EXPECT_EQ(Sim.Controller(1).CommandCounts.value(CmdWriteBlock), 0);
    EXPECT_TRUE(run.Out.contains(QRegularExpression(QStringLiteral("127\\.0\\.0\\.4 B2 +ok "))))
        << run.Out.toStdString();

    // Another operator's unit, that the listing of one operator leaves out.
    ASSERT_EQ(Run({QStringLiteral("send"), QStringLiteral("127.0.0.3"), QStringLiteral("--kernel"), Kernel,
                   QStringLiteral("--serial"), QStringLiteral("800"), QStringLiteral("--operator"),
                   QStringLiteral("Bo Lind"), QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))})
                  .ExitCode,
              ExitOk);

    const TRun json = Run({QStringLiteral("records"), QStringLiteral("--operator"), QStringLiteral("Anna Berg"),
                           QStringLiteral("--json")});
    ASSERT_EQ(json.ExitCode, ExitOk) << json.Err.toStdString();
    QMap<QString, QString> where;
    for (const QJsonObject& record : json.Json) {
        EXPECT_EQ(record.value(QStringLiteral("operator")).toString(), QStringLiteral("Anna Berg"));
        where.insert(record.value(QStringLiteral("unit")).toString(),
                     record.value(QStringLiteral("position")).toString());
    }
    EXPECT_EQ(where, (QMap<QString, QString>{{QStringLiteral("127.0.0.2"), QStringLiteral("A1")},
                                             {QStringLiteral("127.0.0.4"), QStringLiteral("B2")}}));

    const TRun csv = Run({QStringLiteral("records"), QStringLiteral("--operator"), QStringLiteral("Anna Berg"),
                          QStringLiteral("--csv")});
    const QStringList lines = csv.Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << csv.Out.toStdString();
    const qsizetype position = lines[0].split(u',').indexOf(QStringLiteral("position"));
    ASSERT_GE(position, 0) << lines[0].toStdString();
    EXPECT_EQ((QSet<QString>{lines[1].split(u',').value(position), lines[2].split(u',').value(position)}),
              (QSet<QString>{QStringLiteral("A1"), QStringLiteral("B2")}))
        << csv.Out.toStdString();

    const TRun table = Run({QStringLiteral("records")});
    EXPECT_TRUE(table.Out.contains(QRegularExpression(QStringLiteral("Anna Berg +127\\.0\\.0\\.4 +B2 "))))
        << table.Out.toStdString();
    EXPECT_TRUE(table.Out.contains(QRegularExpression(QStringLiteral("Bo Lind +127\\.0\\.0\\.3 +800 "))))
        << table.Out.toStdString();

    // A unit named that the file does not list is bad input, known before anything is sent.
    const int frames = FramesReceived();
    const TRun unlisted = Run({QStringLiteral("send"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                               QStringLiteral("127.0.0.5"), QStringLiteral("--kernel"), Kernel,
                               QStringLiteral("--no-serial"), QStringLiteral("--positions"), positions,
                               QStringLiteral("--log"), Dir.filePath(QStringLiteral("p.log"))});
    EXPECT_EQ(unlisted.ExitCode, ExitBadInput) << unlisted.Out.toStdString();
    EXPECT_TRUE(unlisted.Err.contains(QStringLiteral("127.0.0.3, 127.0.0.5: not in the positions file ") + positions +
                                      QStringLiteral(" (a unit there is left alone): name units it lists")))
        << unlisted.Err.toStdString();
    EXPECT_EQ(FramesReceived(), frames);
}

// ---- the store's listings ----

class OrvelLoaderListings : public OrvelLoader {
protected:
    // A store of count records of unit 127.0.0.2 at station line-1, serial numbers from 501,
    // one a second: DIR/listed.sqlite.
    QString FillStore(int count)
    {
        const QString path = Dir.filePath(QStringLiteral("listed.sqlite"));
        TRecordStore store;
        QString error;
        EXPECT_TRUE(store.Open(path, error)) << error.toStdString();
        QList<QJsonObject> entries;
        for (int i = 0; i < count; ++i) {
            TUnitRecord unit;
            unit.IP = QStringLiteral("127.0.0.2");
            unit.Operator = QStringLiteral("Anna Berg");
            unit.Serial = unit.SerialTaken = unit.NadAfter = 501 + i;
            unit.SerialStep = unit.KernelStep = TStepResult::Ok;
            unit.Outcome = TUnitOutcome::Succeeded;
            unit.Message = QStringLiteral("sent successfully");
            unit.Started = QDateTime(QDate(2026, 12, 1), QTime(8, 0)).addSecs(i);
            unit.Ended = unit.Started.addSecs(2);
            entries << StoredRecordJson(RecordEntry(unit, QStringLiteral("line-1"), QString()));
        }
        QList<TWriteNotes> notes;
        EXPECT_TRUE(store.WriteEntries(entries, notes, error)) << error.toStdString();
        return path;
    }
};

// What another program or an older version put into a shared store is shown, never obeyed:
// control characters as \xNN, each record on one line, every column where the header says,
// and a number too wide for its field said so rather than cut.
TEST_F(OrvelLoaderListings, HostileStoredValuesStayOnOneAlignedLine)
{
    const QString store = FillStore(3);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hostile"));
        db.setDatabaseName(store);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral(
            "UPDATE unit_records SET operator_name = char(27) || '[31mRED' || char(10) || 'line2',"
            " station = 'st' || char(13) || 'x', fixture_position = X'FF00FE', kernel_file = 'a' || char(0) || 'b',"
            " started = '', unit_ip = 'not-an-ip', nad_before = 99999999999 WHERE id = 1")));
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE unit_records SET started = '', station = '' WHERE id = 3")));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hostile"));
    const auto raw = [](const QString& text) {
        return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c != u'\n' && c.unicode() < 0x20; });
    };

    const TRun table = Run({QStringLiteral("records"), QStringLiteral("--records"), store});
    EXPECT_EQ(table.ExitCode, ExitOk) << table.Err.toStdString();
    EXPECT_FALSE(raw(table.Out)) << table.Out.toStdString();
    const QStringList lines = table.Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << table.Out.toStdString();
    EXPECT_TRUE(lines[1].contains(QLatin1String("\\x1b[31mRED\\x0aline2"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QLatin1String("st\\x0dx"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QLatin1String("a\\x00b"))) << lines[1].toStdString();
    const qsizetype unit = lines[0].indexOf(QLatin1String("unit"));
    const qsizetype message = lines[0].indexOf(QLatin1String("message"));
    for (const auto& [line, address] :
         {std::pair{1, "not-an-ip"}, std::pair{2, "127.0.0.2"}, std::pair{3, "127.0.0.2"}}) {
        EXPECT_EQ(lines[line].mid(unit, qsizetype(std::strlen(address))), QLatin1String(address))
            << table.Out.toStdString();
        EXPECT_EQ(lines[line].mid(message, 4), QLatin1String("sent")) << table.Out.toStdString();
    }

    const TRun unitView = Run({QStringLiteral("records"), QStringLiteral("--records"), store,
                               QStringLiteral("--serial"), QStringLiteral("501")});
    EXPECT_EQ(unitView.ExitCode, ExitOk) << unitView.Err.toStdString();
    EXPECT_FALSE(raw(unitView.Out)) << unitView.Out.toStdString();
    EXPECT_TRUE(unitView.Out.contains(QLatin1String("\\x1b[31mRED\\x0aline2"))) << unitView.Out.toStdString();
    EXPECT_TRUE(unitView.Out.contains(QLatin1String("nadBefore 99999999999"))) << unitView.Out.toStdString();
    EXPECT_FALSE(unitView.Out.contains(QLatin1String("1215752191"))) << unitView.Out.toStdString();
}

// A table longer than a page of the store is one table: its header once, every record in
// order, each column where the header says.
TEST_F(OrvelLoaderListings, TableOfManyPagesIsOneAlignedTable)
{
    const QString store = FillStore(2500);
    const TRun table = Run({QStringLiteral("records"), QStringLiteral("--records"), store});
    EXPECT_EQ(table.ExitCode, ExitOk) << table.Err.toStdString();
    const QStringList lines = table.Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2501) << table.Err.toStdString();
    const qsizetype serial = lines[0].indexOf(QLatin1String("serial"));
    for (int i = 1; i < lines.size(); ++i) {
        const QString number = QString::number(500 + i) + u' ';
        ASSERT_EQ(lines[i].mid(serial, number.size()), number) << lines[i].toStdString();
    }
}

// An export cut short by a full disk is no export: said in words, with a failing exit code.
// A reader that went away (| head) wanted no more, and is no failure.
TEST_F(OrvelLoaderListings, ListingThatCannotBeWrittenSaysSo)
{
    const QString store = FillStore(3000);
    const QStringList listings[] = {
        {QStringLiteral("records")},
        {QStringLiteral("records"), QStringLiteral("--csv")},
        {QStringLiteral("records"), QStringLiteral("--json")},
        {QStringLiteral("records"), QStringLiteral("--serial"), QStringLiteral("700")},
        {QStringLiteral("serials"), QStringLiteral("ledger")},
        {QStringLiteral("serials"), QStringLiteral("show")},
    };
    for (const QStringList& listing : listings) {
        const QStringList arguments = listing + QStringList{QStringLiteral("--records"), store};
        Through = {QStringLiteral("bash"), QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" > /dev/full")};
        const TRun full = Run(arguments);
        Through.clear();
        EXPECT_EQ(full.ExitCode, ExitUnitFailed) << listing.join(u' ').toStdString();
        EXPECT_TRUE(full.Err.contains(QLatin1String("can't write the listing: No space left on device")))
            << listing.join(u' ').toStdString() << ": " << full.Err.toStdString();

        const TRun cut = RunThrough(QStringLiteral("head -n 1 >/dev/null"), arguments);
        EXPECT_TRUE(cut.Err.contains(QLatin1String("loader exit 0")))
            << listing.join(u' ').toStdString() << ": " << cut.Err.toStdString();
        EXPECT_FALSE(cut.Err.contains(QLatin1String("can't write"))) << cut.Err.toStdString();
    }
}

TEST(RecordsExport, CsvQuotesWhatWouldBreakAField)
{
    TStoredRecord record;
    record.Unit.Serial = 12;
    record.Unit.KernelStep = TStepResult::Ok;
    record.Unit.Message = QStringLiteral("error: \"x\", then\ny");
    record.Unit.Operator = QStringLiteral("Berg, Anna");
    record.Unit.Position = QStringLiteral("C3");
    const QString csv = RecordsCsv({record});
    EXPECT_EQ(csv.section(u'\n', 0, 0).split(u',').indexOf(QStringLiteral("steps.kernel")), 28);
    EXPECT_EQ(csv.section(u'\n', 1).split(u',').value(8), QStringLiteral("12")) << csv.toStdString();
    // A column added later comes last: an export read by position keeps its columns.
    EXPECT_TRUE(
        csv.endsWith(QStringLiteral(",ok,---,---,0,0,0,\"error: \"\"x\"\", then\ny\",unknown,-1,\"Berg, Anna\",C3\n")))
        << csv.toStdString();
}

}   // namespace

// ---- the option table ----

// Each declared range holds at its bounds and refuses one past them, for every command that
// declares it; parsing alone, nothing is read.
TEST(OrvelLoaderOptionTable, DeclaredRangesTakeTheirBoundsAndRefuseOnePast)
{
    const struct {
        QStringList Command;
        const char* Option;
        qlonglong Low, High;
    } cases[] = {
        {{"info", "--all"}, "--port", 1, 65535},
        {{"discover"}, "--wait", 1, 60000},
        {{"info", "--all"}, "--parallel", 1, 254},
        {{"station", "--no-serial", "--set-rtc", "--operator", "A"}, "--parallel", 1, 254},
        {{"station", "--no-serial", "--set-rtc", "--operator", "A"}, "--scan", 100, 600000},
        // Leaving --units out is what runs until Ctrl-C: 0 would only be another way to say it.
        {{"station", "--no-serial", "--set-rtc", "--operator", "A"}, "--units", 1, 2147483647},
    };
    for (const auto& c : cases) {
        const auto parse = [&c](qlonglong value) {
            return ParseLoaderCommandLine(c.Command + QStringList{QStringLiteral("--adapter"), QStringLiteral("lo"),
                                                                  QLatin1String(c.Option), QString::number(value)},
                                          {});
        };
        for (const qlonglong bound : {c.Low, c.High})
            EXPECT_FALSE(parse(bound).Done()) << c.Option << ' ' << bound << parse(bound).Text.toStdString();
        for (const qlonglong past : {c.Low - 1, c.High + 1}) {
            const TParsedCommandLine parsed = parse(past);
            EXPECT_EQ(parsed.ExitCode, ExitBadInput) << c.Option << ' ' << past;
            EXPECT_TRUE(parsed.Text.contains(QLatin1String(c.Option) + QStringLiteral(" takes a whole number from ")))
                << parsed.Text.toStdString();
        }
    }
}

// Every model and baud rate of the names table is taken as the window lists it, in any case,
// and a baud rate without its unit.
TEST(OrvelLoaderOptionTable, ChoicesTakeEveryNameOfTheTable)
{
    const auto parse = [](const char* option, const QString& value) {
        return ParseLoaderCommandLine({QStringLiteral("verify"), QStringLiteral("--all"), QStringLiteral("--adapter"),
                                       QStringLiteral("lo"), QLatin1String(option), value},
                                      {});
    };
    const QStringList models = Names(HardwareModels);
    for (int i = 0; i < models.size(); ++i) {
        for (const QString& text : {models[i], models[i].toLower()}) {
            const TParsedCommandLine parsed = parse("--model", text);
            ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
            EXPECT_EQ(parsed.Options.Job.Settings.HardwareModel, i) << text.toStdString();
        }
    }
    const QStringList rates = Names(IEXBaudRates);
    for (int i = 0; i < rates.size(); ++i) {
        for (const QString& text : {rates[i], rates[i].toUpper(), QString(rates[i]).remove(QStringLiteral("kbps"))}) {
            const TParsedCommandLine parsed = parse("--iex-baud", text);
            ASSERT_FALSE(parsed.Done()) << parsed.Text.toStdString();
            EXPECT_EQ(parsed.Options.Job.Settings.IEXBaudRate, i) << text.toStdString();
        }
    }
    EXPECT_TRUE(
        parse("--model", QStringLiteral("Orvel-X")).Text.contains(QLatin1String("(Orvel-J, Orvel-K or Orvel-L)")));
    EXPECT_TRUE(
        parse("--iex-baud", QStringLiteral("300")).Text.contains(QLatin1String("(20, 50, 100, 250 or 500 kbps)")));
}

// dump named neither the memory nor the unit: refused in words, not ended by a crash.
TEST(OrvelLoaderOptionTable, DumpWithNothingToDumpIsRefusedInWords)
{
    const TParsedCommandLine parsed = ParseLoaderCommandLine({QStringLiteral("dump"), QStringLiteral("-o"),
                                                              QStringLiteral("x.bin"), QStringLiteral("--adapter"),
                                                              QStringLiteral("lo")},
                                                             {});
    EXPECT_EQ(parsed.ExitCode, ExitBadInput);
    EXPECT_TRUE(parsed.Text.contains(QLatin1String("dump what: kernel or program, not \"\"")))
        << parsed.Text.toStdString();
}

// The operator's name from the environment is held to the option's rules, and named as where
// it came from; --operator wins over it; records refuses a name no record can hold.
TEST(OrvelLoaderOptionTable, OperatorFromTheEnvironmentIsCheckedAndTheOptionWins)
{
    const auto parse = [](const QStringList& arguments, const char* environment) {
        TLoaderEnvironment from;
        from.Operator = QString::fromUtf8(environment);
        return ParseLoaderCommandLine(arguments, from);
    };
    const QStringList station{QStringLiteral("station"), QStringLiteral("--adapter"), QStringLiteral("lo"),
                              QStringLiteral("--no-serial"), QStringLiteral("--set-rtc")};
    const TParsedCommandLine bad = parse(station, "Anna\tBerg");
    EXPECT_EQ(bad.ExitCode, ExitBadInput);
    EXPECT_TRUE(bad.Text.contains(QLatin1String("ORVEL_OPERATOR: holds control characters"))) << bad.Text.toStdString();
    const TParsedCommandLine kept = parse(station, "  Anna Berg ");
    EXPECT_FALSE(kept.Done()) << kept.Text.toStdString();
    EXPECT_EQ(kept.Options.Operator, QStringLiteral("Anna Berg"));
    const TParsedCommandLine option =
        parse(station + QStringList{QStringLiteral("--operator"), QStringLiteral("Bo Lind")}, "Anna\tBerg");
    EXPECT_FALSE(option.Done()) << option.Text.toStdString();
    EXPECT_EQ(option.Options.Operator, QStringLiteral("Bo Lind"));
    // A station is a shift: it does not start without its operator's name; a send may.
    const TParsedCommandLine nobody = parse(station, "");
    EXPECT_EQ(nobody.ExitCode, ExitBadInput);
    EXPECT_TRUE(nobody.Text.contains(QLatin1String("a station runs with its operator's name: --operator NAME or "
                                                   "ORVEL_OPERATOR")))
        << nobody.Text.toStdString();
    const TParsedCommandLine send = parse({QStringLiteral("send"), QStringLiteral("--adapter"), QStringLiteral("lo"),
                                           QStringLiteral("--fresh"), QStringLiteral("--no-serial"),
                                           QStringLiteral("--set-rtc")},
                                          "");
    EXPECT_FALSE(send.Done()) << send.Text.toStdString();
    EXPECT_EQ(send.Options.Operator, QString());

    const TParsedCommandLine records =
        parse({QStringLiteral("records"), QStringLiteral("--operator"), QStringLiteral("Anna\nBerg")}, "");
    EXPECT_EQ(records.ExitCode, ExitBadInput);
    EXPECT_TRUE(records.Text.contains(QLatin1String("--operator: holds control characters")))
        << records.Text.toStdString();
    EXPECT_TRUE(parse({QStringLiteral("records"), QStringLiteral("--operator"), QString(10240, u'x')}, "")
                    .Text.endsWith(QLatin1String("--operator: longer than 64 characters")));
    EXPECT_EQ(parse({QStringLiteral("records"), QStringLiteral("--operator"), QStringLiteral(" Anna Berg")}, "")
                  .Options.Filter.Operator,
              QStringLiteral("Anna Berg"));
}

// A unit named by an address the adapter cannot reach is refused while the command line is
// read: parsing alone, nothing is sent.
TEST(OrvelLoaderOptionTable, UnitsTheAdapterCannotReachAreRefused)
{
    const auto parse = [](const char* unit) {
        return ParseLoaderCommandLine({QStringLiteral("info"), QLatin1String(unit), QStringLiteral("--adapter"),
                                       QStringLiteral("lo")},
                                      {});
    };
    for (const char* unit : {"192.0.2.1", "255.255.255.255", "127.255.255.255"}) {
        const TParsedCommandLine parsed = parse(unit);
        EXPECT_EQ(parsed.ExitCode, ExitBadInput) << unit;
        EXPECT_TRUE(parsed.Text.contains(QStringLiteral("unit \"") + QLatin1String(unit) + QStringLiteral("\": ")))
            << parsed.Text.toStdString();
    }
    EXPECT_TRUE(parse("192.0.2.1").Text.contains(QLatin1String("not in 127.0.0.0/8, the adapter's network")))
        << parse("192.0.2.1").Text.toStdString();
    EXPECT_FALSE(parse("127.0.0.2").Done()) << parse("127.0.0.2").Text.toStdString();
}

// --version names the program and its version on one line, as manual page generators read it.
TEST(OrvelLoaderOptionTable, VersionNamesTheProgramAndItsVersion)
{
    const TParsedCommandLine parsed = ParseLoaderCommandLine({QStringLiteral("--version")}, {});
    EXPECT_EQ(parsed.ExitCode, ExitOk);
    EXPECT_EQ(parsed.Text, QStringLiteral("orvel-loader " ORVEL_VERSION_TEXT));
}
