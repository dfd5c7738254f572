// PlainFile: the one rule for a file the program is told to read or append to (a positions
// file, a password file, a recipe, an image, the log, a record store): a device, a pipe or a
// folder there is refused unopened, since opening a pipe waits for a writer that may never
// come and a device may never end.
#pragma once

#include <QString>

// Why path is no file to read or append to, in words after its name ("not a plain file (a
// device, a pipe or a folder is not read)"); empty when it is a plain file (a link to one is
// one) or nothing is there, which the open that follows tells.
QString NotPlainFile(const QString& path);
