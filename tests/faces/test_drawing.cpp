// Drawing of the target faces: scale rule, breach placement, and every face rendered to a PNG
// that is probed at places whose colour the face's geometry fixes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <memory>
#include <vector>

#include "faces/velto_lib.h"

namespace quorvalix {
namespace {

// Text drawing needs a GUI application object for the whole run.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "test_faces";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};
[[maybe_unused]] const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const TTargetFaceBase& Face(const char* tag) {
    const TTargetFaceBase* f = FindTargetFace(tag);
    if (!f) throw std::runtime_error(std::string("no face ") + tag);
    return *f;
}

struct FitProbe : TNullTarget {
    using TTargetFaceBase::FitScale;
};

TEST(FitScale, ThreeModes) {
    const QRect rect(5, 7, 200, 100);
    double sx = -1, sy = 123;
    FitProbe::FitScale(rect, sx, sy, 50, 20);  // stretch
    EXPECT_DOUBLE_EQ(sx, 4);
    EXPECT_DOUBLE_EQ(sy, 5);
    sx = 0;
    sy = 9;
    FitProbe::FitScale(rect, sx, sy, 50, 20);  // uniform fit: the smaller of the two
    EXPECT_DOUBLE_EQ(sx, 4);
    EXPECT_DOUBLE_EQ(sy, 4);
    sx = 2.5;
    sy = 7;
    FitProbe::FitScale(rect, sx, sy, 50, 20);  // given scales stay
    EXPECT_DOUBLE_EQ(sx, 2.5);
    EXPECT_DOUBLE_EQ(sy, 7);
    sx = 0;
    FitProbe::FitScale(rect, sx, sy, 0, 0);  // a face without size does not divide by zero
    EXPECT_TRUE(std::isfinite(sx));
}

// A paint device that records the ellipses drawn on it, to see DrawBreach's integer geometry.
class RecordingEngine : public QPaintEngine {
  public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawEllipse(const QRect& r) override { ellipses.push_back(r); }
    void drawEllipse(const QRectF& r) override { ellipses.push_back(r.toRect()); }
    Type type() const override { return QPaintEngine::User; }
    std::vector<QRect> ellipses;
};

class RecordingDevice : public QPaintDevice {
  public:
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable RecordingEngine engine;

  protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
            case PdmHeight:
                return 1000;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(QPaintDevice::devicePixelRatioFScale());
            default:
                return 96;
        }
    }
};

TEST(DrawBreach, CentreAndHalfAxesRoundHalfToEven) {
    struct Case {
        QRect rect;
        double sx, sy, x, y;
        QRect expected;  // centre (cx, cy) with half-axes (rx, ry) as QRect(cx-rx, cy-ry, 2rx, 2ry)
    } cases[] = {
        // centre (60, 45): (10+111) div 2, (20+70) div 2; caliber 4.5 -> half-axis round(2.25) = 2
        {QRect(10, 20, 101, 50), 1, 1, 2.5, -3.5, QRect(62 - 2, 49 - 2, 4, 4)},
        // round(4.5) = 4, round(1.25 * 2) = 2, round(-0.5 * 3 = -1.5) = -2, round(2.25 * 3 = 6.75) = 7
        {QRect(10, 20, 101, 50), 2, 3, 1.25, -0.5, QRect(62 - 4, 47 - 7, 8, 14)},
        // halving toward zero: (-202 + 99) div 2 = -51
        {QRect(-101, 0, 99, 10), 1, 1, 0, 0, QRect(-51 - 2, 5 - 2, 4, 4)},
        // round(3.5) = 4
        {QRect(0, 0, 100, 100), 1, 1, 3.5, 0, QRect(54 - 2, 50 - 2, 4, 4)},
    };
    const TAPTarget face;
    for (const Case& c : cases) {
        RecordingDevice dev;
        {
            QPainter p(&dev);
            face.DrawBreach(p, c.rect, c.sx, c.sy, c.x, c.y);
        }
        ASSERT_EQ(dev.engine.ellipses.size(), 1u);
        EXPECT_EQ(dev.engine.ellipses[0], c.expected) << c.x << "," << c.y;
    }
    // The fit modes resolve as in DrawTarget: AP10 fits ring 1 (155.5 mm) into 311 px = 2 px/mm.
    RecordingDevice dev;
    {
        QPainter p(&dev);
        face.DrawBreach(p, QRect(0, 0, 311, 400), 0, 0, 10, 10);
        face.DrawBreach(p, QRect(0, 0, 311, 400), 0, 0, NAN, 10);  // nothing for a hole nowhere
    }
    ASSERT_EQ(dev.engine.ellipses.size(), 1u);
    EXPECT_EQ(dev.engine.ellipses[0], QRect(155 + 20 - 4, 200 - 20 - 4, 8, 8));
}

