#pragma once

#include <QString>

namespace qn {

// The rule an archive's unpacker follows for a file already standing in
// the document folder (path): the annotation store is kept while it holds
// records, read as the store reads it; every other file, and a store with
// no record (the empty one every open makes), takes the archive's copy. A
// store that cannot be read whole is kept: what it holds is unknown. Runs
// on the unpacking thread: it reads the file and touches no manager.
bool keepsExistingAnnotations(const QString &path);

} // namespace qn
