// The window's language: picks it from the user's preferred languages or --lang, and loads the
// Qt translation of the window's texts. The source texts are Russian: Russian needs no file.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <string>

namespace quorvalix {

// The language of the source texts.
inline constexpr const char* kSourceLanguage = "ru";

// Where the installed program keeps its translations: ../share/quorvalix/translations beside the
// executable's folder (the build tree mirrors it, so a program run from there finds them too).
QString TranslationFolder();

// "ru" and the language of every quorvalix_<lang>.qm in folder.
QStringList AvailableLanguages(const QString& folder);

// The first of the preferred languages (BCP 47 names in the user's order, as
// QLocale::uiLanguages gives them) that is available; "ru" when none is. LANGUAGE=ru:en thus keeps
// the Russian texts although English exists.
QString ChooseLanguage(const QStringList& preferred, const QStringList& available);

// Installs the translation of language from folder on app and returns it (owned by app);
// nullptr for the source language or a language without a translation file.
QTranslator* InstallTranslation(QCoreApplication& app, const QString& language, const QString& folder);

// The language of the window's texts as the installed translations give them: "ru" without one.
QString WindowLanguage();

// A failure text of the update library (or one stored in the history, which may carry details
// after it) in the window's language; other texts stay as they are.
QString FailureText(const std::string& text);

}  // namespace quorvalix
