#pragma once

// Reading the programs' own --help texts: the command list of quorvalix-cli and the option names
// of any program or command, so that the install tests follow what the programs really offer.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace quorvalix::test {

inline const QString kCli = QStringLiteral(QUORVALIX_BINARY_DIR "/tools/quorvalix-cli");
inline const QString kSim = QStringLiteral(QUORVALIX_BINARY_DIR "/tools/pirox-sim");
inline const QString kWindow = QStringLiteral(QUORVALIX_BINARY_DIR "/app/quorvalix");

// Standard output of program with args; empty when it does not finish with status 0.
inline QString ProgramOutput(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The command paths ("face list") of the list `quorvalix-cli --help` prints: the lines after
// "Commands:" up to the first empty line, the path padded to a fixed column before the summary.
inline QStringList CommandPaths(const QString& help) {
    QStringList paths;
    bool inList = false;
    for (const QString& line : help.split(u'\n')) {
        if (line == QLatin1String("Commands:")) {
            inList = true;
        } else if (inList && line.trimmed().isEmpty()) {
            break;
        } else if (inList && line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("   "))) {
            paths << line.mid(2, 22).trimmed();
        }
    }
    return paths;
}

// The option names ("-o", "--output") of a QCommandLineParser help text: its lines that start
// with two spaces and a dash, up to the gap before the description.
inline QStringList OptionNames(const QString& help) {
    static const QRegularExpression name(QStringLiteral("^(--?[A-Za-z0-9][A-Za-z0-9-]*)"));
    QStringList names;
    for (const QString& line : help.split(u'\n')) {
        if (!line.startsWith(QLatin1String("  -"))) continue;
        QString column = line.mid(2);
        if (const qsizetype gap = column.indexOf(QLatin1String("  ")); gap >= 0) column.truncate(gap);
        for (const QString& part : column.split(QLatin1String(", "))) {
            const QRegularExpressionMatch m = name.match(part.trimmed());
            if (m.hasMatch()) names << m.captured(1);
        }
    }
    return names;
}

}  // namespace quorvalix::test
