// Qt's own texts in the window's language: the labels, buttons and columns
// of the file dialog and the buttons of the message box come from Qt, in
// English unless a translation is installed.
#pragma once

namespace avalanche::gui {

// When the language of QLocale() (the user's regional settings, unless a
// default was set) is Russian, loads Qt's Russian translation (qtbase_ru
// from Qt's translations folder) and installs it in the application; true
// when it is installed. The file types of the file dialog's list ("Folder",
// "Drive", "Shortcut", ...), which that translation leaves out, are given
// the words it has for them in the file dialog ("Папка", "Диск", "Ярлык").
// Any other language, or a missing translation file, keeps Qt's English
// texts. Call once, after the application object exists.
bool InstallQtTranslation();

}  // namespace avalanche::gui
