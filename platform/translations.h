#pragma once

class QCoreApplication;

namespace norvik {

// Installs Qt's own Simplified Chinese texts (OK/Cancel, the file dialog, the
// browser's menus) from Debian's qt6-translations-l10n, so the standard
// dialogs speak the language of the rest of the program. Returns false when
// they are not installed; the program then runs with Qt's English texts.
bool installQtChineseTranslations(QCoreApplication& application);

}  // namespace norvik
