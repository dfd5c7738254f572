/*
 * Tracks each unit a station takes as a table row, shown through a sorting proxy and a delegate
 * that paints bars. Taken appends a Running row and starts a one-second clock. Message and
 * Progress only store the newest figures per address in FPending, and ShowPending copies them into
 * the unit's running row when the repaint timer fires, or at once when the interval is zero.
 * Finished and NotStarted settle that row and drop its pending figures. Success times and the
 * failure count live outside the rows, so clearing rows keeps the totals.
 */
#include "StationUnits.h"

#include "TimeLeft.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace {

// ProgressRole gives thousandths, so 1 of 3 bytes done reads 333.
constexpr int ProgressScale = 1000;
constexpr qint64 RateWindowSecs = 10 * 60;
// Above every moment a row can end at: the units in flight stand above those finished.
constexpr qint64 RunningOrder = qint64(1) << 60;

}   // namespace

TShiftOrder::TShiftOrder(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(TStationUnits::ShiftOrderRole);
    setDynamicSortFilter(true);
    // A descending sort puts running rows first, since their key stands above every end moment.
    // The dynamic filter sorts again as data changes.
    sort(0, Qt::DescendingOrder);
}

bool TShiftOrder::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const qint64 l = left.data(TStationUnits::ShiftOrderRole).toLongLong();
    const qint64 r = right.data(TStationUnits::ShiftOrderRole).toLongLong();
    // Equal keys fall back to the source row, so under the descending sort the row appended later
    // stands higher.
    return l != r ? l < r : left.row() < right.row();
}

TStationUnits::TStationUnits(QObject* parent) : QAbstractTableModel(parent)
{
    // Single shot: Pending starts it only when idle, so every figure arriving within one interval
    // is shown in a single pass when it fires.
    FRepaint.setSingleShot(true);
    connect(&FRepaint, &QTimer::timeout, this, &TStationUnits::ShowPending);
    connect(&FClock, &QTimer::timeout, this, &TStationUnits::Tick);
}

int TStationUnits::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FRows.size());
}

int TStationUnits::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

QVariant TStationUnits::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const Titles[ColCount] = {"Unit",     "NAD",       "Serial", "Step",
                                                 "Progress", "Time left", "Result", "Duration"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColCount)
        return {};
    return QLatin1String(Titles[section]);
}

QVariant TStationUnits::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= FRows.size())
        return {};
    const TRow& row = FRows[index.row()];
    if (role == Qt::BackgroundRole) {
        switch (row.State) {
        case TState::Failed:
            return QBrush(QColor(255, 190, 190));
        case TState::Ok:
            return QBrush(QColor(200, 240, 200));
        case TState::Interrupted:
            return QBrush(QColor(255, 225, 160));
        case TState::Running:
            return QBrush(QColor(215, 230, 255));
        }
        return {};
    }
    // Running rows give RunningOrder plus their start in ms, so each outranks every finished row
    // and newer starts rank higher. Finished rows give their end in ms.
    if (role == ShiftOrderRole)
        return row.State == TState::Running ? RunningOrder + row.Started.toMSecsSinceEpoch()
                                            : row.Ended.toMSecsSinceEpoch();
    // A reason too long for its column is read whole where the pointer rests.
    if (role == Qt::ToolTipRole && (index.column() == ColResult || index.column() == ColStep))
        return index.column() == ColResult ? row.Result : row.Step;
    // With Done 150 and Total 600 this gives 250. With no total yet, an ok row shows a full bar
    // and any other row an empty one.
    if (role == ProgressRole)
        return row.Total > 0 ? int(row.Done * ProgressScale / row.Total)
                             : (row.State == TState::Ok ? ProgressScale : 0);
    if (role != Qt::DisplayRole)
        return {};
    const QDateTime end = row.Ended.isValid() ? row.Ended : QDateTime::currentDateTime();
    switch (index.column()) {
    case ColUnit:
        // Where the operator looks first: the place on the fixture.
        return row.Position.isEmpty() ? row.IP : row.Position + QStringLiteral("  ") + row.IP;
    case ColNad:
        return row.Nad < 0 ? QStringLiteral("-") : QString::number(row.Nad);
    case ColSerial:
        return row.Serial;
    case ColStep:
        return row.Step;
    case ColProgress:
        // Whole percent by integer division, so 599 of 600 shows 99%. Nothing is shown before a
        // total is known.
        return row.Total > 0 ? QString::number(row.Done * 100 / row.Total) + u'%' : QString();
    case ColTimeLeft:
        return TimeLeft(row);
    case ColResult:
        return row.Result;
    case ColDuration:
        return MinutesText(row.Started.msecsTo(end));
    default:
        return {};
    }
}

