/*
 * Runs a production station in its own window. It builds an engine plan from the operator's
 * inputs, the recipe opened here or the main window's job, and an optional fixture positions file,
 * then starts a TEngine. The engine's signals for each taken, progressing, finished or unstarted
 * unit feed the TStationUnits table and the counts line. A second panel reads the stored records
 * of the line's store a page at a time, newest first, and can export the rows it shows to CSV. A
 * close while the station runs is held back until the engine has ended; FCloseWhenDone, FWentOn,
 * FEndingNow and FQuestion carry that state between closeEvent, EndStation, EndNow and Ended.
 */
#include "fStation.h"
#include "ui_fStation.h"

#include "ImageFiles.h"
#include "JobChecks.h"
#include "JobModel.h"
#include "ProductionLog.h"
#include "RecordStore.h"
#include "SettingsStore.h"
#include "StationNames.h"
#include "StationRecords.h"
#include "StationUnits.h"
#include "StoreRework.h"
#include "RecordsCsv.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QSysInfo>

#include <utility>

namespace {

// The engine's scan interval in milliseconds, handed over through plan.ScanInterval in MakePlan.
constexpr int ScanIntervalMs = 1000;
// A unit that finishes refreshes the records panel this much later, so that many units
// finishing together cost one query.
constexpr int RecordsRefreshDelayMs = 300;
// The records panel reads this many at a time: a day of a busy line would be thousands.
constexpr int RecordsPage = 200;

// The records panel's columns: title and the record's key.
struct TRecordColumn {
    // Header label of the column in the records panel.
    const char* Title;
    // Key looked up in the record's JSON by RecordText; "serial" is the one exception, read from
    // the stored unit instead.
    const char* Key;
};
// The order here is both the header order (RefreshRecords) and the cell order of every row
// (ShowRecords), so a column added here appears in both.
constexpr TRecordColumn RecordColumns[] = {
    {"Time", "start"},
    {"Station", "station"},
    {"Unit", "unit"},
    {"Serial", "serial"},
    {"Result", "outcome"},
    {"Position", "position"},
    {"Operator", "operator"},
    {"Recipe", "recipe"},
    {"Kernel file", "kernelFile"},
    {"Program file", "programFile"},
    {"Message", "message"},
};

// Turns one field of a record into cell text. The serial comes from stored.Unit rather than the
// JSON. The start time is parsed as ISO with milliseconds and shown in local time; a value that
// does not parse gives an invalid date and so an empty cell. Numbers below zero show as "-", other
// numbers as integers, and anything else through toString, which is empty for a missing key.
QString RecordText(const TStoredRecord& stored, const QJsonObject& record, const char* key)
{
    if (QLatin1String(key) == QLatin1String("serial"))
        return SerialNumberText(stored.Unit);
    const QJsonValue value = record.value(QLatin1String(key));
    if (QLatin1String(key) == QLatin1String("start")) {
        const QDateTime moment = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // For example {"position": 3} shows "3" and {"position": -1} shows "-".
    if (value.isDouble())
        return value.toInteger() < 0 ? QStringLiteral("-") : QString::number(value.toInteger());
    return value.toString();
}

// A setting that is one unit's, refused in the main window's words: every unit of the station
// would get the same.
const TOneUnitSettingWords OneUnitSettingWords{QStringLiteral("a static IP address"),
                                               QStringLiteral("choose DHCP"),
                                               QStringLiteral("a NAD alias"),
                                               QStringLiteral("untick it (or make it 0)"),
                                               QString(),
                                               QStringLiteral(" from the main window")};

}   // namespace

// The window is a top-level window even when it has a parent. Dialog calls go through function
// members set here, so the rest of the class never calls QFileDialog or QMessageBox directly.
TfmStation::TfmStation(const TJobModel& job, QWidget* parent)
    : QWidget(parent, Qt::Window),
      StationName(QSysInfo::machineHostName()),
      ProductionLogPath(DefaultProductionLogPath()),
      ui(std::make_unique<Ui::fmStation>()),
      FJob(job),
      FUnits(new TStationUnits(this))
{
    ui->setupUi(this);
    auto* shift = new TShiftOrder(this);
    shift->setSourceModel(FUnits);
    // The view reads FUnits through a TShiftOrder proxy rather than directly.
    ui->tblUnits->setModel(shift);
    ui->tblUnits->setItemDelegateForColumn(TStationUnits::ColProgress, new TProgressDelegate(ui->tblUnits));
    // Read from two metres: a larger type, and the result, with a failure's reason, given
    // the width that is left.
    QFont large = ui->tblUnits->font();
    // Every column of the units table and the counts line use 1.4 times the table's own font.
    large.setPointSizeF(large.pointSizeF() * 1.4);
    ui->tblUnits->setFont(large);
    QFont counts = large;
    counts.setBold(true);
    ui->lblStationCounts->setFont(counts);
    // Widths set once from the type: widths that followed the contents would be measured
    // anew over every row at every progress figure.
    const QFontMetrics metrics(large);
    // Sample texts as wide as each column's widest expected contents; 2147483647 is the largest
    // 32-bit integer, the widest serial.
    const std::pair<int, const char*> widths[] = {
        {TStationUnits::ColUnit, "D6  127.255.255.255"}, {TStationUnits::ColNad, "NAD 00"},
        {TStationUnits::ColSerial, "2147483647"},        {TStationUnits::ColStep, "writing the program 00"},
        {TStationUnits::ColProgress, "Progress 100%"},   {TStationUnits::ColTimeLeft, "Time left"},
        {TStationUnits::ColDuration, "Duration"},
    };
    // Each width is the sample's advance plus two average characters of padding.
    for (const auto& [column, text] : widths)
        ui->tblUnits->setColumnWidth(column,
                                     metrics.horizontalAdvance(QLatin1String(text)) + 2 * metrics.averageCharWidth());
    // The result column takes whatever width is left. With word wrap and middle elision, a long
    // failure reason stays readable without widening the table.
    ui->tblUnits->horizontalHeader()->setSectionResizeMode(TStationUnits::ColResult, QHeaderView::Stretch);
    ui->tblUnits->verticalHeader()->hide();
    ui->tblUnits->setWordWrap(true);
    ui->tblUnits->setTextElideMode(Qt::ElideMiddle);
    ui->tblRecords->setModel(&FRecordsModel);
    ui->tblRecords->verticalHeader()->hide();
    ui->tblRecords->horizontalHeader()->setStretchLastSection(true);
    // The units first; the log a few lines; the records what is left.
    ui->splStation->setSizes({420, 80, 160});
    ui->splStation->setStretchFactor(0, 4);
    ui->splStation->setStretchFactor(2, 1);

    // Each file dialog returns an empty string on cancel, which the button handlers below treat as
    // doing nothing.
    OpenRecipeFileName = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Open recipe"), QString(),
                                            QStringLiteral("Recipe (*.json)"));
    };
    OpenPositionsFileName = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Open fixture positions"), QString(),
                                            QStringLiteral("Positions (*.txt);;All files (*)"));
    };
    ExportFileName = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export records"), QStringLiteral("records.csv"),
                                            QStringLiteral("Comma-separated values (*.csv)"));
    };
    Confirm = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    };
    // Asks how to stop while units are in flight. Anything other than the two action buttons,
    // including Go on, Escape or a reject() from EndNow, comes back as GoOn.
    AskHowToStop = [this](int inFlight) {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        QStringLiteral("%1 unit(s) in flight. An interrupted unit keeps what it has been given so "
                                       "far and must be finished later.")
                            .arg(inFlight),
                        QMessageBox::NoButton, this);
        QPushButton* finish = box.addButton(QStringLiteral("Finish the units in flight, then stop"),
                                            QMessageBox::AcceptRole);
        QPushButton* interrupt = box.addButton(QStringLiteral("Interrupt them now"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("Go on"), QMessageBox::RejectRole);
        box.setDefaultButton(finish);
        // FQuestion points at the box only while it runs its modal loop, so EndNow can dismiss it;
        // it is cleared before the box goes out of scope.
        FQuestion = &box;
        box.exec();
        FQuestion = nullptr;
        return box.clickedButton() == finish      ? TStopChoice::Finish
               : box.clickedButton() == interrupt ? TStopChoice::Interrupt
                                                  : TStopChoice::GoOn;
    };

    connect(ui->btnStationStart, &QPushButton::clicked, this, &TfmStation::Start);
    connect(ui->btnStationStop, &QPushButton::clicked, this, &TfmStation::Stop);
    connect(ui->btnOpenRecipe, &QPushButton::clicked, this, [this] {
        const QString path = OpenRecipeFileName();
        if (!path.isEmpty())
            OpenRecipe(path);
    });
    connect(ui->btnCloseRecipe, &QPushButton::clicked, this, &TfmStation::CloseRecipe);
    connect(ui->btnOpenPositions, &QPushButton::clicked, this, [this] {
        const QString path = OpenPositionsFileName();
        if (!path.isEmpty())
            OpenPositions(path);
    });
    connect(ui->btnClosePositions, &QPushButton::clicked, this, &TfmStation::ClosePositions);
    connect(ui->btnClearFinished, &QPushButton::clicked, this, &TfmStation::ClearFinished);
    // Each keystroke in the serial box starts a new read; FRecordsView makes the answers to
    // earlier reads be dropped.
    connect(ui->edRecordsSerial, &QLineEdit::textChanged, this, &TfmStation::RefreshRecords);
    connect(ui->ckRecordsFailedOnly, &QCheckBox::toggled, this, &TfmStation::RefreshRecords);
    connect(ui->btnRecordsRefresh, &QPushButton::clicked, this, &TfmStation::RefreshRecords);
    connect(ui->btnRecordsOlder, &QPushButton::clicked, this, &TfmStation::OlderRecords);
    connect(ui->btnRecordsExport, &QPushButton::clicked, this, &TfmStation::ExportRecords);
    // Verify after send belongs to the job, as a recipe holds it: the job model keeps it.
    ShowVerifyAfterSend();
    connect(&FJob, &TJobModel::VerifyAfterSendChanged, this, &TfmStation::ShowVerifyAfterSend);
    connect(ui->ckVerifyAfterSend, &QCheckBox::toggled, this, &TfmStation::VerifyAfterSendChanged);

    // Single shot: UnitFinished starts it only when it is idle, so every unit finishing within 300
    // ms is picked up by one NewerRecords call.
    FRecordsRefresh.setSingleShot(true);
    connect(&FRecordsRefresh, &QTimer::timeout, this, &TfmStation::NewerRecords);
    // The rate moves on while nothing finishes.
    connect(&FCountsClock, &QTimer::timeout, this, &TfmStation::ShowCounts);
    // Every ten seconds, so the units-per-hour figure keeps falling while no unit finishes.
    FCountsClock.start(10000);
    ShowCounts();
}

