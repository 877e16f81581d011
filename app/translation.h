// The window's language: loads the Qt translation of its texts for the system locale or a language
// the user names. The source texts are Russian, so Russian needs no translation file.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace quorvalix {

// Where the installed program keeps its translations: ../share/quorvalix/translations beside the
// executable's folder (the build tree mirrors it, so a program run from there finds them too).
QString TranslationFolder();

// Languages offered by --lang: "ru" (the source texts) and every quorvalix_<lang>.qm in folder.
QStringList AvailableLanguages(const QString& folder);

// Installs the translation for language (e.g. "en") on app, or, when language is empty, for the
// first of the system's preferred languages that is Russian or has a translation. Returns false
// when the texts stay Russian (Russian chosen, or nothing matched). The translator is owned by app.
bool InstallTranslation(QCoreApplication& app, const QString& language, const QString& folder);

}  // namespace quorvalix
