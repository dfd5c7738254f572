/*
 * Holds what the main and station windows share. The job and the link are fetched afresh through
 * the source functions that SetSources installs. The opened recipe, the verify-after-send flag and
 * the two running flags are stored here. The verify and station-running setters emit their signal
 * only when the value changes, while a serial number is passed on as a signal and not stored.
 */
#include "JobModel.h"

TJobModel::TJobModel(QObject* parent) : QObject(parent) {}

void TJobModel::SetSources(TJobSource job, TLinkSource link)
{
    FJobSource = std::move(job);
    FLink = std::move(link);
}

TJob TJobModel::Job() const
{
    return FJobSource ? FJobSource() : TJob{};
}

TLinkOptions TJobModel::StationLink() const
{
    return FLink ? FLink() : TLinkOptions{};
}

void TJobModel::SetOpenedRecipe(const TRecipe& recipe)
{
    FOpenedRecipe = recipe;
}

std::optional<TRecipe> TJobModel::ShownRecipe(bool verifyAfterSend) const
{
    if (!FOpenedRecipe)
        return std::nullopt;
    // The shown job matches the recipe only once its Verify is set from the caller's flag instead
    // of the main window's own.
    TJob shown = Job();
    shown.Verify = verifyAfterSend;
    if (JobIsTheRecipe(*FOpenedRecipe, shown))
        return FOpenedRecipe;
    return std::nullopt;
}

void TJobModel::SetVerifyAfterSend(bool on)
{
    if (on == FVerifyAfterSend)
        return;
    FVerifyAfterSend = on;
    Q_EMIT VerifyAfterSendChanged(on);
}

void TJobModel::SetOperationRunning(bool running)
{
    FOperationRunning = running;
}

void TJobModel::SetStationRunning(bool running)
{
    if (running == FStationRunning)
        return;
    FStationRunning = running;
    Q_EMIT StationRunningChanged(running);
}

void TJobModel::AdvanceSerialNumber(int32_t next)
{
    Q_EMIT SerialNumberAdvanced(next);
}

bool TJobModel::LineStoreOf(const std::optional<TRecipe>& recipe, QString& location, QString& error) const
{
    return LineStore(recipe ? WithRecipeStore(recipe->Records, recipe->Name, StoreNames) : StoreNames, location, error);
}
