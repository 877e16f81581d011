// quorvalix-cli face list | score | render: the target face catalogue from the command line.

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "faces/velto_lib.h"
#include "platform/guid.h"
#include "tools/cli/cli.h"

namespace quorvalix::cli {
namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

void PrintJson(const QJsonValue& v) {
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    std::fputs(doc.toJson(QJsonDocument::Indented).constData(), stdout);
}

QString KnownTags() {
    QStringList tags;
    for (const TTargetFaceEntry& e : TargetFaces())
        tags << Q(e.tag);
    return tags.join(QStringLiteral(", "));
}

// The face named by tag, or an error line listing the known tags.
const TTargetFaceBase* FaceOrError(const QString& tag) {
    const TTargetFaceBase* face = FindTargetFace(tag.toStdString());
    if (!face) PrintError(QStringLiteral("unknown face '%1'; known faces: %2").arg(tag, KnownTags()));
    return face;
}

// Negative coordinates look like options to the parser: put the options first, then "--", then
// the positional words in their order. Only valid for commands whose options take no value.
QStringList PositionalNumbersLast(const QStringList& args) {
    static const QRegularExpression number(QStringLiteral("^-[0-9.]"));
    if (args.contains(QStringLiteral("--"))) return args;
    QStringList options, words;
    for (qsizetype i = 1; i < args.size(); ++i)
        (args[i].startsWith(u'-') && !number.match(args[i]).hasMatch() ? options : words) << args[i];
    return QStringList{args[0]} + options + QStringList{QStringLiteral("--")} + words;
}

std::optional<double> ParseCoordinate(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// ---- face list -----------------------------------------------------------------------------

int RunList(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print a JSON array instead of a table."));
    parser.addOption(json);
    if (auto exit = Parse(parser, args,
                          "Lists the target faces of the catalogue in their fixed order: tag, class, face "
                          "code, blank size (mm), distance (m), caliber (mm) and the names in the default "
                          "language and in Russian."))
        return *exit;
    if (!parser.positionalArguments().isEmpty()) {
        PrintError(QStringLiteral("face list takes no arguments"));
        return kExitUsage;
    }
    if (parser.isSet(json)) {
        QJsonArray all;
        for (const TTargetFaceEntry& e : TargetFaces()) {
            const TTargetFaceBase& f = *e.face;
            all.append(QJsonObject{
                {"tag", Q(e.tag)},
                {"class", Q(std::string(f.ClassName()))},
                {"type", f.TargetType()},
                {"shape", f.TargetShape()},
                {"guid", Q(platform::GuidToString(f.Guid()))},
                {"name", Q(f.Name(kLangDefault))},
                {"nameRu", Q(f.Name(kLangRussian))},
                {"caliberInfo", Q(f.CaliberInfo(kLangDefault))},
                {"distanceInfo", Q(f.DistanceInfo(kLangDefault))},
                {"blankWidth", f.BlankWidth()},
                {"blankHeight", f.BlankHeight()},
                {"distance", f.Distance()},
                {"caliber", f.Caliber()},
            });
        }
        PrintJson(all);
        return kExitOk;
    }
    std::printf("%-12s %-19s %-8s %-11s %5s %6s  %s / %s\n", "TAG", "CLASS", "TYPE", "BLANK mm", "DIST",
                "CAL", "NAME", "RUSSIAN NAME");
    for (const TTargetFaceEntry& e : TargetFaces()) {
        const TTargetFaceBase& f = *e.face;
        const QString blank = QStringLiteral("%1x%2").arg(f.BlankWidth()).arg(f.BlankHeight());
        std::printf("%-12s %-19s 0x%05X  %-11s %5g %6g  %s / %s\n", e.tag.c_str(),
                    std::string(f.ClassName()).c_str(), unsigned(f.TargetType()), blank.toUtf8().constData(),
                    f.Distance(), f.Caliber(), f.Name(kLangDefault).c_str(), f.Name(kLangRussian).c_str());
    }
    return kExitOk;
}

// ---- face score ----------------------------------------------------------------------------

int RunScore(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print a JSON object."));
    parser.addOption(json);
    parser.addPositionalArgument(QStringLiteral("TAG"), QStringLiteral("Face tag (see 'face list')."));
    parser.addPositionalArgument(QStringLiteral("X"),
                                 QStringLiteral("Shot x in mm from the centre, right positive."));
    parser.addPositionalArgument(QStringLiteral("Y"),
                                 QStringLiteral("Shot y in mm from the centre, up positive."));
    if (auto exit = Parse(parser, PositionalNumbersLast(args),
                          "Scores one shot at (X, Y) mm on a face: area code (-1 on faces scored by rings), "
                          "result (points and tenths), "
                          "inner ten and the result text the face shows. Negative coordinates may be "
                          "written as they are, e.g. 'face score AP10 -3.5 2'."))
        return *exit;
    const QStringList pos = parser.positionalArguments();
    if (pos.size() != 3) {
        PrintError(QStringLiteral("face score needs TAG X Y"));
        return kExitUsage;
    }
    const TTargetFaceBase* face = FaceOrError(pos[0]);
    if (!face) return kExitUsage;
    const auto x = ParseCoordinate(pos[1]);
    const auto y = ParseCoordinate(pos[2]);
    if (!x || !y) {
        PrintError(QStringLiteral("X and Y must be finite numbers, got '%1' '%2'").arg(pos[1], pos[2]));
        return kExitUsage;
    }
    const TShotResultRec r = face->GetShotResult(*x, *y);
    const int32_t area = face->GetAreaCode(*x, *y);
    const std::string text = face->GetResultStr(*x, *y);
    if (parser.isSet(json)) {
        PrintJson(QJsonObject{{"tag", pos[0]},
                              {"x", *x},
                              {"y", *y},
                              {"areaCode", area},
                              {"points", r.I},
                              {"tenths", r.T},
                              {"result10", r.Result10()},
                              {"innerTen", r.X != 0},
                              {"text", Q(text)}});
        return kExitOk;
    }
    std::printf(
        "face:        %s\narea code:   %d\npoints:      %d\ntenths:      %d\ninner ten:   %s\nresult text: "
        "%s\n",
        face->Tag().c_str(), area, r.I, r.T, r.X ? "yes" : "no", text.c_str());
    return kExitOk;
}

// ---- face render ---------------------------------------------------------------------------

constexpr qint64 kMaxShotsFile = 16 * 1024 * 1024;

struct Shot {
    double x, y;
};

// Reads [{"x": .., "y": ..}, ...]; on failure prints the reason and returns nullopt.
std::optional<std::vector<Shot>> ReadShots(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PrintError(QStringLiteral("cannot read shots file '%1': %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    if (file.size() > kMaxShotsFile) {
        PrintError(QStringLiteral("shots file '%1' is larger than 16 MiB").arg(path));
        return std::nullopt;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) {
        PrintError(
            QStringLiteral("shots file '%1' is not a JSON array of {\"x\":..,\"y\":..}%2")
                .arg(path, err.error != QJsonParseError::NoError ? ": " + err.errorString() : QString()));
        return std::nullopt;
    }
    std::vector<Shot> shots;
    const QJsonArray arr = doc.array();
    for (qsizetype i = 0; i < arr.size(); ++i) {
        const QJsonObject o = arr[i].toObject();
        const QJsonValue x = o.value(QStringLiteral("x")), y = o.value(QStringLiteral("y"));
        if (!arr[i].isObject() || !x.isDouble() || !y.isDouble()) {
            PrintError(
                QStringLiteral("shots file '%1': entry %2 needs numbers \"x\" and \"y\"").arg(path).arg(i));
            return std::nullopt;
        }
        shots.push_back({x.toDouble(), y.toDouble()});
    }
    return shots;
}

int RunRender(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption out({"o", "output"}, QStringLiteral("PNG file to write."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("Image width in pixels (16-8192, default 800)."),
                                  QStringLiteral("PX"), QStringLiteral("800"));
    const QCommandLineOption shotsOpt(
        QStringLiteral("shots"),
        QStringLiteral("JSON file with shots to draw as holes: an array of objects "
                       "{\"x\": mm, \"y\": mm} in the face's coordinates (origin at "
                       "the centre, x right, y up), e.g. [{\"x\": 1.5, \"y\": -2}]."),
        QStringLiteral("FILE"));
    parser.addOptions({out, size, shotsOpt});
    parser.addPositionalArgument(QStringLiteral("TAG"), QStringLiteral("Face tag (see 'face list')."));
    if (auto exit = Parse(parser, args,
                          "Draws a face into a PNG image, fitted to the image, with the given shots as "
                          "holes of the face's caliber. Faces of a figure get an image of their blank's "
                          "proportions, the others a square one."))
        return *exit;
    const QStringList pos = parser.positionalArguments();
    if (pos.size() != 1) {
        PrintError(QStringLiteral("face render needs one TAG"));
        return kExitUsage;
    }
    if (!parser.isSet(out)) {
        PrintError(QStringLiteral("face render needs -o FILE.png"));
        return kExitUsage;
    }
    bool ok = false;
    const int width = parser.value(size).toInt(&ok);
    if (!ok || width < 16 || width > 8192) {
        PrintError(QStringLiteral("--size must be a whole number from 16 to 8192"));
        return kExitUsage;
    }
    const TTargetFaceBase* face = FaceOrError(pos[0]);
    if (!face) return kExitUsage;
    std::vector<Shot> shots;
    if (parser.isSet(shotsOpt)) {
        auto read = ReadShots(parser.value(shotsOpt));
        if (!read) return kExitFailed;
        shots = std::move(*read);
    }

    int height = width;
    if (face->TargetShape() == 0x20000 && face->BlankWidth() > 0)
        height = std::clamp(int(std::lround(width * face->BlankHeight() / face->BlankWidth())), 16, 8192);
    QImage image(width, height, QImage::Format_RGB32);
    const QRect rect(0, 0, width, height);
    {
        QPainter p(&image);
        face->DrawTarget(p, rect, 0, 0, Qt::black, Qt::white);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(QColor(230, 40, 40));
        for (const Shot& s : shots)
            face->DrawBreach(p, rect, 0, 0, s.x, s.y);
    }
    const QString path = parser.value(out);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        PrintError(QStringLiteral("cannot write '%1': %2").arg(path, file.errorString()));
        return kExitFailed;
    }
    std::printf("wrote %s (%dx%d, %zu shots)\n", path.toUtf8().constData(), width, height, shots.size());
    return kExitOk;
}

const Registration kList{{"face list", "list the target faces of the catalogue", RunList}};
const Registration kScore{{"face score", "score a shot position on a target face", RunScore}};
const Registration kRender{{"face render", "draw a target face with shots into a PNG", RunRender, /*gui=*/true}};

}  // namespace
}  // namespace quorvalix::cli