// ---- Rendered faces ------------------------------------------------------------------------

const QColor kFg(Qt::black);
const QColor kBk(Qt::white);

struct Rendered {
    QImage image;
    double s = 0;  // pixels per mm
    double cx = 0, cy = 0;
    QPoint Px(double x, double y) const {
        return QPoint(int(std::floor(cx + s * x)), int(std::floor(cy - s * y)));
    }
    QColor At(double x, double y) const { return image.pixelColor(Px(x, y)); }
};

QString ArtifactDir() {
    const QString dir = QStringLiteral(QUORVALIX_BINARY_DIR "/artifacts/faces");
    QDir().mkpath(dir);
    return dir;
}

// Renders with the uniform fit; shape faces get an image of their blank's proportions.
Rendered Render(const TTargetFaceBase& f, const QString& name, int width = 400) {
    int height = width;
    if (f.TargetShape() == 0x20000) height = int(std::lround(width * f.BlankHeight() / f.BlankWidth()));
    Rendered r;
    r.image = QImage(width, height, QImage::Format_RGB32);
    r.image.fill(Qt::magenta);
    const QRect rect(0, 0, width, height);
    double sx = 0, sy = 0;
    f.EffectiveScale(rect, sx, sy);
    r.s = sx;
    r.cx = width / 2;
    r.cy = height / 2;
    {
        QPainter p(&r.image);
        f.DrawTarget(p, rect, 0, 0, kFg, kBk);
    }
    EXPECT_TRUE(r.image.save(ArtifactDir() + "/" + name + ".png")) << name.toStdString();
    return r;
}

int Lum(const QColor& c) {
    return qGray(c.rgb());
}

bool Near(const QColor& a, const QColor& b, int tol = 40) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// Largest luminance difference between the pixels around a point and a reference luminance.
int Contrast(const Rendered& r, double x, double y, int ref) {
    const QPoint c = r.Px(x, y);
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = std::max(best, std::abs(qGray(r.image.pixel(c + QPoint(dx, dy))) - ref));
    return best;
}

TEST(Render, EveryFaceIsDrawnWithItsCentreColour) {
    const QColor cardboard(0xC8, 0xA0, 0x6E);
    struct Case {
        const char* tag;
        QColor centre;
    } cases[] = {{"AP10", kFg},    {"AR10", kBk},    {"SBR50", kFg},     {"SBP50", kFg},
                 {"SP25", kFg},    {"PM25", kBk},    {"RFP25", kFg},     {"TRAINING8", kFg},
                 {"CHEST", kFg},   {"BELT", kFg},    {"BODY", kFg},      {"IPSCCLASSIC", cardboard},
                 {"FITA122", kFg}, {"FITA80", kFg},  {"FITA80C", kFg},   {"FITA40", kFg},
                 {"CHEST_C", kFg}, {"CHEST_S", kFg}, {"INTERPOL1", kFg}, {"NULL", kBk}};
    ASSERT_EQ(std::size(cases), TargetFaces().size());
    for (const Case& c : cases) {
        const Rendered r = Render(Face(c.tag), c.tag);
        // Archery faces have a thin black cross on the centre, which leaves a dark blend.
        const bool cross = Face(c.tag).TargetShape() == 0x10000 || std::string_view(c.tag) == "FITA80C";
        const bool ok = cross ? Lum(r.At(0, 0)) < 100 : Near(r.At(0, 0), c.centre);
        EXPECT_TRUE(ok) << c.tag << " centre " << r.At(0, 0).name().toStdString();
        // Nothing left unpainted, and more than the paper alone.
        int unpainted = 0, paper = 0;
        for (int y = 0; y < r.image.height(); ++y)
            for (int x = 0; x < r.image.width(); ++x) {
                const QRgb px = r.image.pixel(x, y);
                unpainted += px == QColor(Qt::magenta).rgb();
                paper += px == kBk.rgb();
            }
        EXPECT_EQ(unpainted, 0) << c.tag;
        EXPECT_LT(paper, r.image.width() * r.image.height()) << c.tag;
        EXPECT_GT(paper, 0) << c.tag;
    }
}

