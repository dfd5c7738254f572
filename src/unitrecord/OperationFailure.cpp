/*
 * Failure kinds become the names records keep, and back again: one table indexed by the enum's
 * value, read directly for a name and searched in order for a kind.
 */
#include "OperationFailure.h"

#include <iterator>

namespace {

// The kinds' names, one per kind in the enum's order.
const char* const KindNames[] = {
    "none",
    "not answering",
    "refused",
    "wrong platform",
    "file error",
    "interrupted",
    "store error",
    "mismatch",
    "invalid job",
    "unit taken",
    "no adapter",
    "not reworkable",
    "no serial number left",
};
// Fails the build when a kind is added without its name, keeping table and enum in step.
static_assert(std::size(KindNames) == size_t(LastFailureKind) + 1);

}   // namespace

QString FailureKindName(TFailureKind kind)
{
    return QLatin1String(KindNames[size_t(kind)]);
}

TFailureKind FailureKindNamed(const QString& name)
{
    for (size_t kind = 0; kind < std::size(KindNames); ++kind)
        if (name == QLatin1String(KindNames[kind]))
            return TFailureKind(kind);
    // A name of no kind, such as "unknown" or an empty text, gives None.
    return TFailureKind::None;
}
