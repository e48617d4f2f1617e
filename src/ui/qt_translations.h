// Qt's own texts (standard buttons, the file chooser, context menus) in the window's
// language, from the translations the Qt packages install.
#pragma once

#include "core/texts.h"

class QCoreApplication;

// Puts Qt's own texts into language: Chinese loads Qt's Chinese translations, English
// removes them (Qt's texts are English). False when Chinese is asked for and they are not
// installed; Qt's texts then stay English and everything else works as before.
bool InstallQtTranslations(QCoreApplication& app, Language language);
