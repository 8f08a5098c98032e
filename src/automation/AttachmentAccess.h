#pragma once

#include <QStringList>

namespace parcelwick::automation {

// Checks at the call that every attachment path a call names (PutExtMail, QueueMail and
// QueueMailVia with paths) leads to a regular file its caller may read, so that a message is not
// stored only to fail at its first attempt; the file is still read when the message is sent.
// Throws std::invalid_argument naming the first path that fails and why (no such file, a folder,
// "Permission denied", or a file Parcelwick's own user cannot read); nothing is stored then. An
// empty path in the list is refused too.
//
// Paths are untrusted, and never followed with rights the caller lacks to tell them whether a
// file exists: a caller who is Parcelwick's own user (the user's own instance) is checked by
// opening the file; any other caller (root and the admin group on the machine's instance, which
// runs as a user of its own and cannot take another's rights) by walking the path one name at a
// time, each folder entered only once the caller's user and groups may search it by its
// permission bits, and the file read only once they may read it (ACLs are not consulted). The
// file must then also open with Parcelwick's rights, as it does when the message is sent.
void checkAttachmentsReadable(const QStringList &paths, uint callerUid);

} // namespace parcelwick::automation