TfmStation::~TfmStation()
{
    // The engine keeps the last records as it goes: this window, half gone, hears none of it.
    if (FEngine) {
        // Disconnecting every connection from the engine, lambdas included, before resetting it
        // keeps signals sent during its destruction away from this window's slots.
        FEngine->disconnect();
        FEngine.reset();
    }
}

bool TfmStation::Running() const
{
    // FEngine is kept after the engine ends, so this asks the engine itself and not merely whether
    // one exists.
    return FEngine && FEngine->Running();
}

// ---- recipes ----

bool TfmStation::OpenRecipe(const QString& path)
{
    // A file that cannot be read leaves the current recipe in place and writes the reason to the
    // station log.
    TRecipe recipe;
    QString error;
    if (!ReadRecipe(path, recipe, error)) {
        Note(TNoteLevel::Error, error);
        return false;
    }
    UseRecipe(recipe);
    return true;
}

void TfmStation::UseRecipe(const TRecipe& recipe)
{
    FRecipe = recipe;
    ui->lblRecipe->setText(QStringLiteral("Recipe: ") + recipe.Name);
    // A recipe opened while the station runs cannot be closed until ShowRunning re-enables the
    // button at the end.
    ui->btnCloseRecipe->setEnabled(!Running());
    // The recipe pins verify after send as it pins the files: its units are its job.
    ui->ckVerifyAfterSend->setChecked(recipe.Job.Verify);
    // The box stays locked while a recipe is held; only CloseRecipe or ShowRunning with no recipe
    // unlocks it.
    ui->ckVerifyAfterSend->setEnabled(false);
}

