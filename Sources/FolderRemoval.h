#pragma once

#include <QString>

// Deleting a tree of the session without reaching past it. Qt's recursive removal removes a
// link inside the folder as a link, but given a link itself it empties whatever the link leads
// to: a folder that is not this program's. Every recursive delete of the program goes through
// here. Blocks on the disk; safe on any thread (no state).
namespace FolderRemoval {

// Removes path and everything below it, never what a symbolic link leads to: a link in the
// path's place, or anywhere below it, is removed as a link. A plain file in the path's place is
// removed as well. A path that does not exist counts as removed; an empty path removes nothing.
// Answers whether nothing is left.
bool removeTree(const QString& path);

} // namespace FolderRemoval
