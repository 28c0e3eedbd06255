#pragma once

namespace qn {

// Stored numbers must not follow the user's locale. QApplication sets the
// C library locale from the environment, so this runs right after it.
void applyNumericLocale();

} // namespace qn