void TfmStation::ShowVerifyAfterSend()
{
    ui->ckVerifyAfterSend->setChecked(FJob.VerifyAfterSend());
}

void TfmStation::CloseRecipe()
{
    // Back to the main window's inputs: verify after send is unlocked (unless running) and shows
    // the job model's value again.
    FRecipe.reset();
    ui->lblRecipe->setText(QStringLiteral("No recipe: the main window's inputs"));
    ui->btnCloseRecipe->setEnabled(false);
    ui->ckVerifyAfterSend->setEnabled(!Running());
    ShowVerifyAfterSend();
}

// ---- fixture positions ----

bool TfmStation::OpenPositions(const QString& path)
{
    // Only the path is kept. MakePlan reads the file again at each Start, so the count in the
    // label is the one seen at opening.
    TPositions positions;
    QString error;
    if (!ReadPositions(path, positions, error)) {
        Note(TNoteLevel::Error, error);
        return false;
    }
    FPositionsFile = path;
    ui->lblPositions->setText(QStringLiteral("Positions: %1 (%2 positions; a unit elsewhere is left alone)")
                                  .arg(QFileInfo(path).fileName())
                                  .arg(positions.Names.size()));
    ui->btnClosePositions->setEnabled(!Running());
    return true;
}

void TfmStation::ClosePositions()
{
    // With no path, MakePlan leaves plan.Positions empty and UnitTaken gives every unit an empty
    // position name.
    FPositionsFile.clear();
    ui->lblPositions->setText(QStringLiteral("No positions file: every fresh unit is taken"));
    ui->btnClosePositions->setEnabled(false);
}

