/*
 * Fills TLoaderOptions from a TOptionReader for the serials, store and records commands, reporting
 * bad input through Refuse. Since is shared by ParseSerials and ParseRecordFilter.
 * OnlyReadsTheStore and NoRecordsYet decide whether PrepareStoreToRead requires the store to exist
 * already.
 */
#include "OptionReader.h"

namespace {

// --since into the filter: records started, or numbers given, at or after it.
void Since(TOptionReader& r)
{
    if (!r.IsSet("since"))
        return;
    QString text = r.Value("since");
    // The space becomes a T, so "2026-03-02 14:30" parses as ISO. Only the local copy is changed,
    // so the refusal reads the option again to quote the user's own text.
    r.O.Filter.Since = QDateTime::fromString(text.replace(u' ', u'T'), Qt::ISODate);
    if (!r.O.Filter.Since.isValid())
        r.Refuse(QStringLiteral("--since takes a date or a time like 2026-03-02 or 2026-03-02T14:30, not \"") +
                 r.Value("since") + u'"');
}

}   // namespace

void ParseSerials(TOptionReader& r, const QStringList& positional)
{
    TLoaderOptions& o = r.O;
    o.SerialsAction = positional.value(0);
    o.Series = r.Value("series");
    r.Name("series");
    if (positional.size() != 1 ||
        (o.SerialsAction != QLatin1String("set") && o.SerialsAction != QLatin1String("show") &&
         o.SerialsAction != QLatin1String("ledger")))
        r.Refuse(QStringLiteral("serials set, serials show or serials ledger, not \"") + positional.join(u' ') + u'"');
    // Only ledger filters by time; show and set refuse --since.
    if (o.SerialsAction != QLatin1String("ledger") && r.IsSet("since"))
        r.Refuse(QStringLiteral("only serials ledger takes --since"));
    Since(r);
    if (o.SerialsAction == QLatin1String("set")) {
        // set always names a series, falling back to the default one. show and ledger keep an
        // empty series.
        if (o.Series.isEmpty())
            o.Series = TRecordStore::DefaultSeries;
        if (!r.IsSet("next"))
            r.Refuse(QStringLiteral("serials set: give the next number with --next N"));
        r.Number("next", o.NextSerial);
    } else if (r.IsSet("next")) {
        r.Refuse(QStringLiteral("serials ") + o.SerialsAction + QStringLiteral(" takes no --next"));
    }
}

void ParseStore(TOptionReader& r, const QStringList& positional)
{
    TLoaderOptions& o = r.O;
    o.SerialsAction = positional.value(0);
    const bool set = o.SerialsAction == QLatin1String("set");
    // "store set" needs exactly one non-empty argument. Bare "store set" falls to the next test
    // and is refused, because set is neither show nor unset.
    if (set && positional.size() == 2 && !positional[1].isEmpty())
        o.Records = positional[1];
    else if (positional.size() != 1 ||
             (o.SerialsAction != QLatin1String("show") && o.SerialsAction != QLatin1String("unset")))
        r.Refuse(QStringLiteral("store show, store set URL|FILE or store unset, not \"") + positional.join(u' ') +
                 u'"');
}

void ParseRecordFilter(TOptionReader& r)
{
    TRecordFilter& filter = r.O.Filter;
    if (r.IsSet("serial")) {
        int32_t serial = 0;
        r.Number("serial", serial);
        filter.Serial = serial;
    }
    Since(r);
    filter.FailedOnly = r.IsSet("failed");
    filter.Station = r.Value("station");
    filter.Recipe = r.Value("recipe");
    // An absent --recipe leaves the filter empty; an empty --recipe value is refused.
    if (r.IsSet("recipe") && filter.Recipe.isEmpty())
        r.Refuse(QStringLiteral("--recipe: name the recipe"));
    r.O.Csv = r.IsSet("csv");
}

bool OnlyReadsTheStore(const TLoaderOptions& options)
{
    // records, serials show and serials ledger only read the store; serials set writes it.
    return options.Command == TCommand::Records ||
           (options.Command == TCommand::Serials && options.SerialsAction != QLatin1String("set"));
}

bool NoRecordsYet(const TLoaderOptions& options)
{
    // True when a read-only command names no store at all and the default store is missing.
    return OnlyReadsTheStore(options) && options.StoreNames.isEmpty() &&
           !TRecordStore::Missing(options.Records).isEmpty();
}

void PrepareStoreToRead(TOptionReader& r)
{
    // Only read-only commands that name a store check it here.
    if (!OnlyReadsTheStore(r.O) || NoRecordsYet(r.O))
        return;
    // A mistyped path is said, not made into an empty store that answers "no records".
    const QString missing = TRecordStore::Missing(r.O.Records);
    if (!missing.isEmpty())
        r.Refuse((r.O.StoreNames.isEmpty() ? QString() : r.O.StoreNames.first().By + QStringLiteral(": ")) + missing);
}
