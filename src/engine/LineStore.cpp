/*
 * Builds the list of names for a machine's record store in priority order (a recipe's store, then
 * the environment, then the setting). It picks the store a line writes to, and refuses when two of
 * those names point at different stores.
 */
#include "LineStore.h"

#include "RecordStore.h"
#include "SettingsStore.h"

#include <algorithm>

QList<TStoreName> MachineStoreNames(const QString& environment, const QString& setting)
{
    QList<TStoreName> names;
    // The environment's name goes in before the setting's, so it is the one that wins; an empty
    // value adds nothing.
    if (!environment.isEmpty())
        names.append({environment, QStringLiteral("ORVEL_RECORDS")});
    if (!setting.isEmpty())
        names.append({setting, QStringLiteral("this machine's setting ('orvel-loader store show')")});
    return names;
}

QList<TStoreName> MachineStoreNames()
{
    return MachineStoreNames(qEnvironmentVariable("ORVEL_RECORDS"), LoadLineStoreSetting());
}

QList<TStoreName> WithRecipeStore(const QString& recipeStore, const QString& recipeName, QList<TStoreName> names)
{
    // Prepending makes the recipe's store the first name, so it becomes the one both StoreToRead
    // and LineStore choose.
    if (!recipeStore.isEmpty())
        names.prepend({recipeStore, QStringLiteral("the recipe ") + recipeName});
    return names;
}

bool LineStore(const QList<TStoreName>& given, QString& location, QString& error)
{
    QList<TStoreName> names = given;
    // all_of is true on an empty list, so with no name at all the default file (empty location)
    // becomes the only name. With only one-off names, the default is appended, so a --records
    // naming another store is refused below.
    if (std::all_of(given.cbegin(), given.cend(), [](const TStoreName& name) { return name.OneOff; }))
        names.append({QString(), QStringLiteral("this machine, which names none (its default file; 'orvel-loader "
                                                "store set' names one)")});
    location = StoreToRead(names);
    const QString line = TRecordStore::Identity(location);
    // Comparing by Identity lets two spellings of one store pass. The first name that differs ends
    // the check with an error naming the first store and that one.
    for (const TStoreName& other : names) {
        if (TRecordStore::Identity(other.Location) == line)
            continue;
        error = QStringLiteral("two record stores are named: %1 by %2, %3 by %4; a line writes its units and "
                               "claims their serial numbers in one store: name the same one, or only one")
                    .arg(line, names.first().By, TRecordStore::Identity(other.Location), other.By);
        return false;
    }
    return true;
}

QString StoreToRead(const QList<TStoreName>& names)
{
    return names.isEmpty() ? QString() : names.first().Location;
}