// ---- the station ----

std::optional<TRecipe> TfmStation::StationRecipe() const
{
    // The recipe opened here wins. Otherwise the job model is asked for the recipe its controls
    // show, given the verify box; an empty result means the main window's loose inputs.
    return FRecipe ? FRecipe : FJob.ShownRecipe(ui->ckVerifyAfterSend->isChecked());
}

// Fills plan, store and numbers from the window, or returns false with a reason in error. The
// checks run in order: operator, positions, store, content, rework or nothing-to-send, one-unit
// settings, file loading, then serial numbering. numbers stays null unless there is no recipe and
// the main window's serial number is written with Autoincrement.
bool TfmStation::MakePlan(TEnginePlan& plan, std::shared_ptr<TSerialCounter>& numbers, QString& store,
                          QString& error) const
{
    TUnitJob& job = plan.Job;
    job.Operator = OperatorName(ui->edOperator->text());
    // An empty refusal means the name is accepted.
    error = OperatorNameRefusal(job.Operator);
    if (!error.isEmpty()) {
        error = QStringLiteral("the operator's name: ") + error;
        return false;
    }
    // Read as it is now: the file may have been mended since it was chosen.
    if (!FPositionsFile.isEmpty() && !ReadPositions(FPositionsFile, plan.Positions.emplace(), error))
        return false;
    job.Operation = TUnitOperation::Send;
    job.Link = FJob.StationLink();
    job.ProductionLogPath = ProductionLogPath;
    plan.Parallel = ui->spParallel->value();
    plan.ScanInterval = ScanIntervalMs;
    plan.Station = StationName;
    const bool verify = ui->ckVerifyAfterSend->isChecked();
    // The recipe opened here, or the one the main window's controls still show: its job is
    // the station's, its files checked against their hashes, its name on every record.
    const std::optional<TRecipe> shown = StationRecipe();
    // The store is resolved before the job's content is checked, so a Start with no usable store
    // fails here first.
    if (!FJob.LineStoreOf(shown, store, error))
        return false;
    if (shown) {
        job.What = shown->Job;
        job.Recipe = shown->Name;
        plan.Series = shown->Job.Serial.Series;
    } else {
        job.What = FJob.Job();
        job.What.Verify = verify;
        if (!SettingsValid(job.What.Settings)) {
            error = QStringLiteral("the unit settings in the main window are not valid");
            return false;
        }
    }
    const bool rework = ui->ckRework->isChecked();
    // The rework error is only recorded here. It skips the one-unit check and makes the check at
    // 331 return false.
    if (rework) {
        // Each unit keeps the number it holds; its kernel area may be erased.
        job.What.Serial = {};
        plan.Series.clear();
        if (!job.What.Kernel)
            error = QStringLiteral("rework writes the kernel again: tick a kernel in the main window (or open a "
                                   "recipe with one)");
    } else {
        // Same check for both sources, worded for the recipe or for the main window's controls.
        error = NothingToSendRefusal(job.What, shown ? QStringLiteral("the recipe has no file, no unit setting and "
                                                                      "no serial number series")
                                                     : QStringLiteral("tick a kernel, a program, the serial number "
                                                                      "or a unit setting in the main window"));
    }
    // Run only when nothing was refused yet, so the first reason found is the one reported.
    if (error.isEmpty())
        error = OneUnitSettingRefusal(job.What.Settings, OneUnitSettingWords);
    // Loads the job's files into job.Images; a failure here also ends the plan.
    if (!error.isEmpty() || !LoadJobFiles(job.What, job.Images, error))
        return false;
    const TSerialSource& serial = job.What.Serial;
    // A recipe's numbering comes from its own Series, and a job that writes no serial needs no
    // counter, so numbers stays null in both cases.
    if (shown || !serial.Write)
        return true;
    // Every unit gets a number of its own.
    if (!serial.Autoincrement) {
        error = QStringLiteral("a station gives every unit a number of its own: tick Autoincrement in the main "
                               "window, or untick the serial number");
        return false;
    }
    // A Number below 1, such as 0, is refused before any counter is made.
    if (serial.Number < 1) {
        error = QStringLiteral("the serial number in the main window is not a valid number");
        return false;
    }
    // The counter starts at the main window's number; FWindowNumbers later sends each advance back
    // to the main window.
    numbers = std::make_shared<TSettingsSerialCounter>(serial.Number);
    return true;
}