// Every ring line lies where the face's ring diameter puts it, in contrast with the middle of the
// band next to it (black on paper, paper-coloured on the black area).
TEST(Render, RingLinesSitAtTheRingDiameters) {
    struct Case {
        const char* tag;
        int first;
    } cases[] = {{"AP10", 1}, {"AR10", 1},  {"SBR50", 1}, {"SBP50", 1},
                 {"SP25", 1}, {"RFP25", 5}, {"PM25", 6}};
    const double k = std::sqrt(0.5);  // along the lower right diagonal, away from the ring numbers
    for (const Case& c : cases) {
        const TTargetFaceBase& f = Face(c.tag);
        const Rendered r = Render(f, QString(c.tag) + "_800", 800);
        for (int n = c.first + 1; n <= 9; ++n) {
            const double d = f.GetRingSize(n);
            if (std::fabs(d - f.BlackSize()) < 1) continue;  // the line is the black edge itself
            const double mid = (d + f.GetRingSize(n + 1)) / 4;
            const int ref = Lum(r.At(mid * k, -mid * k));
            EXPECT_GT(Contrast(r, d / 2 * k, -d / 2 * k, ref), 80) << c.tag << " ring " << n;
            // and the middle of the band is plain
            const double midOut = (d + f.GetRingSize(n - 1)) / 4;
            EXPECT_LT(std::abs(Lum(r.At(midOut * k, -midOut * k)) -
                               Lum(r.At(midOut * k * 1.01, -midOut * k * 1.01))),
                      10)
                << c.tag << " ring " << n;
        }
    }
}

TEST(Render, ScoreRingsCanBeHidden) {
    TAPTarget f;
    f.SetDrawScoreRings(false);
    EXPECT_FALSE(f.DrawScoreRings());
    const Rendered r = Render(f, "AP10_norings", 800);
    const double k = std::sqrt(0.5);
    for (int n : {2, 3, 9}) {
        const double d = f.GetRingSize(n);
        const double mid = (d + f.GetRingSize(n + 1)) / 4;
        EXPECT_LT(Contrast(r, d / 2 * k, -d / 2 * k, Lum(r.At(mid * k, -mid * k))), 10) << n;
    }
}

TEST(Render, RingNumbersAreDrawnWithARealFont) {
    QFont font(QStringLiteral("DejaVu Sans"));
    const QFontMetrics fm(font);
    for (QChar ch : QStringLiteral("123456789ACD"))
        EXPECT_TRUE(fm.inFont(ch)) << ch.toLatin1();
    // The "1" on the right of the pistol face, between rings 1 and 2.
    const Rendered r = Render(Face("SBP50"), "SBP50_numbers", 800);
    const QPoint at = r.Px((500 + 450) / 4.0, 0);
    int dark = 0;
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx)
            dark += qGray(r.image.pixel(at + QPoint(dx, dy))) < 100;
    EXPECT_GT(dark, 5);
    EXPECT_LT(dark, 17 * 17 / 2);
}

TEST(Render, ArcheryColourBands) {
    for (const char* tag : {"FITA122", "FITA80", "FITA80C", "FITA40"}) {
        const auto& f = dynamic_cast<const TFITACustomTarget&>(Face(tag));
        const Rendered r = Render(f, QString(tag) + "_bands", 600);
        const double z = f.ScoringZoneSize() * std::sqrt(0.5);
        const QColor expected[] = {ColorToQColor(f.YellowColor()), ColorToQColor(f.RedColor()),
                                   ColorToQColor(f.BlueColor()), ColorToQColor(f.BlackColor()), kBk};
        for (int band = 0; band < 5; ++band) {
            const double at = (1.5 + 2 * band) * z;
            EXPECT_TRUE(Near(r.At(at, -at), expected[band], 10))
                << tag << " band " << band << " " << r.At(at, -at).name().toStdString();
        }
    }
}

