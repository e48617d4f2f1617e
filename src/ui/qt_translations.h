// Qt's own texts (standard buttons, the file chooser, context menus) in the window's
// language, from the translations the Qt packages install.
#pragma once

class QCoreApplication;

// Installs Qt's Chinese translations into app. False when they are not installed; Qt's
// texts then stay English and everything else works as before.
bool InstallQtTranslations(QCoreApplication& app);