void TfmStation::Start()
{
    if (Running())
        return;
    // The log is cleared at each Start, so it shows only the current run.
    ui->meStationLog->clear();
    TEnginePlan plan;
    std::shared_ptr<TSerialCounter> numbers;
    QString store;
    QString error;
    if (!MakePlan(plan, numbers, store, error)) {
        Note(TNoteLevel::Error, error + QStringLiteral("; nothing was started"));
        return;
    }
    const auto note = [this](TNoteLevel level, const QString& text) { Note(level, text); };
    // Opening the records fills plan.Records, so it must come before the rework line that uses
    // plan.Records->SharedStore().
    if (OpenStationRecords(store, QStringLiteral("the window"), numbers, plan, note) != TRecordsOpened::Ok) {
        Note(TNoteLevel::Error, QStringLiteral("the station did not start"));
        return;
    }
    if (ui->ckRework->isChecked())
        plan.Job.Rework = std::make_shared<TStoreRework>(plan.Records->SharedStore(), plan.Station, plan.Job.Operator);
    // Checked last, after the plan and records are ready; refusing here leaves no engine, and the
    // station stays stopped.
    if (FJob.OperationRunning()) {
        Note(TNoteLevel::Error, QStringLiteral("the main window's operation has not ended yet; try again once it has"));
        return;
    }
    // True only when MakePlan made a counter from the main window's settings.
    FWindowNumbers = numbers != nullptr;
    FUnits->RepaintIntervalMs = RepaintIntervalMs;
    // The plan is moved into the engine; later code reads it back through station->Plan().
    FEngine = std::make_unique<TEngine>(std::move(plan));
    TEngine* station = FEngine.get();
    connect(station, &TEngine::Note, this, &TfmStation::Note);
    // The position name is looked up by the unit's IP in the plan's positions, or left empty when
    // no positions file was given.
    connect(station, &TEngine::UnitTaken, this, [this, station](const TUnitAddress& unit) {
        const std::optional<TPositions>& positions = station->Plan().Positions;
        FUnits->Taken(unit.IP, unit.Nad, positions ? positions->NameOf(unit.IP) : QString());
        ShowCounts();
    });
    connect(station, &TEngine::UnitMessage, FUnits,
            [this](const QString& ip, const QDateTime&, const QString& text) { FUnits->Message(ip, text); });
    connect(station, &TEngine::UnitProgress, FUnits, &TStationUnits::Progress);
    connect(station, &TEngine::UnitFinished, this, &TfmStation::UnitFinished);
    connect(station, &TEngine::UnitNotStarted, this, [this](const QString& ip) {
        FUnits->NotStarted(ip);
        ShowCounts();
    });
    connect(station, &TEngine::Ended, this, &TfmStation::Ended);
    // Every signal is connected and the controls locked before Scan, so no unit reported by the
    // first scan is missed.
    Q_EMIT RunningChanged(true);
    ShowRunning(true);
    station->Scan();
}

void TfmStation::Stop()
{
    // Does nothing when the station is not running, so a stray click after it ended is harmless.
    if (Running())
        EndStation();
}

// Returns false only when the operator chose Go on. With nothing in flight there is no question,
// and the station is interrupted at once.
bool TfmStation::EndStation()
{
    const int inFlight = FEngine->InProgress();
    const TStopChoice choice = inFlight > 0 ? AskHowToStop(inFlight) : TStopChoice::Interrupt;
    // The program was asked to end, or the station ended, while the operator was asked: no
    // answer changes that.
    if (FEndingNow || !Running())
        return true;
    if (choice == TStopChoice::GoOn)
        return false;
    EndAs(choice);
    return true;
}