QString TStationUnits::TimeLeft(const TRow& row) const
{
    // There is no estimate before the first progress figure or once the row has ended. An empty
    // result from TimeLeftMs shows blank.
    if (row.State != TState::Running || !row.Moving.isValid())
        return {};
    const std::optional<qint64> left = TimeLeftMs(row.Done, row.Total,
                                                  row.Moving.msecsTo(QDateTime::currentDateTime()));
    return left ? MinutesText(*left) : QString();
}

void TStationUnits::Taken(const QString& ip, int32_t nad, const QString& position)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Only the first take sets the start of the rate window used by UnitsPerHour.
    if (!FFirstTaken.isValid())
        FFirstTaken = now;
    beginInsertRows({}, int(FRows.size()), int(FRows.size()));
    // Every take appends a new row, even for an address seen before; RunningRow then finds the
    // newest running one.
    FRows.append(TRow{ip, nad, {}, QStringLiteral("waiting"), 0, 0, now, {}, TState::Running, {}, {}, position});
    endInsertRows();
    if (!FClock.isActive())
        FClock.start(1000);
}

TStationUnits::TFigures& TStationUnits::Pending(const QString& ip)
{
    // The timer is started only when idle, so the first figure of a burst sets when the burst is
    // shown. With an interval of 0 or less no timer runs and the callers show the figures at once.
    if (RepaintIntervalMs > 0 && !FRepaint.isActive())
        FRepaint.start(RepaintIntervalMs);
    // A new address gets default figures (Done -1, empty Step), which ShowPending reads as
    // unchanged.
    return FPending[ip];
}

void TStationUnits::Message(const QString& ip, const QString& text)
{
    Pending(ip).Step = text;
    if (RepaintIntervalMs <= 0)
        ShowPending();
}

void TStationUnits::Progress(const QString& ip, qint64 done, qint64 total)
{
    TFigures& figures = Pending(ip);
    figures.Done = done;
    figures.Total = total;
    if (RepaintIntervalMs <= 0)
        ShowPending();
}

void TStationUnits::ShowPending()
{
    int first = int(FRows.size());
    int last = -1;
    for (auto it = FPending.cbegin(); it != FPending.cend(); ++it) {
        const int r = RunningRow(it.key());
        if (r < 0)
            continue;
        TRow& row = FRows[r];
        if (!it->Step.isEmpty())
            row.Step = it->Step;
        // A Done of -1 means only a message came, so Done and Total are copied only together.
        if (it->Done >= 0) {
            // A unit that waited for a runner, or to be reached, moves only from here.
            if (!row.Moving.isValid())
                row.Moving = QDateTime::currentDateTime();
            row.Done = it->Done;
            row.Total = it->Total;
        }
        first = std::min(first, r);
        last = std::max(last, r);
    }
    FPending.clear();
    // A single signal covers Step to Duration for every row from the first changed to the last,
    // unchanged rows between them included.
    if (last >= 0)
        Q_EMIT dataChanged(index(first, ColStep), index(last, ColDuration));
}

int TStationUnits::RunningRow(const QString& ip) const
{
    for (qsizetype r = FRows.size() - 1; r >= 0; --r) {
        if (FRows[r].IP == ip && FRows[r].State == TState::Running)
            return int(r);
    }
    return -1;
}

