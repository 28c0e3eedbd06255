#pragma once

class QWebEngineProfile;

namespace qn {

// The one web profile of the application: persistent, in the data folder
// ("WebProfile" beside the cache folder), so site log-ins survive a
// restart. Made on first use; lives until the application ends.
QWebEngineProfile *sharedWebProfile();

// Before the first use: an off-the-record profile instead (tests).
void useOffTheRecordWebProfile();

} // namespace qn