void TfmStation::EndAs(TStopChoice choice)
{
    // Finish leaves Stop enabled, so a second Stop reaches EndStation again and can choose
    // Interrupt.
    if (choice == TStopChoice::Finish) {
        Note(TNoteLevel::Info, QStringLiteral("finishing the units in flight, then stopping (Stop asks again, to "
                                              "interrupt them sooner)"));
        FEngine->Finish();
        return;
    }
    Note(TNoteLevel::Info, QStringLiteral("stopping: every unit stops after its request under way"));
    ui->btnStationStop->setEnabled(false);
    FEngine->Stop();
}

void TfmStation::UnitFinished(const TUnitRecord& record)
{
    // The table, the counts, the main window's next serial and, 300 ms later, the records panel
    // all follow each finished unit.
    FUnits->Finished(record);
    ShowCounts();
    if (FWindowNumbers)
        ShowNextSerial();
    if (!FRecordsRefresh.isActive())
        FRecordsRefresh.start(RecordsRefreshDelayMs);
}

void TfmStation::Ended()
{
    // RunningChanged is emitted after the controls are unlocked, matching Start's order in
    // reverse.
    ShowRunning(false);
    Q_EMIT RunningChanged(false);
    if (FWindowNumbers)
        ShowNextSerial();
    Note(TNoteLevel::Info, QStringLiteral("the station has stopped; every record is kept"));
    RefreshRecords();
    // Cleared before ShowCounts, so the waiting note disappears, and before the queued close, so
    // closeEvent no longer holds the window back.
    const bool closeNow = std::exchange(FCloseWhenDone, false);
    ShowCounts();
    // Queued: a station with nothing in flight ends within the Stop of the close event that
    // asks for it, and a close from inside that event would be dropped.
    if (closeNow)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TfmStation::ShowNextSerial()
{
    // The signal is sent only when the stored number loads; -1 never reaches the main window.
    int32_t next = -1;
    if (LoadStoredSerialNumber(next))
        Q_EMIT SerialNumberAdvanced(next);
}

void TfmStation::Note(TNoteLevel level, const QString& text)
{
    // Each line is prefixed with the wall-clock time as hh:mm:ss.
    ui->meStationLog->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss  ")) +
                                      NoteLine(level, text));
}

void TfmStation::ShowRunning(bool running)
{
    ui->btnStationStart->setEnabled(!running);
    ui->btnStationStop->setEnabled(running);
    ui->btnOpenRecipe->setEnabled(!running);
    // Close buttons are enabled only when there is something to close, and only while stopped.
    ui->btnCloseRecipe->setEnabled(!running && FRecipe.has_value());
    ui->ckVerifyAfterSend->setEnabled(!running && !FRecipe);
    ui->ckRework->setEnabled(!running);
    ui->spParallel->setEnabled(!running);
    ui->edOperator->setEnabled(!running);
    ui->btnOpenPositions->setEnabled(!running);
    ui->btnClosePositions->setEnabled(!running && !FPositionsFile.isEmpty());
}

void TfmStation::ShowCounts()
{
    const QString waiting = FCloseWhenDone ? QStringLiteral("   waiting for the units' records before closing")
                                           : QString();
    // The rate is printed with no decimals, so 37.6 units per hour shows as "38".
    ui->lblStationCounts->setText(QStringLiteral("ok ") + QString::number(FUnits->Succeeded()) +
                                  QStringLiteral("   failed ") + QString::number(FUnits->FailedCount()) +
                                  QStringLiteral("   in progress ") + QString::number(FUnits->InProgress()) +
                                  QStringLiteral("   ") +
                                  QString::number(FUnits->UnitsPerHour(QDateTime::currentDateTime()), 'f', 0) +
                                  QStringLiteral(" units per hour (last ten minutes)") + waiting);
}

void TfmStation::ClearFinished()
{
    // The question is asked only when there are failed rows; answering No removes the other
    // finished rows and keeps the failed ones.
    const bool failed = FUnits->HasFailedRows() &&
                        Confirm(QStringLiteral("Remove the failed units' rows too? Their records stay in the store."));
    FUnits->ClearFinished(failed);
}

void TfmStation::showEvent(QShowEvent* event)
{
    // The records panel is read again at each show, so it is current when the window reappears.
    RefreshRecords();
    QWidget::showEvent(event);
}

