#pragma once

class QTranslator;

namespace qn {

// Stored numbers must not follow the user's locale. QApplication sets the
// C library locale from the environment, so this runs right after it.
void applyNumericLocale();

// The interface speaks Chinese; so do the toolkit's own parts of every
// dialog (the buttons and labels of the file, print and message dialogs).
// Loads Qt's own translation for it and installs it on the application,
// which owns it. Returns it, or null where the translation is not
// installed (the toolkit's texts then stay in English).
QTranslator *installToolkitTranslation();

} // namespace qn
