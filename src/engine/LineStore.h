// LineStore: the one record store of a machine's line. Every front end (the window, the
// station window, orvel-loader) writes its units' records there and claims there every
// number a unit receives, whatever its source, so that no number given in one store is given
// again by a series in another.
//
// The store is named once: by the environment (ORVEL_RECORDS), by this machine's setting
// (orvel-loader store set), or by the recipe a job follows; none named, it is the default
// SQLite file. A command that writes units may name it as well (--records), but only as the
// same store: names of two different stores are refused in words before any unit is touched.
// A command that only reads may look into any store.
#pragma once

#include <QList>
#include <QString>

// A store named, and what named it in words ("--records", "ORVEL_RECORDS", ...).
struct TStoreName {
    QString Location;
    QString By;
    bool OneOff = false;   // named for one command alone (--records)
};

// The names of this machine's store: the environment's value, then the setting (each empty:
// none).
QList<TStoreName> MachineStoreNames(const QString& environment, const QString& setting);
// The same with this process's environment and this machine's setting.
QList<TStoreName> MachineStoreNames();
// The names with a recipe's store before them; as they are when the recipe names none.
QList<TStoreName> WithRecipeStore(const QString& recipeStore, const QString& recipe, QList<TStoreName> names);

// The store that units written under these names go to: the first named (the default SQLite
// file, "", when none is); false and why when two name different stores. A store named for
// one command alone is the machine's default file, or refused: the window and every other
// command would claim their numbers in the default file meanwhile.
bool LineStore(const QList<TStoreName>& names, QString& location, QString& error);
// The store a reading command looks into: the first named, "" when none is.
QString StoreToRead(const QList<TStoreName>& names);