// close() runs closeEvent synchronously, which sets FWentOn only when the operator chose Go on.
// True also covers a close that waits for the units' records.
bool TfmStation::CloseAsked()
{
    FWentOn = false;
    close();
    return !FWentOn;
}

void TfmStation::EndNow()
{
    // Set first, so an EndStation still waiting on the operator returns true whatever the answer.
    FEndingNow = true;
    // Nobody is there to answer it.
    if (FQuestion)
        FQuestion->reject();
    // The note is written only once, even when EndNow is called again.
    if (Running() && !FCloseWhenDone) {
        FCloseWhenDone = true;
        Note(TNoteLevel::Info, QStringLiteral("the program was asked to end: the window closes once every unit's "
                                              "record is kept"));
        ShowCounts();
    }
    // A running station ends by interruption and Ended then closes the window; a stopped one
    // closes now.
    if (Running())
        EndAs(TStopChoice::Interrupt);
    else
        close();
}

void TfmStation::closeEvent(QCloseEvent* event)
{
    // A unit being written must not look finished: the window goes once every record is kept.
    if (Running()) {
        // The event is ignored while running. Ended's queued close brings it back once the engine
        // has ended.
        event->ignore();
        // A close already waiting for the units needs no second question.
        if (FCloseWhenDone)
            return;
        // Set first: a station with nothing in flight ends within EndStation, and closes then.
        FCloseWhenDone = true;
        // Go on: nothing is closed, and CloseAsked learns it through FWentOn.
        if (!EndStation()) {
            FCloseWhenDone = false;
            FWentOn = true;
            return;
        }
        // Still running means units are finishing or stopping; Ended will close the window.
        if (Running()) {
            Note(TNoteLevel::Info, QStringLiteral("the window closes once every unit's record is kept"));
            ShowCounts();
            return;
        }
        // Ended while the operator was asked: its close came inside this one, and was dropped.
    }
    QWidget::closeEvent(event);
}

// ---- records ----

std::optional<TRecordFilter> TfmStation::RecordsFilter()
{
    // With no serial the panel reads the last 24 hours; with a serial it reads that serial's
    // records of any age. Text such as "12a" or "0" is refused in the status line, and no read is
    // made.
    TRecordFilter filter;
    filter.FailedOnly = ui->ckRecordsFailedOnly->isChecked();
    filter.NewestFirst = true;
    filter.Limit = RecordsPage;
    const QString serial = ui->edRecordsSerial->text().trimmed();
    if (serial.isEmpty()) {
        filter.Since = QDateTime::currentDateTime().addDays(-1);
        return filter;
    }
    bool ok = false;
    const int number = serial.toInt(&ok);
    if (!ok || number < 1) {
        ui->lblRecordsStatus->setText(QStringLiteral("not a serial number: ") + serial);
        return std::nullopt;
    }
    filter.Serial = number;
    return filter;
}

void TfmStation::RefreshRecords()
{
    // Bumping the view number makes every read still in flight be dropped when it answers.
    ++FRecordsView;
    FRecordsModel.clear();
    FShownRecords.clear();
    FOlderToRead = false;
    ui->btnRecordsOlder->setEnabled(false);
    QStringList titles;
    for (const TRecordColumn& column : RecordColumns)
        titles << QLatin1String(column.Title);
    FRecordsModel.setHorizontalHeaderLabels(titles);
    const std::optional<TRecordFilter> filter = RecordsFilter();
    if (!filter)
        return;
    ui->lblRecordsStatus->setText(QStringLiteral("reading the records…"));
    ReadRecords(*filter, [this](const QList<TStoredRecord>& records, const TRecordPlace& last) {
        // A full page, exactly 200 records, means there may be older ones. When exactly 200 exist,
        // Older records is offered once and then reads an empty page.
        FOlderToRead = records.size() == RecordsPage;
        ShowRecords(records, FShownRecords.size());
        FOldestShown = last;
    });
}

void TfmStation::OlderRecords()
{
    std::optional<TRecordFilter> filter = RecordsFilter();
    if (!filter || FShownRecords.isEmpty())
        return;
    // Reads from just past the oldest row shown; the page is appended at the end, keeping newest
    // first.
    filter->After = FOldestShown;
    ui->btnRecordsOlder->setEnabled(false);   // once: a second click would show the page twice
    ReadRecords(*filter, [this](const QList<TStoredRecord>& records, const TRecordPlace& last) {
        FOlderToRead = records.size() == RecordsPage;
        ShowRecords(records, FShownRecords.size());
        // An empty page keeps the old place, so a later Older records starts from the same point.
        if (!records.isEmpty())
            FOldestShown = last;
    });
}

