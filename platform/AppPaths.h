#pragma once

#include <QString>

namespace qn {

// Folders of the application, each created on first use.
// The cache folder holds the database, document folders and settings
// files: user data, so it lives under the data home, not ~/.cache.
QString cacheFolder();   // $XDG_DATA_HOME/quillnest/Caches
QString configFolder();  // $XDG_CONFIG_HOME/quillnest
QString documentsFolder(); // the user's Documents folder
// Links to files whose names are not UTF-8 (see FileNames.h); only the
// user may enter it.
QString nameLinksFolder(); // $XDG_DATA_HOME/quillnest/Names

} // namespace qn