void TStationUnits::Finished(const TUnitRecord& record)
{
    // Only the newest running row of the address is settled. A record for an address with nothing
    // running is ignored.
    const int r = RunningRow(record.IP);
    if (r < 0)
        return;
    // Figures still waiting to be shown are older than the result.
    FPending.remove(record.IP);
    TRow& row = FRows[r];
    row.Ended = QDateTime::currentDateTime();
    // The runner's start time, in local time, replaces the moment the row was taken. A negative
    // NadAfter keeps the NAD already shown.
    row.Started = record.Started.isValid() ? record.Started.toLocalTime() : row.Started;
    row.Nad = record.NadAfter >= 0 ? record.NadAfter : row.Nad;
    row.Serial = SerialNumberText(record);
    row.Step = record.Message.isEmpty() ? row.Step : record.Message;
    switch (record.Outcome) {
    case TUnitOutcome::Succeeded:
        row.State = TState::Ok;
        // A success fills the bar even if no total ever came: a Total of 0 becomes Done = Total =
        // 1.
        row.Done = row.Total = std::max<qint64>(row.Total, 1);
        row.Result = QStringLiteral("ok");
        // These moments feed Succeeded and UnitsPerHour, and clearing rows leaves them alone.
        FOkTimes.append(row.Ended);
        break;
    case TUnitOutcome::Failed:
        row.State = TState::Failed;
        row.Result = QStringLiteral("failed: ") + record.Failure.Text;
        ++FFailed;
        break;
    case TUnitOutcome::Interrupted:
        row.State = TState::Interrupted;
        row.Result = QStringLiteral("interrupted");
        break;
    }
    Q_EMIT dataChanged(index(r, 0), index(r, ColCount - 1));
}

void TStationUnits::NotStarted(const QString& ip)
{
    const int r = RunningRow(ip);
    if (r < 0)
        return;
    FPending.remove(ip);
    TRow& row = FRows[r];
    row.Ended = QDateTime::currentDateTime();
    row.State = TState::Interrupted;
    row.Step = QStringLiteral("not started: the station stopped first");
    row.Result = QStringLiteral("interrupted");
    Q_EMIT dataChanged(index(r, 0), index(r, ColCount - 1));
}

void TStationUnits::ClearFinished(bool failed)
{
    // Walking from the end keeps the indices still to visit valid after each removal.
    for (qsizetype r = FRows.size() - 1; r >= 0; --r) {
        const TState state = FRows[r].State;
        // Running rows always stay. Failed rows go only when failed is true, while ok and
        // interrupted rows always go.
        if (state == TState::Running || (state == TState::Failed && !failed))
            continue;
        beginRemoveRows({}, int(r), int(r));
        FRows.removeAt(r);
        endRemoveRows();
    }
}

void TStationUnits::Tick()
{
    int first = -1;
    int last = -1;
    for (qsizetype r = 0; r < FRows.size(); ++r) {
        if (FRows[r].State != TState::Running)
            continue;
        // Running rows need not be next to each other, so the range spans from the first to the
        // last, with any finished rows between them.
        first = first < 0 ? int(r) : first;
        last = int(r);
    }
    if (last < 0) {
        FClock.stop();
        return;
    }
    Q_EMIT dataChanged(index(first, ColTimeLeft), index(last, ColDuration));
}

int TStationUnits::Succeeded() const
{
    return int(FOkTimes.size());
}

int TStationUnits::FailedCount() const
{
    return FFailed;
}

bool TStationUnits::HasFailedRows() const
{
    return std::any_of(FRows.cbegin(), FRows.cend(), [](const TRow& row) { return row.State == TState::Failed; });
}

int TStationUnits::InProgress() const
{
    return int(
        std::count_if(FRows.cbegin(), FRows.cend(), [](const TRow& row) { return row.State == TState::Running; }));
}

double TStationUnits::UnitsPerHour(const QDateTime& now) const
{
    if (!FFirstTaken.isValid())
        return 0;
    // The span is clamped between one and ten minutes. For example, 30 s after the first take the
    // span is 60, so 2 successes give 2 * 3600 / 60 = 120 per hour.
    const qint64 span = std::clamp<qint64>(FFirstTaken.secsTo(now), 60, RateWindowSecs);
    const auto recent = std::count_if(FOkTimes.cbegin(), FOkTimes.cend(),
                                      [&](const QDateTime& ended) { return ended.secsTo(now) <= span; });
    return double(recent) * 3600.0 / double(span);
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = ProgressScale;
    bar.progress = index.data(TStationUnits::ProgressRole).toInt();
    // The text over the bar is the column's percent, so an ok row that never had a total shows a
    // full bar with no text.
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