void TfmStation::NewerRecords()
{
    std::optional<TRecordFilter> filter = RecordsFilter();
    if (!filter)
        return;
    // With nothing shown there is no newest id to read above, so a full refresh is made instead.
    if (FShownRecords.isEmpty()) {
        RefreshRecords();
        return;
    }
    // The first shown record is the newest, since pages are newest first and new records go in at
    // row 0.
    filter->AboveId = FShownRecords.first().Id;
    // Limit is set to 0 here instead of the page size.
    filter->Limit = 0;
    ReadRecords(*filter, [this](const QList<TStoredRecord>& records, const TRecordPlace&) {
        // Only those newer than the newest shown by now: another answer may have shown some.
        QList<TStoredRecord> newer = records;
        // For example, with newest shown id 50 and an answer of 53, 52, 51, 50, only 53, 52 and 51
        // go in, at rows 0 to 2.
        const qint64 newest = FShownRecords.isEmpty() ? 0 : FShownRecords.first().Id;
        newer.removeIf([newest](const TStoredRecord& record) { return record.Id <= newest; });
        ShowRecords(newer, 0);
    });
}

void TfmStation::ReadRecords(const TRecordFilter& filter, TRecordsShown show)
{
    // The store the station writes, or would write at a Start now.
    QString location;
    QString error;
    // The store is resolved again at each read, so changing the recipe changes which store the
    // panel reads.
    if (!FJob.LineStoreOf(StationRecipe(), location, error)) {
        ui->lblRecordsStatus->setText(QStringLiteral("the records cannot be read: ") + error);
        return;
    }
    // The view number captured now is compared when the answer comes, so an answer for a panel
    // that has since been refreshed is thrown away.
    const int view = FRecordsView;
    FRecordsReader.Read(location, filter,
                        [this, view, show = std::move(show)](const QList<TStoredRecord>& records,
                                                             const TRecordPlace& last, const QString& error) {
                            if (view != FRecordsView)
                                return;
                            if (!error.isEmpty()) {
                                ui->lblRecordsStatus->setText(QStringLiteral("the records cannot be read: ") + error);
                                return;
                            }
                            show(records, last);
                            ShowRecordsStatus();
                        });
}

void TfmStation::ShowRecords(const QList<TStoredRecord>& records, qsizetype at)
{
    // Each record becomes one row, inserted at at. at then moves on, so the records keep their
    // order, and the model rows and FShownRecords stay index-aligned.
    for (const TStoredRecord& stored : records) {
        const QJsonObject record = StoredRecordJson(stored);
        QList<QStandardItem*> row;
        for (const TRecordColumn& column : RecordColumns)
            row << new QStandardItem(RecordText(stored, record, column.Key));
        FRecordsModel.insertRow(int(at), row);
        FShownRecords.insert(at++, stored);
    }
}

void TfmStation::ShowRecordsStatus()
{
    const QString serial = ui->edRecordsSerial->text().trimmed();
    const QString count = QString::number(FShownRecords.size());
    // For example "37 records of serial number 1042", or "200 records of the last 24 hours, newest
    // first; Older records shows more".
    ui->lblRecordsStatus->setText((serial.isEmpty()
                                       ? count + QStringLiteral(" records of the last 24 hours, newest first")
                                       : count + QStringLiteral(" records of serial number ") + serial) +
                                  (FOlderToRead ? QStringLiteral("; Older records shows more") : QString()));
    ui->btnRecordsOlder->setEnabled(FOlderToRead);
}

// Exports only the records the panel shows, not everything the filter would match.
void TfmStation::ExportRecords()
{
    const QString path = ExportFileName();
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray csv = RecordsCsv(FShownRecords).toUtf8();
    // QSaveFile replaces the target only on commit. A failed open, a short write or a failed
    // commit leaves any existing file as it was, and the reason goes to the status line.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        ui->lblRecordsStatus->setText(QStringLiteral("the records could not be exported to ") + path +
                                      QStringLiteral(": ") + file.errorString());
        return;
    }
    ui->lblRecordsStatus->setText(QString::number(FShownRecords.size()) + QStringLiteral(" records exported to ") +
                                  path);
}