// Where the scoring rule gives the same area all around a pixel, the drawing must show that
// area: the figure in the foreground colour, the rest as paper.
void ExpectDrawingMatchesAreas(const TTargetFaceBase& f, const QString& name, int figureCode) {
    const Rendered r = Render(f, name);
    const double e = 2 / r.s;  // two pixels in mm
    int checked = 0;
    for (int py = 2; py < r.image.height() - 2; py += 7)
        for (int px = 2; px < r.image.width() - 2; px += 7) {
            const double x = (px + 0.5 - r.cx) / r.s, y = (r.cy - (py + 0.5)) / r.s;
            const int32_t code = f.GetAreaCode(x, y);
            bool uniform = true;
            for (double dx : {-e, 0.0, e})
                for (double dy : {-e, 0.0, e})
                    uniform = uniform && f.GetAreaCode(x + dx, y + dy) == code;
            if (!uniform) continue;
            ++checked;
            const QColor want = code == figureCode ? kFg : kBk;
            const QColor got = r.image.pixelColor(px, py);
            EXPECT_TRUE(Near(got, want, 20))
                << name.toStdString() << " at " << x << "," << y << " code " << code;
            if (!Near(got, want, 20)) return;
        }
    EXPECT_GT(checked, 1000) << name.toStdString();
}

TEST(Render, ShapeFiguresMatchTheirScoringAreas) {
    for (const char* tag : {"CHEST", "CHEST_C", "CHEST_S", "BELT", "BODY"})
        ExpectDrawingMatchesAreas(Face(tag), QString(tag) + "_areas", 1);
    ExpectDrawingMatchesAreas(Face("TRAINING8"), "TRAINING8_areas", 0);
    TTraining8Target wide;
    wide.SetBase(60);
    ExpectDrawingMatchesAreas(wide, "TRAINING8_base60", 0);
    TTraining8Target thin;
    thin.SetThickness(4);
    thin.SetBase(70);
    ExpectDrawingMatchesAreas(thin, "TRAINING8_thin", 0);
}

TEST(Render, IpscZonesAndOutline) {
    const TTargetFaceBase& f = Face("IPSCCLASSIC");
    const Rendered r = Render(f, "IPSCCLASSIC_zones", 460);
    const QColor cardboard(0xC8, 0xA0, 0x6E);
    EXPECT_TRUE(Near(r.At(0, -200), cardboard));         // D zone
    EXPECT_TRUE(Near(r.At(120, 0), cardboard));          // C zone
    EXPECT_TRUE(Near(r.At(0, 287.5), kFg));              // the border above the D zone
    EXPECT_TRUE(Near(r.At(227.5, 0), kFg));              // and beside it
    EXPECT_TRUE(Near(r.At(225, 280), kBk));              // paper outside
    EXPECT_GT(Contrast(r, 150, 0, Lum(cardboard)), 60);  // C zone line
    EXPECT_GT(Contrast(r, 75, 50, Lum(cardboard)), 60);  // A zone line
}

TEST(Render, SvgFaceDocument) {
    TInterpol1Target f;
    QSvgRenderer svg(QByteArray::fromStdString(f.SVG()));
    EXPECT_TRUE(svg.isValid());
    EXPECT_EQ(svg.viewBoxF(), QRectF(-310, -475, 620, 950));
    const std::string withRings = f.SVG();
    f.SetDrawScoreRings(false);  // rebuilds the document
    EXPECT_NE(f.SVG(), withRings);
    EXPECT_TRUE(QSvgRenderer(QByteArray::fromStdString(f.SVG())).isValid());
    const Rendered r = Render(f, "INTERPOL1_plain");
    EXPECT_TRUE(Near(r.At(0, 330), kFg, 60));  // head
    EXPECT_TRUE(Near(r.At(0, 0), kFg, 60));    // torso
    EXPECT_TRUE(Near(r.At(-280, 400), kBk));   // paper
}

TEST(Render, BreachesOnTheFace) {
    const TTargetFaceBase& f = Face("AR10");
    QImage img(400, 400, QImage::Format_RGB32);
    const QRect rect(0, 0, 400, 400);
    double sx = 0, sy = 0;
    f.EffectiveScale(rect, sx, sy);
    {
        QPainter p(&img);
        f.DrawTarget(p, rect, 0, 0, kFg, kBk);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::red);
        f.DrawBreach(p, rect, 0, 0, 10, 10);
    }
    img.save(ArtifactDir() + "/AR10_breach.png");
    EXPECT_TRUE(Near(img.pixelColor(int(200 + 10 * sx), int(200 - 10 * sy)), Qt::red, 10));
    EXPECT_FALSE(Near(img.pixelColor(int(200 - 10 * sx), int(200 - 10 * sy)), Qt::red, 10));
}

}  // namespace
}  // namespace quorvalix
